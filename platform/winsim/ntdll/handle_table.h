// The process-wide handle table: kernel objects with reference counts, handles that name them.
//
// Adding a kind of object:
//   1. Define a record whose first member is `winsim::KernelObject header;`.
//   2. Define one `const winsim::HandleKind` for it with a name and a `destroy` routine (frees the record when the
//      last reference goes); set `wait` if the object can be waited on, `descriptor` if it is backed by a Linux
//      file descriptor that a child process can inherit.
//   3. Create: allocate the record, ObjectInit(&record->header, &kind), then HandleCreate(&record->header, ...)
//      which takes over that first reference.
//   4. Use: ObjectFromHandle(handle, &kind) gives a referenced object (or nullptr with ERROR_INVALID_HANDLE set);
//      call ObjectRelease when done. CloseHandle drops the handle's reference.
#pragma once

#include <windows.h>

#include <atomic>

namespace winsim {

struct KernelObject;

struct HandleKind {
    const char* name;
    // Frees the object; called once, when its last reference is released.
    void (*destroy)(KernelObject* object);
    // Waits until the object is signalled: WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
    // Null when the object cannot be waited on.
    DWORD (*wait)(KernelObject* object, DWORD milliseconds);
    // The Linux descriptor behind the object, or -1. Null when the kind has none.
    int (*descriptor)(KernelObject* object);
};

struct KernelObject {
    const HandleKind* kind;
    std::atomic<long> references;
};

void ObjectInit(KernelObject* object, const HandleKind* kind);
void ObjectReference(KernelObject* object);
void ObjectRelease(KernelObject* object);

// Enters the object in the table; takes over one reference of the caller, also on failure.
// Returns the new handle, or nullptr with the last error set.
HANDLE HandleCreate(KernelObject* object, DWORD access, bool inheritable);

// The object behind a handle, referenced; `kind` null accepts any kind. Sets ERROR_INVALID_HANDLE on failure.
KernelObject* ObjectFromHandle(HANDLE handle, const HandleKind* kind);

template <typename Record>
Record* RecordFromHandle(HANDLE handle, const HandleKind* kind)
{
    return reinterpret_cast<Record*>(ObjectFromHandle(handle, kind));
}

// The access mask and flags (HANDLE_FLAG_*) a handle was created with.
bool HandleQuery(HANDLE handle, DWORD* access, DWORD* flags);

// Calls `visit` for every inheritable handle; stops early when it returns false.
void HandleForEachInheritable(bool (*visit)(HANDLE handle, KernelObject* object, void* context), void* context);

// Enters an object at a given handle value (used when a child process rebuilds the handles it inherited).
bool HandleCreateAt(HANDLE handle, KernelObject* object, DWORD access, bool inheritable);

// Removes a handle from the table and drops its reference (CloseHandle, NtClose); false for a handle that is not
// there or is protected from closing. The last error is left as it was.
bool HandleClose(HANDLE handle);

// True for the pseudo handles GetCurrentProcess() and GetCurrentThread().
bool IsPseudoHandle(HANDLE handle);

}  // namespace winsim
