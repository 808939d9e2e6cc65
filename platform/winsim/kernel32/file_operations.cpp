// Path-based file calls: attributes, copy, move, delete, folders.
#include "core/failure_injection.h"
#include "core/machine_store.h"
#include "ntdll/path_mapping.h"
#include "errno_mapping.h"
#include "file_attributes.h"
#include "file_security.h"
#include "path_arguments.h"
#include "running_images.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winsim {
namespace {

// Not a Windows flag: MoveEntry's own mark for MoveFile, which has no delete form.
constexpr DWORD kNewNameRequired = 0x80000000;

// Uses stat, so a link to a folder counts as a folder; a path that cannot be stat'ed (missing, no
// permission) counts as not a folder.
bool IsDirectory(const std::string& linux_path)
{
    struct stat info;
    return stat(linux_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Maps a path argument after the call's failure check; false with the last error set.
template <typename Char>
bool Enter(const char* call, const Char* path, MappedPath* mapped)
{
    // The full Windows path only feeds the failure-injection check, so if it cannot be formed the
    // check gets an empty one instead of the call failing. Mapping runs only after no failure was
    // injected.
    std::string text;
    if (!PathArgument(path, &text)) {
        return false;
    }
    std::string full;
    if (!FullWindowsPath(text, &full)) {
        full.clear();
    }
    if (FailureInjected(call, text, full)) {
        return false;
    }
    return MapPath(text, mapped);
}

bool MapExistingFile(const MappedPath& mapped)
{
    // Only PathKind::kFile paths reach the entry checks; other kinds fail with
    // ERROR_INVALID_PARAMETER. For a missing entry the result is whatever FailMissing returns,
    // with its last error.
    if (mapped.kind != PathKind::kFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return mapped.exists || FailMissing(mapped);
}

DWORD GetAttributesCore(const MappedPath& mapped)
{
    if (!MapExistingFile(mapped)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    // On failure the errno from reading the attributes becomes the last error, and
    // INVALID_FILE_ATTRIBUTES is still what the caller gets.
    DWORD attributes = EntryAttributes(mapped.linux_path, mapped.drive);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        FailFromErrno();
    }
    return attributes;
}

BOOL SetAttributesCore(const MappedPath& mapped, DWORD attributes)
{
    // The entry must exist before FILE_WRITE_ATTRIBUTES is checked, so a missing file reports
    // not-found rather than access denied.
    if (!MapExistingFile(mapped) || !FileAccessAllowed(mapped, FILE_WRITE_ATTRIBUTES)) {
        return FALSE;
    }
    return StoreAttributes(mapped.linux_path, attributes) || FailFromErrno();
}

BOOL DeleteCore(const MappedPath& mapped)
{
    if (!MapExistingFile(mapped)) {
        return FALSE;
    }
    // Attributes that cannot be read count as not read-only, so that failure alone does not block
    // the delete.
    DWORD attributes = EntryAttributes(mapped.linux_path, mapped.drive);
    bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    // Folders, read-only files and running images are refused before any security is read.
    if (IsDirectory(mapped.linux_path) || read_only || IsRunningImage(mapped.linux_path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ObjectSecurity security;
    if (!FileSecurityRead(mapped, false, &security) || !FileCheckAccess(security, DELETE, 0)) {
        return FALSE;
    }
    // FileSecurityDrop runs only after unlink succeeded, so a failed unlink leaves the entry's
    // security record in place.
    return (unlink(mapped.linux_path.c_str()) == 0 || FailFromErrno()) && FileSecurityDrop(security);
}

BOOL CreateDirectoryCore(const MappedPath& mapped, const SECURITY_ATTRIBUTES* attributes)
{
    // Checks run in this order: a non-file path, then an existing entry, then a missing parent.
    if (mapped.kind != PathKind::kFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (mapped.exists) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (!mapped.parent_exists) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // The creation transaction starts before security is read. If the folder is made but assigning
    // its security or committing fails, the folder is removed again. The first error is saved
    // across rmdir so the caller sees the cause.
    StoreTransaction creation;
    ObjectSecurity security;
    if (!FileCreationBegin(&creation) || !FileSecurityRead(mapped, true, &security) ||
        !FileCheckCreate(security, attributes)) {
        return FALSE;
    }
    // If mkdir fails nothing has been made, so there is nothing to undo.
    if (mkdir(mapped.linux_path.c_str(), 0777) != 0) {
        return FailFromErrno();
    }
    if (!FileSecurityAssign(security, attributes) || !creation.Commit()) {
        DWORD error = GetLastError();
        rmdir(mapped.linux_path.c_str());
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryCore(const MappedPath& mapped)
{
    if (!MapExistingFile(mapped)) {
        return FALSE;
    }
    if (!IsDirectory(mapped.linux_path)) {
        // An existing entry that is not a folder fails with ERROR_DIRECTORY.
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    if (IsReadOnly(mapped.linux_path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    ObjectSecurity security;
    // The security read passes true, unlike DeleteCore's false. A folder that is not empty fails
    // in rmdir, and its errno becomes the last error.
    if (!FileSecurityRead(mapped, true, &security) || !FileCheckAccess(security, DELETE, 0)) {
        return FALSE;
    }
    return (rmdir(mapped.linux_path.c_str()) == 0 || FailFromErrno()) && FileSecurityDrop(security);
}

// Copies the contents and attributes of one file onto a new or truncated file; a partial copy is removed.
// Copies a file's data, its Linux permissions and `attributes` (the source's: a copy keeps them, as CopyFile's do).
bool CopyContents(const std::string& source, const std::string& target, DWORD attributes)
{
    int input = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (input < 0) {
        return FailFromErrno();
    }
    int output = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (output < 0) {
        close(input);
        return FailFromErrno();
    }
    bool copied = true;
    char buffer[65536];
    for (;;) {
        // A read interrupted by a signal is retried. A count of 0 means end of file and ends the
        // copy successfully; a negative count ends it with the errno as the last error.
        ssize_t count = read(input, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            copied = count == 0 || FailFromErrno();
            break;
        }
        // Partial writes are resumed from where they stopped. Example: a 65536-byte chunk with a
        // first write of 40000 bytes leads to a second write of 25536 bytes from buffer+40000.
        // EINTR adds nothing to `done` and retries.
        for (ssize_t done = 0; copied && done < count;) {
            ssize_t written = write(output, buffer + done, static_cast<size_t>(count - done));
            if (written < 0 && errno != EINTR) {
                copied = FailFromErrno();
            }
            done += written > 0 ? written : 0;
        }
        if (!copied) {
            break;
        }
    }
    struct stat info;
    // Mode bits, 07777 including setuid, setgid and sticky, are copied only after a full copy; a
    // failing fchmod is ignored.
    if (copied && fstat(input, &info) == 0) {
        fchmod(output, info.st_mode & 07777);
    }
    close(input);
    // A close error on the output only counts when the copy had succeeded so far.
    if (close(output) != 0 && copied) {
        copied = FailFromErrno();
    }
    if (copied) {
        // FILE_ATTRIBUTE_NORMAL is stored as 0 before ARCHIVE is added, since NORMAL may only
        // stand alone. Example: NORMAL becomes ARCHIVE, and READONLY becomes READONLY|ARCHIVE. The
        // result of StoreAttributes is ignored.
        StoreAttributes(target, (attributes == FILE_ATTRIBUTE_NORMAL ? 0 : attributes) | FILE_ATTRIBUTE_ARCHIVE);
    } else {
        DWORD error = GetLastError();
        // The target is removed even if it existed before; O_TRUNC has already emptied it.
        unlink(target.c_str());
        SetLastError(error);
    }
    return copied;
}

BOOL CopyCore(const MappedPath& source, const MappedPath& target, BOOL fail_if_exists)
{
    if (!MapExistingFile(source)) {
        return FALSE;
    }
    if (target.kind != PathKind::kFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (IsDirectory(source.linux_path)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // For an existing target: fail_if_exists gives ERROR_FILE_EXISTS, a folder or read-only target
    // gives access denied, and copying a file onto itself is refused. A new target needs its
    // parent folder.
    if (target.exists) {
        if (fail_if_exists) {
            SetLastError(ERROR_FILE_EXISTS);
            return FALSE;
        }
        if (IsDirectory(target.linux_path) || IsReadOnly(target.linux_path)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        if (source.linux_path == target.linux_path) {
            SetLastError(ERROR_SHARING_VIOLATION);  // the source is open for reading while it is replaced
            return FALSE;
        }
    } else if (!target.parent_exists) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // The creation transaction is begun only for a new target. An existing target must grant
    // FILE_GENERIC_WRITE; a new one must pass FileCheckCreate with default security. The source
    // always needs FILE_GENERIC_READ.
    StoreTransaction creation;
    ObjectSecurity target_security;
    if ((!target.exists && !FileCreationBegin(&creation)) || !FileAccessAllowed(source, FILE_GENERIC_READ) ||
        !FileSecurityRead(target, false, &target_security) ||
        !(target.exists ? FileCheckAccess(target_security, FILE_GENERIC_WRITE, 0)
                        : FileCheckCreate(target_security, nullptr))) {
        return FALSE;
    }
    if (!CopyContents(source.linux_path, target.linux_path, EntryAttributes(source.linux_path, source.drive))) {
        return FALSE;
    }
    // Only a newly created target is removed when its security cannot be assigned or committed; an
    // overwritten target keeps the new data.
    if (!target.exists && (!FileSecurityAssign(target_security, nullptr) || !creation.Commit())) {
        DWORD error = GetLastError();
        unlink(target.linux_path.c_str());
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

// Records a move or delete for the next restart; the target is null for a delete.
BOOL RecordPendingOperation(const MappedPath& source, const MappedPath* target, DWORD flags)
{
    StoreTransaction transaction;
    // Flags are stored as decimal text. Example:
    // MOVEFILE_DELAY_UNTIL_REBOOT|MOVEFILE_REPLACE_EXISTING (4|1) is stored as "5". A null target
    // becomes a NULL column, which marks a delete.
    std::string flags_text = std::to_string(flags);
    return transaction.Begin() &&
           StoreExec(transaction.db, "INSERT INTO pending_operations (source, target, flags) VALUES (?1, ?2, ?3)",
                     {source.windows.c_str(), target != nullptr ? target->windows.c_str() : nullptr,
                      flags_text.c_str()}) &&
           transaction.Commit();
}

// The Linux path for a rename target: a target that names the source itself in another case keeps the new case.
std::string RenameTarget(const MappedPath& source, const MappedPath& target)
{
    if (source.linux_path != target.linux_path) {
        return target.linux_path;
    }
    // Equal Linux paths mean both Windows names mapped to one entry, so the last name of the
    // Windows target is used. Example: C:\Dir\a.txt renamed to C:\Dir\A.TXT keeps the folder part
    // of the Linux path and appends "A.TXT". A name with no backslash gives rfind npos, plus 1 is
    // 0, so the whole text is used.
    size_t name_start = target.windows.rfind('\\') + 1;
    return target.linux_path.substr(0, target.linux_path.rfind('/') + 1) + target.windows.substr(name_start);
}

BOOL MoveCore(const MappedPath& source, const MappedPath* target, DWORD flags)
{
    // Delayed operations are only recorded. Existence, access and drives are not checked now, and
    // a null target (a delete) is allowed.
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        if (source.kind != PathKind::kFile || (target != nullptr && target->kind != PathKind::kFile)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return RecordPendingOperation(source, target, flags);
    }
    // Without the delay flag a target is needed, so a delete through MoveFileEx fails here.
    if (target == nullptr || target->kind != PathKind::kFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!MapExistingFile(source)) {
        return FALSE;
    }
    // A rename onto the same entry, such as a change of case only, skips the replace rules.
    bool same_entry = source.linux_path == target->linux_path;
    if (target->exists && !same_entry) {
        if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) {
            SetLastError(ERROR_ALREADY_EXISTS);
            return FALSE;
        }
        if (IsDirectory(target->linux_path) || IsDirectory(source.linux_path) || IsReadOnly(target->linux_path)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
    } else if (!target->exists && !target->parent_exists) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    // Across drives the move becomes a copy plus delete; this needs MOVEFILE_COPY_ALLOWED and is
    // never done for folders.
    if (source.drive != target->drive && ((flags & MOVEFILE_COPY_ALLOWED) == 0 || IsDirectory(source.linux_path))) {
        SetLastError(ERROR_NOT_SAME_DEVICE);
        return FALSE;
    }
    // The entry leaves its folder (DELETE) for the new one (adding to it), replacing what is there (DELETE).
    ObjectSecurity from;
    ObjectSecurity to;
    if (!FileSecurityRead(source, false, &from) || !FileSecurityRead(*target, from.container, &to) ||
        !FileCheckAccess(from, DELETE, 0) || (target->exists && !same_entry && !FileCheckAccess(to, DELETE, 0)) ||
        (!same_entry && !FileCheckCreate(to, nullptr))) {
        return FALSE;
    }
    // The cross-drive path copies and then unlinks the source; if the unlink fails, the copy
    // stays. Within a drive, rename replaces any existing target.
    bool moved = source.drive != target->drive
                     ? CopyContents(source.linux_path, target->linux_path,
                                    EntryAttributes(source.linux_path, source.drive)) &&
                           (unlink(source.linux_path.c_str()) == 0 || FailFromErrno())
                     : rename(source.linux_path.c_str(), RenameTarget(source, *target).c_str()) == 0 || FailFromErrno();
    // Security records move only after the data has moved.
    return moved && FileSecurityMove(from, to);
}

template <typename Char>
BOOL MoveEntry(const char* call, const Char* existing, const Char* new_name, DWORD flags)
{
    MappedPath source;
    MappedPath target;
    if (!Enter(call, existing, &source)) {
        return FALSE;
    }
    // A null new name fails at once for MoveFile. For MoveFileEx it goes on as a delete, which
    // succeeds only when delayed.
    if (new_name == nullptr) {
        if (flags & kNewNameRequired) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return MoveCore(source, nullptr, flags);
    }
    // The internal mark is stripped, so it never reaches the flag tests or the pending-operations
    // table.
    return Enter(call, new_name, &target) && MoveCore(source, &target, flags & ~kNewNameRequired);
}

template <typename Char>
BOOL CopyEntry(const char* call, const Char* existing, const Char* new_name, BOOL fail_if_exists)
{
    MappedPath source;
    MappedPath target;
    // The source is mapped (and checked for injected failures) before the target, and the target
    // is not touched when the source fails.
    return Enter(call, existing, &source) && Enter(call, new_name, &target) &&
           CopyCore(source, target, fail_if_exists);
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName)
{
    MappedPath mapped;
    // The W and A forms share one core and differ only in the call name given to the
    // failure-injection check.
    return Enter("GetFileAttributesW", lpFileName, &mapped) ? GetAttributesCore(mapped) : INVALID_FILE_ATTRIBUTES;
}

extern "C" DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName)
{
    MappedPath mapped;
    return Enter("GetFileAttributesA", lpFileName, &mapped) ? GetAttributesCore(mapped) : INVALID_FILE_ATTRIBUTES;
}

extern "C" BOOL WINAPI SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes)
{
    MappedPath mapped;
    return Enter("SetFileAttributesW", lpFileName, &mapped) && SetAttributesCore(mapped, dwFileAttributes);
}

extern "C" BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes)
{
    MappedPath mapped;
    return Enter("SetFileAttributesA", lpFileName, &mapped) && SetAttributesCore(mapped, dwFileAttributes);
}

extern "C" BOOL WINAPI DeleteFileW(LPCWSTR lpFileName)
{
    MappedPath mapped;
    return Enter("DeleteFileW", lpFileName, &mapped) && DeleteCore(mapped);
}

extern "C" BOOL WINAPI DeleteFileA(LPCSTR lpFileName)
{
    MappedPath mapped;
    return Enter("DeleteFileA", lpFileName, &mapped) && DeleteCore(mapped);
}

extern "C" BOOL WINAPI CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes)
{
    MappedPath mapped;
    return Enter("CreateDirectoryW", lpPathName, &mapped) && CreateDirectoryCore(mapped, lpSecurityAttributes);
}

extern "C" BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes)
{
    MappedPath mapped;
    return Enter("CreateDirectoryA", lpPathName, &mapped) && CreateDirectoryCore(mapped, lpSecurityAttributes);
}

extern "C" BOOL WINAPI RemoveDirectoryW(LPCWSTR lpPathName)
{
    MappedPath mapped;
    return Enter("RemoveDirectoryW", lpPathName, &mapped) && RemoveDirectoryCore(mapped);
}

extern "C" BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName)
{
    MappedPath mapped;
    return Enter("RemoveDirectoryA", lpPathName, &mapped) && RemoveDirectoryCore(mapped);
}

extern "C" BOOL WINAPI CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists)
{
    return CopyEntry("CopyFileW", lpExistingFileName, lpNewFileName, bFailIfExists);
}

extern "C" BOOL WINAPI CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists)
{
    return CopyEntry("CopyFileA", lpExistingFileName, lpNewFileName, bFailIfExists);
}

extern "C" BOOL WINAPI MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags)
{
    return MoveEntry("MoveFileExW", lpExistingFileName, lpNewFileName, dwFlags);
}

extern "C" BOOL WINAPI MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags)
{
    return MoveEntry("MoveFileExA", lpExistingFileName, lpNewFileName, dwFlags);
}

// MoveFile moves files across drives and needs a new name.
extern "C" BOOL WINAPI MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName)
{
    // Without MOVEFILE_REPLACE_EXISTING, an existing target other than the source itself fails
    // with ERROR_ALREADY_EXISTS.
    return MoveEntry("MoveFileW", lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED | kNewNameRequired);
}

extern "C" BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName)
{
    return MoveEntry("MoveFileA", lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED | kNewNameRequired);
}
