// The current folder and full path names.
#include "core/failure_injection.h"
#include "ntdll/path_mapping.h"
#include "code_pages.h"
#include "errno_mapping.h"
#include "path_arguments.h"

#include <sys/stat.h>
#include <unistd.h>

namespace winsim {
namespace {

template <typename Char>
BOOL SetCurrent(const char* call, const Char* path)
{
    std::string text;
    MappedPath mapped;
    // The argument is converted, then checked for an injected failure, then mapped; the first step
    // that fails ends the call with FALSE.
    if (!PathArgument(path, &text) || FailureInjected(call, text) || !MapPath(text, &mapped)) {
        return FALSE;
    }
    // Only a path that maps to a file-system path is accepted; any other kind gives
    // ERROR_INVALID_PARAMETER.
    if (mapped.kind != PathKind::kFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!mapped.exists) {
        return FailMissing(mapped);
    }
    struct stat info;
    // An existing path that is not a folder gives ERROR_DIRECTORY.
    if (stat(mapped.linux_path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    // Changes the Linux working folder of the whole process; a failure is reported through its
    // errno.
    return chdir(mapped.linux_path.c_str()) == 0 || FailFromErrno();
}

template <typename Char>
DWORD FullPathName(const char* call, const Char* file_name, DWORD capacity, Char* buffer, Char** file_part)
{
    std::string text;
    std::string full;
    if (!PathArgument(file_name, &text) || FailureInjected(call, text)) {
        return 0;
    }
    // An empty name gives ERROR_INVALID_NAME.
    if (text.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    if (!FullWindowsPath(text, &full)) {
        return 0;
    }
    DWORD result;
    size_t name_start;
    // name_start is measured in the buffer's own units, ANSI bytes or UTF-16 units, so it indexes
    // the copied text correctly. With no backslash, rfind's npos plus 1 gives 0.
    if constexpr (sizeof(Char) == 1) {
        std::string ansi = AnsiFromUtf8(full);
        result = CopyOut(ansi, buffer, capacity);
        name_start = ansi.rfind('\\') + 1;
    } else {
        WideString wide = WideFromUtf8(full);
        result = CopyOut(wide, buffer, capacity);
        name_start = wide.rfind(u'\\') + 1;
    }
    if (file_part != nullptr) {
        // The file part is set only when the copy went into a non-null buffer and result is below
        // capacity. It is null when the path ends in a backslash, as in C:\dir\.
        bool fits = result < capacity && buffer != nullptr;
        *file_part = fits && buffer[name_start] != 0 ? buffer + name_start : nullptr;
    }
    return result;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" BOOL WINAPI SetCurrentDirectoryW(LPCWSTR lpPathName)
{
    return SetCurrent("SetCurrentDirectoryW", lpPathName);
}

extern "C" BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName)
{
    return SetCurrent("SetCurrentDirectoryA", lpPathName);
}

extern "C" DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    // The current folder is converted again on each call, so a change made by SetCurrentDirectory
    // shows up at once.
    return FailureInjected("GetCurrentDirectoryW") ? 0
                                                   : CopyOut(WideFromUtf8(CurrentWindowsDirectory()), lpBuffer,
                                                             nBufferLength);
}

extern "C" DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer)
{
    return FailureInjected("GetCurrentDirectoryA") ? 0 : CopyOut(AnsiFromUtf8(CurrentWindowsDirectory()), lpBuffer,
                                                                                  nBufferLength);
}

extern "C" DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart)
{
    return FullPathName("GetFullPathNameW", lpFileName, nBufferLength, lpBuffer, lpFilePart);
}

extern "C" DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer, LPSTR* lpFilePart)
{
    return FullPathName("GetFullPathNameA", lpFileName, nBufferLength, lpBuffer, lpFilePart);
}
