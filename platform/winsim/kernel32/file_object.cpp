// File objects and the handle-based file calls: CreateFile, ReadFile, WriteFile, sizes and positions.
#include "file_object.h"

#include "core/failure_injection.h"
#include "core/machine_store.h"
#include "core/recorded_effects.h"
#include "core/text_conversion.h"
#include "ntdll/access_check.h"
#include "ntdll/path_mapping.h"
#include "code_pages.h"
#include "errno_mapping.h"
#include "file_attributes.h"
#include "file_security.h"
#include "share_modes.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winsim {
namespace {

constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA;
constexpr DWORD kAttributesOnCreate =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_TEMPORARY;

void DestroyFile(KernelObject* object)
{
    FileObject* file = reinterpret_cast<FileObject*>(object);
    if (file->delete_on_close && !file->linux_path.empty()) {
        unlink(file->linux_path.c_str());
    }
    close(file->descriptor);
    if (file->share_lock >= 0) {
        close(file->share_lock);
    }
    delete file;
}

int FileDescriptor(KernelObject* object)
{
    return reinterpret_cast<FileObject*>(object)->descriptor;
}

DWORD TypeOf(int descriptor)
{
    struct stat info;
    if (fstat(descriptor, &info) != 0) {
        return FILE_TYPE_UNKNOWN;
    }
    if (S_ISCHR(info.st_mode)) {
        return FILE_TYPE_CHAR;
    }
    return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode) ? FILE_TYPE_PIPE : FILE_TYPE_DISK;
}

