/*
 * Replaces a machine SID in file-system descriptors and in registry keys. For files,
 * sidReplaceInPath builds a long-path copy of the start path, and sidReplaceInPathImpl walks it
 * depth first, rewriting each entry's descriptor through sidReplaceInFileSD and appending child
 * names to one shared path buffer. For the registry, sidReplaceInKeyPaths opens each row of a
 * table under a root and hands the open key to sidReplaceInNamedKey. That function sets up a
 * sidCtx, handles the key itself and, when recursive, scans the keys below it with
 * regReplaceSIDCallback. Errors are combined through sidFirstFailure, so one failure does not stop
 * the walk; lanmanServerReplaceGuid separately writes a fresh UUID into the server parameters.
 */
#include "sidchng/sidchng.h"

#include "common/log.h"
#include "common/wide_text.h"
#include "regtk/regtk.h"
#include "sidchng/reg.h"
#include "sidchng/sid.h"
#include "sidchng/sidctx.h"

#include <aclapi.h>
#include <rpc.h>
#include <string.h>

namespace {

// Room for the TOKEN_OWNER structure and the owner SID its pointer refers to, which
// GetTokenInformation places in the same buffer.
constexpr DWORD kTokenOwnerBufferSize = 88;

// Character counts exclude the terminator, but sizeof kAllEntriesPattern includes it, so the copy
// in the walk also ends the string.
const WCHAR kLongPathPrefix[] = TEXT("\\\\?\\");
constexpr DWORD kLongPathPrefixChars = 4;
const WCHAR kAllEntriesPattern[] = TEXT("\\*.*");
constexpr DWORD kAllEntriesPatternChars = 4;
// Bytes beyond twice the start path's length in the first path buffer, and the first descriptor buffer's size.
constexpr DWORD kPathBufferMargin = 512;
constexpr DWORD kFirstDescriptorSize = 512;
// Folders down to this depth are listed; an entry below it ends the walk.
constexpr DWORD kDeepestListedFolder = 256;

// KEY_QUERY_VALUE, KEY_SET_VALUE, KEY_CREATE_SUB_KEY, KEY_ENUMERATE_SUB_KEYS, KEY_NOTIFY, READ_CONTROL, WRITE_DAC,
// WRITE_OWNER, ACCESS_SYSTEM_SECURITY.
constexpr ACCESS_MASK kSelectedPathAccess = 0x010E001F;

// Null-terminated lists of value names, handed on to the context as valueNames.
LPCWSTR kSidAndSecurity[] = {TEXT("Sid"), TEXT("Security"), nullptr};
LPCWSTR kAppIdPermissions[] = {TEXT("AccessPermission"), TEXT("LaunchPermission"), nullptr};

// The row with flags 0 ends the table; sidReplaceInKeyPaths stops there, not at a null path.
const sidKeyPath kSelectedPaths[] = {
    {TEXT("SECURITY\\Policy"), SIDCHNG_RECURSIVE | SIDCHNG_VALUES | SIDCHNG_NAMES, nullptr},
    {TEXT("SECURITY\\SAM\\Domains"), SIDCHNG_RECURSIVE | SIDCHNG_VALUES | SIDCHNG_NAMES, nullptr},
    {TEXT("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"), SIDCHNG_RECURSIVE | SIDCHNG_VALUES | SIDCHNG_NAMES,
     kSidAndSecurity},
    {TEXT("SOFTWARE\\Microsoft\\Windows\\CurrentVersion"), SIDCHNG_RECURSIVE | SIDCHNG_VALUES | SIDCHNG_NAMES, nullptr},
    {TEXT("SYSTEM\\CurrentControlSet\\Services"), SIDCHNG_RECURSIVE | SIDCHNG_VALUES, nullptr},
    {TEXT("SOFTWARE\\Classes\\AppID"), SIDCHNG_RECURSIVE | SIDCHNG_VALUES, kAppIdPermissions},
    {nullptr, 0, nullptr},
};

const WCHAR kLanmanServerParameters[] = TEXT("SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\Parameters");
const WCHAR kGuidValue[] = TEXT("Guid");

// True only for "." and "..", so the walk neither revisits the folder nor climbs to its parent.
bool IsDotEntry(const WCHAR* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Makes sure the buffer holds `bytes`, growing it to exactly that size.
bool HoldsBytes(qlsrvBuffer* buffer, DWORD bytes)
{
    // A resize may move the block, so callers reread buffer->ptr after every call.
    return buffer->size >= bytes || qlsrvBufferResize(buffer, bytes);
}

}  // namespace

// Sets the file's owner to the default owner in the process token, for use when the descriptor
// cannot be read otherwise. Returns 0 or the failing call's error.
DWORD takeFileOwnership(LPCWSTR path)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD error = GetLastError();
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "OpenProcessToken", error);
        return error;
    }
    // The union gives the byte buffer TOKEN_OWNER's alignment.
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

