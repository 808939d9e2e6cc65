// File objects: a Linux descriptor with the access it was opened for. Files, folders (opened with
// FILE_FLAG_BACKUP_SEMANTICS), volumes (\\.\C:), the null device, pipes and the standard handles are all files.
#pragma once

#include "ntdll/handle_table.h"

#include <string>

namespace winsim {

struct FileObject {
    KernelObject header;
    int descriptor;
    DWORD type;             // FILE_TYPE_DISK, FILE_TYPE_CHAR or FILE_TYPE_PIPE
    bool can_read;
    bool can_write;
    bool append_only;       // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end
    char volume;            // the drive letter of a volume handle, else 0
    bool delete_on_close;
    std::string linux_path; // empty for descriptors that came without a path
    std::string windows_path; // the full Windows path of an entry on a drive (its security's key), else empty
    int share_lock;         // the descriptor holding the open's share-mode locks (share_modes.h), or -1
};

extern const HandleKind kFileKind;

// A file object around a descriptor it takes over; type from fstat.
FileObject* FileObjectCreate(int descriptor, bool can_read, bool can_write);

// A new handle for a descriptor it takes over; nullptr with the last error set.
HANDLE FileHandleFromDescriptor(int descriptor, bool can_read, bool can_write, bool inheritable);

// The descriptor behind a file handle (still owned by the handle), or -1 with ERROR_INVALID_HANDLE.
int FileDescriptorOf(HANDLE handle);

// Whether `handle` is a file handle. If it is, `*error` is 0 when the access it was opened with (generic rights mapped)
// covers `needed`, with `*path` the Windows path of its entry; else ERROR_ACCESS_DENIED, or ERROR_INVALID_HANDLE for
// a handle to no entry on a drive (a volume, a device, a pipe).
bool FileHandleEntry(HANDLE handle, ACCESS_MASK needed, std::string* path, DWORD* error);

}  // namespace winsim