bool IsDirectoryPath(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Checks the access asked for on an existing entry; truncating asks to write too.
bool CheckOpen(const ObjectSecurity& security, DWORD access, DWORD disposition, DWORD flags)
{
    bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    DWORD options = (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0 ? DWORD{kAccessBackupSemantics} : 0;
    return FileCheckAccess(security, access | (truncates ? FILE_WRITE_DATA : 0), options);
}

// Opens the entry a mapped path names, with Windows dispositions and its security (`security` and `attributes`
// for an entry on a drive); -1 with the last error set.
// `existed` tells whether the entry was there before (for ERROR_ALREADY_EXISTS on success).
int OpenMapped(const MappedPath& mapped, DWORD access, DWORD disposition, DWORD flags, const ObjectSecurity& security,
               const SECURITY_ATTRIBUTES* attributes, bool* existed)
{
    bool wants_read = (access & kReadRights) != 0;
    bool wants_write = (access & (kWriteRights | FILE_APPEND_DATA)) != 0;
    *existed = mapped.exists;
    if (mapped.kind != PathKind::kFile) {
        if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS) {
            SetLastError(ERROR_ACCESS_DENIED);
            return -1;
        }
        int mode = mapped.kind == PathKind::kVolumeDevice ? O_RDONLY | O_DIRECTORY : O_RDWR;
        int descriptor = open(mapped.linux_path.c_str(), mode | O_CLOEXEC);
        return descriptor >= 0 || FailFromErrno() ? descriptor : -1;
    }
    if (mapped.exists && IsDirectoryPath(mapped.linux_path)) {
        if ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0 || disposition == CREATE_NEW || disposition == CREATE_ALWAYS ||
            disposition == TRUNCATE_EXISTING) {
            SetLastError(ERROR_ACCESS_DENIED);
            return -1;
        }
        if (!CheckOpen(security, access, disposition, flags)) {
            return -1;
        }
        int descriptor = open(mapped.linux_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        return descriptor >= 0 || FailFromErrno() ? descriptor : -1;
    }
    int mode = O_CLOEXEC;
    switch (disposition) {
    case CREATE_NEW:
        mode |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        mode |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        mode |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        if ((access & kWriteRights) == 0) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        mode |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!mapped.exists) {
        if (!mapped.parent_exists) {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return -1;
        }
        if ((mode & O_CREAT) == 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return -1;
        }
        if (!FileCheckCreate(security, attributes)) {
            return -1;
        }
    } else if (disposition == CREATE_NEW) {
        SetLastError(ERROR_FILE_EXISTS);
        return -1;
    } else if (IsReadOnly(mapped.linux_path) &&
               (wants_write || disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return -1;
    } else if (!CheckOpen(security, access, disposition, flags)) {
        return -1;
    }
    mode |= wants_read && wants_write ? O_RDWR : wants_write ? O_WRONLY : O_RDONLY;
    if ((access & FILE_APPEND_DATA) != 0 && (access & kWriteRights) == 0) {
        mode |= O_APPEND;  // also for the children that inherit the handle
    }
    if ((mode & O_TRUNC) != 0 && !wants_write) {
        mode = (mode & ~O_ACCMODE) | (wants_read ? O_RDWR : O_WRONLY);
    }
    int descriptor = open(mapped.linux_path.c_str(), mode, 0666);
    if (descriptor < 0) {
        FailFromErrno();
        return -1;
    }
    if (!*existed && (flags & kAttributesOnCreate) != 0) {
        StoreAttributes(mapped.linux_path, (flags & kAttributesOnCreate) | FILE_ATTRIBUTE_ARCHIVE);
    }
    if (!*existed && !FileSecurityAssign(security, attributes)) {
        DWORD error = GetLastError();
        close(descriptor);
        unlink(mapped.linux_path.c_str());
        SetLastError(error);
        return -1;
    }
    return descriptor;
}

HANDLE CreateFileCore(const std::string& name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                      DWORD disposition, DWORD flags)
{
    MappedPath mapped;
    if (!MapPath(name, &mapped)) {
        return INVALID_HANDLE_VALUE;
    }
    if ((flags & FILE_FLAG_DELETE_ON_CLOSE) != 0) {
        access |= DELETE;
    }
    // A new file is made in one store transaction with its security (FileCreationBegin).
    StoreTransaction creation;
    bool creates = mapped.kind == PathKind::kFile && !mapped.exists &&
                   (disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    ObjectSecurity file_security = {};
    if ((creates && !FileCreationBegin(&creation)) ||
        (mapped.kind == PathKind::kFile && !FileSecurityRead(mapped, false, &file_security))) {
        return INVALID_HANDLE_VALUE;
    }
    int share_lock = -1;
    bool shared = mapped.kind != PathKind::kFile || ShareModeAcquire(mapped.linux_path, access, share, &share_lock);
    if (!shared) {
        return INVALID_HANDLE_VALUE;
    }
    bool existed = false;
    int descriptor = OpenMapped(mapped, access, disposition, flags, file_security, security, &existed);
    if (descriptor >= 0 && creates && !creation.Commit()) {
        DWORD error = GetLastError();
        close(descriptor);
        unlink(mapped.linux_path.c_str());
        SetLastError(error);
        descriptor = -1;
    }
    if (descriptor < 0) {
        if (share_lock >= 0) {
            close(share_lock);
        }
        return INVALID_HANDLE_VALUE;
    }
    if (mapped.kind == PathKind::kFile && share_lock < 0) {
        ShareModeAcquire(mapped.linux_path, access, share, &share_lock);
    }
    FileObject* file = FileObjectCreate(descriptor, (access & kReadRights) != 0,
                                        (access & (kWriteRights | FILE_APPEND_DATA)) != 0);
    file->append_only = (access & FILE_APPEND_DATA) != 0 && (access & kWriteRights) == 0;
    file->volume = mapped.kind == PathKind::kVolumeDevice ? mapped.drive : 0;
    file->delete_on_close = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0 && mapped.kind == PathKind::kFile;
    file->linux_path = mapped.linux_path;
    file->windows_path = mapped.kind == PathKind::kFile ? mapped.windows : std::string();
    file->share_lock = share_lock;
    HANDLE handle = HandleCreate(&file->header, access, security != nullptr && security->bInheritHandle);
    if (handle == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    bool reports_existing = existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS);
    SetLastError(reports_existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

FileObject* FileFromHandle(HANDLE handle)
{
    return RecordFromHandle<FileObject>(handle, &kFileKind);
}

// The start of a handle-based file call: the failure check, then the file (referenced); null on failure.
FileObject* EnterFileCall(const char* call, HANDLE handle)
{
    return FailureInjected(call) ? nullptr : FileFromHandle(handle);
}

// The start of ReadFile and WriteFile: no bytes moved yet.
FileObject* EnterTransfer(const char* call, HANDLE handle, LPDWORD transferred)
{
    if (transferred != nullptr) {
        *transferred = 0;
    }
    return EnterFileCall(call, handle);
}

off_t OverlappedOffset(const OVERLAPPED* overlapped)
{
    return static_cast<off_t>((static_cast<ULONGLONG>(overlapped->u.s.OffsetHigh) << 32) | overlapped->u.s.Offset);
}

bool SeekTo(int descriptor, LONGLONG distance, DWORD method, LONGLONG* position)
{
    int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    off_t result = lseek(descriptor, static_cast<off_t>(distance), whence);
    if (result < 0) {
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : Win32ErrorFromErrno(errno));
        return false;
    }
    *position = result;
    return true;
}

bool FileSize(HANDLE handle, LONGLONG* size)
{
    FileObject* file = FileFromHandle(handle);
    if (file == nullptr) {
        return false;
    }
    struct stat info;
    bool known = fstat(file->descriptor, &info) == 0 || FailFromErrno();
    if (known) {
        *size = info.st_size;
    }
    ObjectRelease(&file->header);
    return known;
}

bool MovePointer(HANDLE handle, LONGLONG distance, DWORD method, LONGLONG* position)
{
    FileObject* file = FileFromHandle(handle);
    if (file == nullptr) {
        return false;
    }
    bool moved = SeekTo(file->descriptor, distance, method, position);
    ObjectRelease(&file->header);
    return moved;
}

// A volume's flush is recorded as the effect "volume-flush" with its drive ("C:").
bool RecordVolumeFlush(char drive)
{
    if (!StoreRecordEffectAlone("volume-flush", std::string(1, drive) + ":")) {
        SetLastError(ERROR_NOT_READY);
        return false;
    }
    return true;
}

}  // namespace

const HandleKind kFileKind = {"File", DestroyFile, nullptr, FileDescriptor};

FileObject* FileObjectCreate(int descriptor, bool can_read, bool can_write)
{
    FileObject* file = new FileObject;
    ObjectInit(&file->header, &kFileKind);
    file->descriptor = descriptor;
    file->type = TypeOf(descriptor);
    file->can_read = can_read;
    file->can_write = can_write;
    file->append_only = false;
    file->volume = 0;
    file->delete_on_close = false;
    file->share_lock = -1;
    return file;
}

HANDLE FileHandleFromDescriptor(int descriptor, bool can_read, bool can_write, bool inheritable)
{
    FileObject* file = FileObjectCreate(descriptor, can_read, can_write);
    DWORD access = (can_read ? GENERIC_READ : 0) | (can_write ? GENERIC_WRITE : 0);
    return HandleCreate(&file->header, access, inheritable);
}

int FileDescriptorOf(HANDLE handle)
{
    FileObject* file = FileFromHandle(handle);
    if (file == nullptr) {
        return -1;
    }
    int descriptor = file->descriptor;
    ObjectRelease(&file->header);
    return descriptor;
}

bool FileHandleEntry(HANDLE handle, ACCESS_MASK needed, std::string* path, DWORD* error)
{
    FileObject* file = RecordFromHandle<FileObject>(handle, &kFileKind);
    if (file == nullptr) {
        return false;
    }
    *path = file->windows_path;
    ObjectRelease(&file->header);
    DWORD access = 0;
    DWORD flags = 0;
    if (path->empty() || !HandleQuery(handle, &access, &flags)) {
        *error = ERROR_INVALID_HANDLE;
    } else {
        ACCESS_MASK rights = MapGenericRights(access, kFileGenericMapping);
        *error = (rights & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
    }
    return true;
}

}  // namespace winsim

using namespace winsim;

extern "C" HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    (void)hTemplateFile;
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string name = Utf8FromWide(lpFileName);
    if (FailureInjected("CreateFileW", name)) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileCore(name, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                          dwFlagsAndAttributes);
}

extern "C" HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    (void)hTemplateFile;
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string name = Utf8FromAnsi(lpFileName);
    if (FailureInjected("CreateFileA", name)) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileCore(name, dwDesiredAccess, dwShareMode, lpSecurityAttributes, dwCreationDisposition,
                          dwFlagsAndAttributes);
}

extern "C" BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                                LPOVERLAPPED lpOverlapped)
{
    FileObject* file = EnterTransfer("ReadFile", hFile, lpNumberOfBytesRead);
    if (file == nullptr) {
        return FALSE;
    }
    BOOL result = FALSE;
    if (!file->can_read) {
        SetLastError(ERROR_ACCESS_DENIED);
    } else {
        ssize_t count;
        do {
            count = lpOverlapped != nullptr
                ? pread(file->descriptor, lpBuffer, nNumberOfBytesToRead, OverlappedOffset(lpOverlapped))
                : read(file->descriptor, lpBuffer, nNumberOfBytesToRead);
        } while (count < 0 && errno == EINTR);
        if (count < 0) {
            FailFromErrno();
        } else if (count == 0 && nNumberOfBytesToRead > 0 && file->type == FILE_TYPE_PIPE) {
            SetLastError(ERROR_BROKEN_PIPE);  // the writing end is closed
        } else {
            if (lpNumberOfBytesRead != nullptr) {
                *lpNumberOfBytesRead = static_cast<DWORD>(count);
            }
            if (lpOverlapped != nullptr) {
                lpOverlapped->InternalHigh = static_cast<ULONG_PTR>(count);
            }
            result = TRUE;
        }
    }
    ObjectRelease(&file->header);
    return result;
}