// pathBuffer holds a terminated path of `length` characters. Each child writes its name after
// position `length` and recurses on the same buffer, so a sibling simply overwrites the previous
// tail. The entry's own descriptor is always handled before any listing.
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
    // An entry at depth 257 has already had its descriptor rewritten but adds ERROR_INTERNAL_ERROR
    // instead of being listed.
    if (depth > kDeepestListedFolder) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Too deep recursion in %ws", static_cast<LPCWSTR>(pathBuffer->ptr));
        return sidFirstFailure(result, ERROR_INTERNAL_ERROR);
    }
    // Reparse points get their own descriptor rewritten but are not followed, so junctions cannot
    // lead the walk in a loop or out of the tree.
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return result;
    }
    // Room for "\*.*" plus the terminator. Example: "\\?\C:\x" has 8 characters, so 13 characters
    // or 26 bytes are needed.
    if (!HoldsBytes(pathBuffer, (length + kAllEntriesPatternChars + 1) * sizeof(WCHAR))) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    WCHAR* path = static_cast<WCHAR*>(pathBuffer->ptr);
    memcpy(path + length, kAllEntriesPattern, sizeof kAllEntriesPattern);
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(path, &entry);
    // A folder that cannot be listed is only warned about; its own descriptor result stands.
    if (find == INVALID_HANDLE_VALUE) {
        QLSRV_LOG(QLSRV_LOG_WARN, "Win API call %hs returned %d for %ws, attr=%#x", "FindFirstFile",
                  static_cast<int>(GetLastError()), path, attributes);
        return result;
    }
    DWORD child = ERROR_SUCCESS;
    do {
        if (IsDotEntry(entry.cFileName)) {
            continue;
        }
        DWORD nameChars = qlsrvWideChars(entry.cFileName);
        // The two extra characters are the separating backslash and the terminator.
        if (!HoldsBytes(pathBuffer, (length + nameChars) * sizeof(WCHAR) + 2 * sizeof(WCHAR))) {
            child = ERROR_NOT_ENOUGH_MEMORY;
        } else {
            path = static_cast<WCHAR*>(pathBuffer->ptr);
            path[length] = '\\';
            memcpy(path + length + 1, entry.cFileName, (nameChars + 1) * sizeof(WCHAR));
            child = sidReplaceInPathImpl(pathBuffer, length + 1 + nameChars, entry.dwFileAttributes, sidOld, sidNew,
                                         sidLength, sdBuffer, flags, depth + 1);
        }
        result = sidFirstFailure(result, child);
    } while (child != ERROR_NOT_ENOUGH_MEMORY && FindNextFileW(find, &entry));
    FindClose(find);
    return result;
}

DWORD sidReplaceInPath(LPCWSTR path, DWORD flags, PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew)
{
    DWORD length = qlsrvWideChars(path);
    qlsrvBuffer pathBuffer;
    qlsrvBuffer sdBuffer;
    qlsrvBufferInit(&pathBuffer, 0);
    qlsrvBufferInit(&sdBuffer, 0);
    // The pair is checked before either buffer is allocated.
    if (!sidCheckPair(sidOld, sizeOld, sidNew, sizeNew)) {
        return ERROR_INVALID_PARAMETER;
    }
    // The margin covers the prefix and the first few levels of names before the buffer has to
    // grow.
    if (!qlsrvBufferResize(&pathBuffer, length * sizeof(WCHAR) + kPathBufferMargin) ||
        !qlsrvBufferResize(&sdBuffer, kFirstDescriptorSize)) {
        qlsrvBufferFree(&pathBuffer);
        qlsrvBufferFree(&sdBuffer);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    WCHAR* buffer = static_cast<WCHAR*>(pathBuffer.ptr);
    DWORD at = 0;
    // The prefix is added only when it is missing. Example: "C:\data\" becomes "\\?\C:\data\", and
    // the trailing backslash is then stripped, leaving 11 characters.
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
    // A bare drive such as "\\?\C:" ends in ':' and is taken as a folder without asking
    // GetFileAttributesW.
    if (length == 0 || buffer[length - 1] != ':') {
        attributes = GetFileAttributesW(buffer);
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();
        bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        // Missing paths are tolerated only with SIDCHNG_IGNORE_MISSING; every other error is
        // logged and returned.
        if ((flags & SIDCHNG_IGNORE_MISSING) == 0 || !missing) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %ws", "GetFileAttributes",
                      static_cast<int>(error), buffer);
            result = error;
        }
    } else {
        // sizeNew serves as the SID length because sidCheckPair has required both SIDs to have the
        // same size.
        result = sidReplaceInPathImpl(&pathBuffer, length, attributes, sidOld, sidNew, sizeNew, &sdBuffer, flags, 0);
    }
    qlsrvBufferFree(&pathBuffer);
    qlsrvBufferFree(&sdBuffer);
    return result;
}

// Ownership taking is always requested; simulation is passed on to the toolkit.
DWORD sidToolkitFlags(DWORD flags)
{
    return REGTK_TAKE_OWNERSHIP | ((flags & SIDCHNG_SIMULATE) != 0 ? REGTK_SIMULATE : 0);
}

