#include "sidchng/sidchng.h"

#include "common/log.h"
#include "sidchng/sid.h"
#include "sidchng/sidctx.h"

#include <aclapi.h>
#include <string.h>

namespace {

constexpr DWORD kTokenOwnerBufferSize = 88;

const WCHAR kLongPathPrefix[] = TEXT("\\\\?\\");
constexpr DWORD kLongPathPrefixChars = 4;
const WCHAR kAllEntriesPattern[] = TEXT("\\*.*");
constexpr DWORD kAllEntriesPatternChars = 4;
// Bytes beyond twice the start path's length in the first path buffer, and the first descriptor buffer's size.
constexpr DWORD kPathBufferMargin = 512;
constexpr DWORD kFirstDescriptorSize = 512;
// Folders down to this depth are listed; an entry below it ends the walk.
constexpr DWORD kDeepestListedFolder = 256;

DWORD WideChars(LPCWSTR text)
{
    DWORD chars = 0;
    while (text[chars] != 0) {
        ++chars;
    }
    return chars;
}

bool IsDotEntry(const WCHAR* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Makes sure the buffer holds `bytes`, growing it to exactly that size.
bool HoldsBytes(qlsrvBuffer* buffer, DWORD bytes)
{
    return buffer->size >= bytes || qlsrvBufferResize(buffer, bytes);
}

}  // namespace

DWORD takeFileOwnership(LPCWSTR path)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD error = GetLastError();
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "OpenProcessToken", error);
        return error;
    }
    union {
        TOKEN_OWNER owner;
        BYTE bytes[kTokenOwnerBufferSize];
    } tokenOwner;
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenOwner, &tokenOwner, kTokenOwnerBufferSize, &length)) {
        DWORD error = GetLastError();
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "GetTokenInformation", error);
        CloseHandle(token);
        return error;
    }
    QLSRV_LOG(QLSRV_LOG_INFO, "Taking ownership of %ws", path);
    DWORD error = SetNamedSecurityInfoW(const_cast<LPWSTR>(path), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                        tokenOwner.owner.Owner, nullptr, nullptr, nullptr);
    if (error != ERROR_SUCCESS) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %ws", "SetNamedSecurityInfo", error, path);
    }
    CloseHandle(token);
    return error;
}

DWORD sidReplaceInPathImpl(qlsrvBuffer* pathBuffer, DWORD length, DWORD attributes, PSID sidOld, PSID sidNew,
                           DWORD sidLength, qlsrvBuffer* sdBuffer, DWORD flags, DWORD depth)
{
    DWORD result = ERROR_SUCCESS;
    if ((flags & SIDCHNG_SECURITY) != 0) {
        result = sidReplaceInFileSD(static_cast<LPCWSTR>(pathBuffer->ptr), sidOld, sidNew, sidLength,
                                    (flags & SIDCHNG_EXACT) != 0, (flags & SIDCHNG_SIMULATE) != 0, sdBuffer);
    }
    if ((flags & SIDCHNG_RECURSIVE) == 0) {
        return result;
    }
    if (depth > kDeepestListedFolder) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Too deep recursion in %ws", static_cast<LPCWSTR>(pathBuffer->ptr));
        return ERROR_INTERNAL_ERROR;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return ERROR_SUCCESS;
    }
    if (!HoldsBytes(pathBuffer, (length + kAllEntriesPatternChars + 1) * sizeof(WCHAR))) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    WCHAR* path = static_cast<WCHAR*>(pathBuffer->ptr);
    memcpy(path + length, kAllEntriesPattern, sizeof kAllEntriesPattern);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(path, &entry);
    if (find == INVALID_HANDLE_VALUE) {
        QLSRV_LOG(QLSRV_LOG_WARN, "Win API call %hs returned %d for %ws, attr=%#x", "FindFirstFile",
                  static_cast<int>(GetLastError()), path, attributes);
        return ERROR_SUCCESS;
    }
    result = ERROR_SUCCESS;
    do {
        if (IsDotEntry(entry.cFileName)) {
            continue;
        }
        DWORD nameChars = WideChars(entry.cFileName);
        if (!HoldsBytes(pathBuffer, (length + nameChars) * sizeof(WCHAR) + 2 * sizeof(WCHAR))) {
            result = ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        path = static_cast<WCHAR*>(pathBuffer->ptr);
        path[length] = '\\';
        memcpy(path + length + 1, entry.cFileName, (nameChars + 1) * sizeof(WCHAR));
        result = sidReplaceInPathImpl(pathBuffer, length + 1 + nameChars, entry.dwFileAttributes, sidOld, sidNew,
                                      sidLength, sdBuffer, flags, depth + 1);
    } while (result == ERROR_SUCCESS && FindNextFileW(find, &entry));
    FindClose(find);
    return result;
}

DWORD sidReplaceInPath(LPCWSTR path, DWORD flags, PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew)
{
    DWORD length = WideChars(path);
    qlsrvBuffer pathBuffer;
    qlsrvBuffer sdBuffer;
    qlsrvBufferInit(&pathBuffer, 0);
    qlsrvBufferInit(&sdBuffer, 0);
    if (!sidCheckPair(sidOld, sizeOld, sidNew, sizeNew)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!qlsrvBufferResize(&pathBuffer, length * sizeof(WCHAR) + kPathBufferMargin) ||
        !qlsrvBufferResize(&sdBuffer, kFirstDescriptorSize)) {
        qlsrvBufferFree(&pathBuffer);
        qlsrvBufferFree(&sdBuffer);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    WCHAR* buffer = static_cast<WCHAR*>(pathBuffer.ptr);
    DWORD at = 0;
    if (length < kLongPathPrefixChars || memcmp(path, kLongPathPrefix, kLongPathPrefixChars * sizeof(WCHAR)) != 0) {
        memcpy(buffer, kLongPathPrefix, kLongPathPrefixChars * sizeof(WCHAR));
        at = kLongPathPrefixChars;
    }
    memcpy(buffer + at, path, (length + 1) * sizeof(WCHAR));
    length += at;
    while (length > 0 && buffer[length - 1] == '\\') {
        buffer[--length] = 0;
    }
    DWORD result = ERROR_SUCCESS;
    DWORD attributes = FILE_ATTRIBUTE_DIRECTORY;
    if (length == 0 || buffer[length - 1] != ':') {
        attributes = GetFileAttributesW(buffer);
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        if ((flags & SIDCHNG_IGNORE_MISSING) == 0 || !missing) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %ws", "GetFileAttributes",
                      static_cast<int>(error), buffer);
            result = error;
        }
    } else {
        result = sidReplaceInPathImpl(&pathBuffer, length, attributes, sidOld, sidNew, sizeNew, &sdBuffer, flags, 0);
    }
    qlsrvBufferFree(&pathBuffer);
    qlsrvBufferFree(&sdBuffer);
    return result;
}