extern "C" BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
    FileObject* file = EnterTransfer("WriteFile", hFile, lpNumberOfBytesWritten);
    if (file == nullptr) {
        return FALSE;
    }
    BOOL result = TRUE;
    if (!file->can_write) {
        SetLastError(ERROR_ACCESS_DENIED);
        result = FALSE;
    }
    const char* bytes = static_cast<const char*>(lpBuffer);
    DWORD written = 0;
    off_t offset = lpOverlapped == nullptr ? 0 : OverlappedOffset(lpOverlapped);
    while (result && written < nNumberOfBytesToWrite) {
        ssize_t count = lpOverlapped != nullptr && !file->append_only
            ? pwrite(file->descriptor, bytes + written, nNumberOfBytesToWrite - written, offset + written)
            : write(file->descriptor, bytes + written, nNumberOfBytesToWrite - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            result = FailFromErrno();
        } else {
            written += static_cast<DWORD>(count);
        }
    }
    if (lpNumberOfBytesWritten != nullptr) {
        *lpNumberOfBytesWritten = written;
    }
    ObjectRelease(&file->header);
    return result;
}

extern "C" BOOL WINAPI FlushFileBuffers(HANDLE hFile)
{
    FileObject* file = EnterFileCall("FlushFileBuffers", hFile);
    if (file == nullptr) {
        return FALSE;
    }
    BOOL result = TRUE;
    if (!file->can_write) {
        SetLastError(ERROR_ACCESS_DENIED);
        result = FALSE;
    } else if (file->volume != 0) {
        result = (syncfs(file->descriptor) == 0 || FailFromErrno()) && RecordVolumeFlush(file->volume);
    } else if (file->type == FILE_TYPE_DISK) {
        result = fsync(file->descriptor) == 0 || FailFromErrno();
    }
    ObjectRelease(&file->header);
    return result;
}