// Under simulation, a denied object counts as passed over rather than as a failure.
bool sidPassedOver(DWORD flags, DWORD error)
{
    return (flags & SIDCHNG_SIMULATE) != 0 && error == ERROR_ACCESS_DENIED;
}

DWORD sidReplaceInKeyPath(HKEY root, DWORD flags, LPCWSTR path, LPCWSTR* valueNames, PSID sidOld, DWORD sizeOld,
                          PSID sidNew, DWORD sizeNew)
{
    // IGNORE_MISSING lets an absent table path be skipped.
    DWORD openFlags = sidToolkitFlags(flags) | ((flags & SIDCHNG_IGNORE_MISSING) != 0 ? REGTK_IGNORE_MISSING : 0);
    HANDLE key = nullptr;
    DWORD error = ERROR_SUCCESS;
    if (regOpenKey(static_cast<HANDLE>(root), path, kSelectedPathAccess, openFlags, &key, &error)) {
        error = sidReplaceInNamedKey(key, path, flags, valueNames, sidOld, sizeOld, sidNew, sizeNew);
        ZwClose(key);
    }
    return sidPassedOver(flags, error) ? ERROR_SUCCESS : error;
}

DWORD sidReplaceInKeyPaths(HKEY root, DWORD flags, const sidKeyPath* paths, PSID sidOld, DWORD sizeOld, PSID sidNew,
                           DWORD sizeNew)
{
    DWORD result = ERROR_SUCCESS;
    for (const sidKeyPath* row = paths; row->flags != 0; ++row) {
        // The caller's flags are ORed into each row's own flags, so a caller's SIMULATE or EXACT
        // applies to every row, while RECURSIVE, VALUES and NAMES come from the row.
        result = sidFirstFailure(result, sidReplaceInKeyPath(root, row->flags | flags, row->path, row->valueNames,
                                                             sidOld, sizeOld, sidNew, sizeNew));
    }
    return result;
}

DWORD sidReplaceInSelectedPaths(HKEY root, DWORD flags, PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew)
{
    return sidReplaceInKeyPaths(root, flags, kSelectedPaths, sidOld, sizeOld, sidNew, sizeNew);
}

// Gives the server parameters a new 16-byte binary Guid. Returns the UUID, open or set error, or
// 0.
DWORD lanmanServerReplaceGuid(HKEY root)
{
    UUID guid;
    RPC_STATUS status = UuidCreate(&guid);
    // A UUID that is unique only to this machine is still accepted.
    if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "UuidCreate", static_cast<int>(status));
        return static_cast<DWORD>(status);
    }
    HKEY key = nullptr;
    LSTATUS error = RegOpenKeyExW(root, kLanmanServerParameters, 0, KEY_WRITE, &key);
    if (error != ERROR_SUCCESS) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %ws", "RegOpenKeyEx", static_cast<int>(error),
                  kLanmanServerParameters);
        return static_cast<DWORD>(error);
    }
    error = RegSetValueExW(key, kGuidValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&guid), sizeof guid);
    if (error != ERROR_SUCCESS) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %ws\\%ws", "RegSetValueEx",
                  static_cast<int>(error), kLanmanServerParameters, kGuidValue);
    }
    RegCloseKey(key);
    return static_cast<DWORD>(error);
}

// An empty key name, which sidReplaceInSD and related calls see as the object name in messages.
DWORD sidReplaceInKey(HANDLE key, DWORD flags, LPCWSTR* valueNames, PSID sidOld, DWORD sizeOld, PSID sidNew,
                      DWORD sizeNew)
{
    return sidReplaceInNamedKey(key, TEXT(""), flags, valueNames, sidOld, sizeOld, sidNew, sizeNew);
}

// Checks the SID pair, then builds a context. The key's own contents are handled first, and the
// recursive scan's error is folded into ctx.error afterwards.
DWORD sidReplaceInNamedKey(HANDLE key, LPCWSTR keyName, DWORD flags, LPCWSTR* valueNames, PSID sidOld, DWORD sizeOld,
                           PSID sidNew, DWORD sizeNew)
{
    if (!sidCheckPair(sidOld, sizeOld, sidNew, sizeNew)) {
        return ERROR_INVALID_PARAMETER;
    }
    sidCtx ctx;
    DWORD result = sidCtxInit(&ctx, sidOld, sidNew, sizeNew, flags, valueNames);
    if (result != ERROR_SUCCESS) {
        return result;
    }
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, keyName);
    ctx.error = regReplaceSIDInSingleKey(key, &name, &ctx);
    if ((flags & SIDCHNG_RECURSIVE) != 0) {
        // The scan uses the same toolkit flags as the open: ownership taking, plus simulation when
        // asked.
        DWORD scanned = regScan(key, regReplaceSIDCallback, nullptr, &ctx, sidToolkitFlags(flags));
        ctx.error = sidFirstFailure(ctx.error, scanned);
    }
    // The error is copied out before sidCtxFree releases the context.
    result = ctx.error;
    sidCtxFree(&ctx);
    return result;
}