extern "C" BOOL WINAPI GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize)
{
    return !FailureInjected("GetFileSizeEx") && FileSize(hFile, &lpFileSize->QuadPart);
}

extern "C" DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
    LONGLONG size;
    if (FailureInjected("GetFileSize") || !FileSize(hFile, &size)) {
        return INVALID_FILE_SIZE;
    }
    if (lpFileSizeHigh != nullptr) {
        *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    }
    SetLastError(ERROR_SUCCESS);  // a size whose low part is 0xFFFFFFFF is told apart by the last error
    return static_cast<DWORD>(size);
}

extern "C" BOOL WINAPI SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                                        DWORD dwMoveMethod)
{
    LONGLONG position;
    if (FailureInjected("SetFilePointerEx") || !MovePointer(hFile, liDistanceToMove.QuadPart, dwMoveMethod, &position)) {
        return FALSE;
    }
    if (lpNewFilePointer != nullptr) {
        lpNewFilePointer->QuadPart = position;
    }
    return TRUE;
}

extern "C" DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                                       DWORD dwMoveMethod)
{
    LONGLONG distance = lpDistanceToMoveHigh != nullptr
        ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                                static_cast<DWORD>(lDistanceToMove))
        : lDistanceToMove;
    LONGLONG position;
    if (FailureInjected("SetFilePointer") || !MovePointer(hFile, distance, dwMoveMethod, &position)) {
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh != nullptr) {
        *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position);
}

extern "C" BOOL WINAPI SetEndOfFile(HANDLE hFile)
{
    FileObject* file = EnterFileCall("SetEndOfFile", hFile);
    if (file == nullptr) {
        return FALSE;
    }
    BOOL result = FALSE;
    off_t position = lseek(file->descriptor, 0, SEEK_CUR);
    if (!file->can_write) {
        SetLastError(ERROR_ACCESS_DENIED);
    } else {
        result = (position >= 0 && ftruncate(file->descriptor, position) == 0) || FailFromErrno();
    }
    ObjectRelease(&file->header);
    return result;
}

extern "C" DWORD WINAPI GetFileType(HANDLE hFile)
{
    FileObject* file = EnterFileCall("GetFileType", hFile);
    if (file == nullptr) {
        return FILE_TYPE_UNKNOWN;
    }
    DWORD type = file->type;
    ObjectRelease(&file->header);
    SetLastError(ERROR_SUCCESS);
    return type;
}
