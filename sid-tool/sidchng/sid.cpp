/*
 * Reads, makes, checks and replaces machine SIDs. The current SID comes from the SAM
 * Domains\Account V value, and a random one is built from a UUID. An old SID is replaced as binary
 * inside value data, at the start of a string or key name, and in the owner, group and ACL entries
 * of a key's or file's descriptor. Binary SIDs match exactly or, in non-exact mode, as any SID
 * that starts with the old one's authority and subauthorities, keeping its trailing relative ID;
 * strings match likewise on a prefix followed by '-'. Descriptor replacement reads, patches and
 * writes until a reread finds nothing, at most twice. For files it falls back to backup semantics
 * and then to ownership when access is denied. The caller's qlsrvBuffer arguments are where
 * results and descriptors are built.
 */
#include "sidchng/sid.h"

#include "common/log.h"
#include "common/memory.h"
#include "regtk/native_api.h"
#include "regtk/regtk.h"
#include "sidchng/sidchng.h"

#include <rpc.h>
#include <string.h>

namespace {

// A 32-bit offset at byte 12 and a size at byte 16 locate the SID in the V value; the offset
// counts from the end of the 48-byte header.
constexpr DWORD kSamHeaderSize = 48;
constexpr DWORD kSamSidOffsetField = 12;
constexpr DWORD kSamSidSizeField = 16;
// The six-byte big-endian identifier authority 5, which every checked SID must carry.
constexpr BYTE kNtAuthority[6] = {0, 0, 0, 0, 0, 5};
// The first subauthority that every checked SID must have.
constexpr DWORD kDomainSubAuthority = 21;
// The most bytes a counted string holds.
constexpr DWORD kMostCountedBytes = 0xFFFF;

// Reads little-endian byte by byte, so `bytes` may have any alignment.
DWORD ReadU32(const BYTE* bytes)
{
    return static_cast<DWORD>(bytes[0]) | static_cast<DWORD>(bytes[1]) << 8 | static_cast<DWORD>(bytes[2]) << 16 |
           static_cast<DWORD>(bytes[3]) << 24;
}

// A SID of count 4 with the NT authority and 21 first: the layout of every machine SID.
void WriteMachineSidHeader(BYTE* sid)
{
    // Revision 1 and four subauthorities, the first written as a little-endian 32-bit 21. That
    // fills bytes 0 to 11 of the 24, and the caller writes the other three subauthorities.
    sid[0] = 1;
    sid[1] = 4;
    memcpy(sid + 2, kNtAuthority, sizeof kNtAuthority);
    sid[8] = kDomainSubAuthority;
    sid[9] = sid[10] = sid[11] = 0;
}

bool IsMachineSid(const BYTE* sid)
{
    // Byte 1 is the subauthority count, bytes 2 to 7 are the authority, and bytes 8 to 11 are the
    // first subauthority.
    return sid[0] == 1 && sid[1] == 4 && memcmp(sid + 2, kNtAuthority, sizeof kNtAuthority) == 0 &&
           ReadU32(sid + 8) == kDomainSubAuthority;
}

// The SID as far as the value holds it: the header's size field must be 24 and the SID inside the value.
DWORD MachineSidFromV(const BYTE* value, DWORD size, BYTE* sid)
{
    // Three cases are rejected: a size field other than 24, fewer than 24 bytes after the header,
    // or an offset that puts the SID past the end. A 100-byte value leaves 52 bytes after the
    // header, so offsets up to 28 pass (48 + 28 + 24 = 100). The subtraction relies on the caller
    // having checked that size is at least 48.
    DWORD offset = ReadU32(value + kSamSidOffsetField);
    if (ReadU32(value + kSamSidSizeField) != SID_MACHINE_SIZE || size - kSamHeaderSize < SID_MACHINE_SIZE ||
        offset > size - kSamHeaderSize - SID_MACHINE_SIZE) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "SAM data is invalid");
        return ERROR_INVALID_DATA;
    }
    memcpy(sid, value + kSamHeaderSize + offset, SID_MACHINE_SIZE);
    if (!IsMachineSid(sid)) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Machine SID is invalid");
        return ERROR_INVALID_DATA;
    }
    return ERROR_SUCCESS;
}

}  // namespace

DWORD sidGetMachineSID(HANDLE samKey, PSID sid, DWORD* length, DWORD openFlags)
{
    // *length is set to 24 before any check, so a caller with too small a buffer learns the size
    // it needs.
    DWORD capacity = *length;
    *length = SID_MACHINE_SIZE;
    if (capacity < SID_MACHINE_SIZE) {
        return ERROR_BUFFER_OVERFLOW;
    }
    HANDLE account = nullptr;
    DWORD error = ERROR_SUCCESS;
    // The path is relative to samKey, and openFlags go to the toolkit's open unchanged.
    if (!regOpenKey(samKey, TEXT("Domains\\Account"), KEY_QUERY_VALUE, openFlags, &account, &error)) {
        return error;
    }
    HKEY key = static_cast<HKEY>(account);
    DWORD type = 0;
    DWORD size = 0;
    BYTE* value = nullptr;
    // The first query passes no buffer and learns only the type and size; ERROR_MORE_DATA counts
    // as having learnt them.
    error = static_cast<DWORD>(RegQueryValueExW(key, TEXT("V"), nullptr, &type, nullptr, &size));
    if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %ws\\%ws", "RegQueryValueEx", error,
                  TEXT("Domains\\Account"), TEXT("V"));
    } else if (type != REG_BINARY || size < kSamHeaderSize) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "SAM data is invalid");
        error = ERROR_INVALID_DATA;
    } else if ((value = static_cast<BYTE*>(qlsrvMalloc(size))) == nullptr) {
        error = ERROR_NOT_ENOUGH_MEMORY;
    } else {
        DWORD read = size;
        error = static_cast<DWORD>(RegQueryValueExW(key, TEXT("V"), nullptr, &type, value, &read));
        if (error != ERROR_SUCCESS) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %ws\\%ws", "RegQueryValueEx", error,
                      TEXT("Domains\\Account"), TEXT("V"));
        } else {
            // The size from the first query is what bounds the SID's offset.
            error = MachineSidFromV(value, size, static_cast<BYTE*>(sid));
        }
    }
    qlsrvFree(value);
    ZwClose(account);
    return error;
}

DWORD sidCreateRandom(PSID sid, DWORD* length)
{
    DWORD capacity = *length;
    *length = SID_MACHINE_SIZE;
    if (capacity < SID_MACHINE_SIZE) {
        return ERROR_BUFFER_OVERFLOW;
    }
    UUID uuid;
    RPC_STATUS status = UuidCreate(&uuid);
    // RPC_S_UUID_LOCAL_ONLY still yields a UUID and is accepted.
    if (status != RPC_S_OK && status != RPC_S_UUID_LOCAL_ONLY) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "UuidCreate", static_cast<int>(status));
        return static_cast<DWORD>(status);
    }
    BYTE* bytes = static_cast<BYTE*>(sid);
    WriteMachineSidHeader(bytes);
    // The UUID's first 12 bytes become the three remaining subauthorities, bytes 12 to 23.
    memcpy(bytes + 12, &uuid, 12);
    return ERROR_SUCCESS;
}

bool _sidCheck(PSID sid, DWORD size, const char* role)
{
    // A null SID is rejected without a log line.
    if (sid == nullptr) {
        return false;
    }
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    // Below 12 bytes, not even the header and the first subauthority fit.
    if (size < 12) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "%s SID too small (%d bytes)", role, size);
        return false;
    }
    // A SID takes 8 bytes of header plus 4 per subauthority, so 4 subauthorities give 24 bytes.
    DWORD expected = 8 + 4 * static_cast<DWORD>(bytes[1]);
    if (size != expected) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "%s SID has invalid size (%d, expected %d)", role, size, expected);
        return false;
    }
    if (bytes[0] != 1) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "%s SID has invalid revision (%d, expected %d)", role, bytes[0], 1);
        return false;
    }
    if (memcmp(bytes + 2, kNtAuthority, sizeof kNtAuthority) != 0) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "%s SID has invalid authority", role);
        return false;
    }
    DWORD first = ReadU32(bytes + 8);
    if (first != kDomainSubAuthority) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "%s SID has invalid subauthority (%d, expected %d)", role, first,
                  kDomainSubAuthority);
        return false;
    }
    return true;
}

bool sidCheckPair(PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew)
{
    if (!_sidCheck(sidOld, sizeOld, "Old") || !_sidCheck(sidNew, sizeNew, "New")) {
        return false;
    }
    // Both sizes passed the size check, so equal counts mean equal sizes; the replacers copy one
    // length for both SIDs.
    int countOld = static_cast<const BYTE*>(sidOld)[1];
    int countNew = static_cast<const BYTE*>(sidNew)[1];
    if (countOld != countNew) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Incompatible SIDs (%d and %d subauthorities)", countOld, countNew);
        return false;
    }
    return true;
}

bool sidReplace(PSID target, PSID sidOld, PSID sidNew, DWORD length, bool exact, const char* where)
{
    BYTE* t = static_cast<BYTE*>(target);
    const BYTE* o = static_cast<const BYTE*>(sidOld);
    const BYTE* n = static_cast<const BYTE*>(sidNew);
    // A target with fewer subauthorities than the old SID cannot contain it.
    if (t[1] < o[1]) {
        return false;
    }
    if (exact) {
        // An exact match needs the same count and equal first `length` bytes, and then the whole
        // SID is overwritten.
        if (t[1] != o[1] || memcmp(t, o, length) != 0) {
            return false;
        }
        memcpy(t, n, length);
        return true;
    }
    // Non-exact matching starts at byte 2, past revision and count, so the old authority and
    // subauthorities must begin the target. Example: with an old SID of 4 subauthorities and a
    // target of 5, bytes 2 to 23 are replaced by the new SID's, and the fifth subauthority stays.
    if (memcmp(t + 2, o + 2, length - 2) != 0) {
        return false;
    }
    // Offset 4 + 4 × count is the target's last subauthority, read only for the log.
    DWORD last = ReadU32(t + 4 + 4 * static_cast<DWORD>(t[1]));
    QLSRV_LOG(QLSRV_LOG_DEBUG, "Matching SID [%d]..-%u in %hs", t[1], last, where);
    memcpy(t + 2, n + 2, length - 2);
    return true;
}

bool sidReplaceInData(BYTE* data, DWORD size, PSID sidOld, PSID sidNew, DWORD length, bool exact)
{
    const BYTE* o = static_cast<const BYTE*>(sidOld);
    const BYTE* n = static_cast<const BYTE*>(sidNew);
    if (size < length) {
        return false;
    }
    // keyOffset is where the old SID's last subauthority starts, 20 for 4 subauthorities. The
    // search looks for that subauthority's first byte and then checks the SID that would start
    // keyOffset bytes earlier.
    const DWORD keyOffset = 4 + 4 * static_cast<DWORD>(o[1]);
    // With 100 bytes of data and a 24-byte SID, end = 96, so the last candidate starts at 76 and
    // ends at the data's end.
    const DWORD end = size - length + keyOffset;  // the last position a key byte may have
    bool replaced = false;
    DWORD h = keyOffset;
    while (h <= end) {
        // memchr finds the next possible key byte; a hit whose SID does not match moves the search
        // on by one byte.
        const BYTE* hit = static_cast<const BYTE*>(memchr(data + h, o[keyOffset], end - h + 1));
        if (hit == nullptr) {
            break;
        }
        h = static_cast<DWORD>(hit - data);
        BYTE* candidate = data + (h - keyOffset);
        DWORD p = h - keyOffset;
        if (exact) {
            if (memcmp(candidate, o, length) == 0) {
                memcpy(candidate, n, length);
                replaced = true;
                // The search resumes past the replaced SID, so bytes already written are never
                // matched again.
                h += length;
                continue;
            }
        } else {
            DWORD count = candidate[1];
            // A non-exact match needs the same revision, at least the old count and at most 15
            // subauthorities, the whole SID inside the data, and the old authority and
            // subauthorities at its head. The search then skips the whole SID, including the extra
            // relative IDs.
            if (candidate[0] == o[0] && count >= o[1] && count <= 15 && p + 8 + 4 * count <= size &&
                memcmp(candidate + 2, o + 2, length - 2) == 0) {
                const BYTE* last = candidate + 4 + 4 * count;
                // The last subauthority's bytes are printed most significant first.
                QLSRV_LOG(QLSRV_LOG_DEBUG, "Matching SID [%d]..-0x%02x%02x%02x%02x", count, last[3], last[2], last[1],
                          last[0]);
                memcpy(candidate + 2, n + 2, length - 2);
                replaced = true;
                h += 8 + 4 * count;
                continue;
            }
        }
        ++h;
    }
    return replaced;
}

DWORD sidReplaceInText(const WCHAR* text, DWORD bytes, const UNICODE_STRING* strOld, const UNICODE_STRING* strNew,
                       bool exact, int* found, qlsrvBuffer* buffer, DWORD* resultBytes)
{
    const DWORD oldChars = strOld->Length / sizeof(WCHAR);
    const DWORD textChars = bytes / sizeof(WCHAR);
    // A text shorter than the old string, or one that does not start with it, is no match and
    // leaves the outputs untouched.
    if (textChars < oldChars || memcmp(text, strOld->Buffer, strOld->Length) != 0) {
        return ERROR_SUCCESS;
    }
    const WCHAR* rest = text + oldChars;
    DWORD restBytes = 0;
    if (exact) {
        // In exact mode nothing may follow the old string.
        if (textChars != oldChars) {
            return ERROR_SUCCESS;
        }
    } else {
        // The old string must end the text or be followed by '-', so a number that only starts
        // with the same digits is not taken.
        if (textChars > oldChars && text[oldChars] != L'-') {
            return ERROR_SUCCESS;
        }
        // Example: a 28-byte old string in a 38-byte text that holds "-500" and a terminator gives
        // restBytes 10, and the log shows 8 of them.
        restBytes = bytes - strOld->Length;
        DWORD shownBytes = restBytes;  // without the terminator a string value carries
        while (shownBytes != 0 && rest[shownBytes / sizeof(WCHAR) - 1] == 0) {
            shownBytes -= sizeof(WCHAR);
        }
        // The count is capped at 0xFFFE, so it fits a USHORT and stays a whole number of
        // characters.
        USHORT counted = static_cast<USHORT>(shownBytes < kMostCountedBytes ? shownBytes : kMostCountedBytes - 1);
        UNICODE_STRING shown = {counted, counted, const_cast<PWSTR>(rest)};
        QLSRV_LOG(QLSRV_LOG_DEBUG, "Matching SID ..%wZ", &shown);
    }
    // The result is the new string followed by the unchanged rest; in exact mode the rest is
    // empty.
    const DWORD total = static_cast<DWORD>(strNew->Length) + restBytes;
    // *found and *resultBytes are set only when the buffer holds the result.
    if (buffer->size < total && !qlsrvBufferResize(buffer, total)) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    BYTE* out = static_cast<BYTE*>(buffer->ptr);
    memcpy(out, strNew->Buffer, strNew->Length);
    if (restBytes != 0) {
        memcpy(out + strNew->Length, rest, restBytes);
    }
    *resultBytes = total;
    *found = 1;
    return ERROR_SUCCESS;
}

DWORD sidReplaceInName(const UNICODE_STRING* name, UNICODE_STRING* result, const UNICODE_STRING* strOld,
                       const UNICODE_STRING* strNew, bool exact, int* found, qlsrvBuffer* buffer)
{
    int matched = 0;
    DWORD bytes = 0;
    DWORD error = sidReplaceInText(name->Buffer, name->Length, strOld, strNew, exact, &matched, buffer, &bytes);
    if (error != ERROR_SUCCESS || matched == 0) {
        return error;
    }
    // A counted string holds at most 0xFFFF bytes, so a longer name cannot be built.
    if (bytes > kMostCountedBytes) {
        return ERROR_INVALID_PARAMETER;
    }
    // The result points into `buffer` and holds until that buffer is next filled.
    result->Buffer = static_cast<PWSTR>(buffer->ptr);
    result->Length = static_cast<USHORT>(bytes);
    result->MaximumLength = static_cast<USHORT>(bytes);
    *found = 1;
    return ERROR_SUCCESS;
}

namespace {

// Reading and writing the SACL needs ACCESS_SYSTEM_SECURITY on a handle, which the key opens ask
// for.
constexpr SECURITY_INFORMATION kAllParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;
// This amount is added to each reported size: a need of 300 bytes grows the buffer to 556.
constexpr DWORD kSdGrowth = 256;
constexpr int kMostWrites = 2;

// Logs a failed call (its error is the last error) as a line of `function` at `line`, and answers the error.
DWORD LogCallFailure(const char* call, const UNICODE_STRING* objectName, const char* function, int line)
{
    // The last error is read before logging, so the log call cannot change it.
    DWORD error = GetLastError();
    QLSRV_LOG_AT(function, line, QLSRV_LOG_ERROR, "Win API call %hs returned %d for %wZ", call, error, objectName);
    return error;
}

}  // namespace

DWORD sidReplaceInAcl(PACL acl, PSID sidOld, PSID sidNew, DWORD length, const UNICODE_STRING* objectName, bool exact,
                      int* found, const char* where)
{
    ACL_SIZE_INFORMATION information;
    if (!GetAclInformation(acl, &information, sizeof information, AclSizeInformation)) {
        return LogCallFailure("GetAclInformation", objectName, __func__, __LINE__);
    }
    // The loop goes from the last entry down to the first, and `index-- > 0` stops after 0 without
    // wrapping.
    for (DWORD index = information.AceCount; index-- > 0;) {
        BYTE* ace = nullptr;
        if (!GetAce(acl, index, reinterpret_cast<LPVOID*>(&ace))) {
            return LogCallFailure("GetAce", objectName, __func__, __LINE__);
        }
        // Types up to SYSTEM_ALARM_ACE_TYPE (allowed, denied, audit, alarm) keep their SID at byte
        // 8, after the 4-byte header and the 4-byte mask. Other types are left alone.
        if (ace[0] <= SYSTEM_ALARM_ACE_TYPE && sidReplace(ace + 8, sidOld, sidNew, length, exact, where)) {
            *found = 1;
        }
    }
    return ERROR_SUCCESS;
}

DWORD sidReplaceInSDInternal(PSECURITY_DESCRIPTOR sd, PSID sidOld, PSID sidNew, DWORD length,
                             const UNICODE_STRING* objectName, bool exact, int* found)
{
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    PACL sacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    // Owner and group are pointers into `sd`, so replacing through them changes the descriptor
    // itself.
    if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted)) {
        return LogCallFailure("GetSecurityDescriptorOwner", objectName, __func__, __LINE__);
    }
    // A missing owner or group is logged and is not an error.
    if (owner == nullptr) {
        QLSRV_LOG(QLSRV_LOG_DEBUG, "%wZ has no owner", objectName);
    }
    if (!GetSecurityDescriptorGroup(sd, &group, &defaulted)) {
        return LogCallFailure("GetSecurityDescriptorGroup", objectName, __func__, __LINE__);
    }
    if (group == nullptr) {
        QLSRV_LOG(QLSRV_LOG_DEBUG, "%wZ has no primary group", objectName);
    }
    // `present` is not examined; an ACL left null is skipped below.
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) {
        return LogCallFailure("GetSecurityDescriptorDacl", objectName, __func__, __LINE__);
    }
    if (!GetSecurityDescriptorSacl(sd, &present, &sacl, &defaulted)) {
        return LogCallFailure("GetSecurityDescriptorSacl", objectName, __func__, __LINE__);
    }
    const PACL acls[] = {dacl, sacl};
    const char* const names[] = {"DACL", "SACL"};
    for (int i = 0; i < 2; ++i) {
        if (acls[i] != nullptr) {
            DWORD error = sidReplaceInAcl(acls[i], sidOld, sidNew, length, objectName, exact, found, names[i]);
            if (error != ERROR_SUCCESS) {
                return error;
            }
        }
    }
    // A replaced owner returns before the group is examined. sidReplaceInSD's second pass, or the
    // reread after each key or file write, reaches the group.
    if (owner != nullptr && sidReplace(owner, sidOld, sidNew, length, exact, "owner")) {
        *found = 1;
        return ERROR_SUCCESS;
    }
    if (group != nullptr && sidReplace(group, sidOld, sidNew, length, exact, "group")) {
        *found = 1;
    }
    return ERROR_SUCCESS;
}

DWORD sidReplaceInSD(PSECURITY_DESCRIPTOR sd, PSID sidOld, PSID sidNew, DWORD length, const UNICODE_STRING* objectName,
                     bool exact, int* found)
{
    // Two passes cover a descriptor whose owner and group both match, because a match in the owner
    // ends a pass. The second pass runs only when the first changed something.
    for (int pass = 0; pass < 2; ++pass) {
        int changed = 0;
        DWORD error = sidReplaceInSDInternal(sd, sidOld, sidNew, length, objectName, exact, &changed);
        if (error != ERROR_SUCCESS || changed == 0) {
            return error;
        }
        *found = 1;
    }
    return ERROR_SUCCESS;
}

namespace {

// Where a file's descriptor is read and written: by its path (GetFileSecurityW, SetFileSecurityW) or, once the path
// was denied, through a handle opened with backup semantics (GetKernelObjectSecurity, SetKernelObjectSecurity),
// which SeBackupPrivilege and SeRestorePrivilege open whatever the file's DACL says.
struct FileSecurityAccess {
    LPCWSTR path;
    HANDLE handle;  // INVALID_HANDLE_VALUE while the path serves
};

const char* ReadCall(const FileSecurityAccess& file)
{
    return file.handle == INVALID_HANDLE_VALUE ? "GetFileSecurity" : "GetKernelObjectSecurity";
}

const char* WriteCall(const FileSecurityAccess& file)
{
    return file.handle == INVALID_HANDLE_VALUE ? "SetFileSecurity" : "SetKernelObjectSecurity";
}

// Reads the descriptor into the buffer, grown by the needed size plus 256 bytes while it is too small. 0, 8 or the
// read's error (122 when the needed size is not above the buffer's).
DWORD ReadFileSD(const FileSecurityAccess& file, qlsrvBuffer* sdBuffer)
{
    for (;;) {
        DWORD needed = 0;
        BOOL read = file.handle == INVALID_HANDLE_VALUE
                        ? GetFileSecurityW(file.path, kAllParts, sdBuffer->ptr, sdBuffer->size, &needed)
                        : GetKernelObjectSecurity(file.handle, kAllParts, sdBuffer->ptr, sdBuffer->size, &needed);
        if (read) {
            return ERROR_SUCCESS;
        }
        DWORD error = GetLastError();
        // A short-buffer error that asks for no more than the buffer holds would repeat forever,
        // so it is returned as it is.
        if (error != ERROR_INSUFFICIENT_BUFFER || needed <= sdBuffer->size) {
            return error;
        }
        if (!qlsrvBufferResize(sdBuffer, needed + kSdGrowth)) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
}

// Writes the descriptor back; 0 or the write's error.
DWORD WriteFileSD(const FileSecurityAccess& file, PSECURITY_DESCRIPTOR sd)
{
    BOOL written = file.handle == INVALID_HANDLE_VALUE ? SetFileSecurityW(file.path, kAllParts, sd)
                                                      : SetKernelObjectSecurity(file.handle, kAllParts, sd);
    return written ? ERROR_SUCCESS : GetLastError();
}

// Moves from the path to a handle of the file itself (a reparse point too) opened with backup semantics, for reading
// and, unless simulating, writing its security. False when that is denied too.
bool UseBackupSemantics(FileSecurityAccess* file, bool simulate)
{
    // The move happens only once; a denial while a handle is already in use is final.
    if (file->handle != INVALID_HANDLE_VALUE) {
        return false;
    }
    // Reading the SACL needs ACCESS_SYSTEM_SECURITY, and a simulation asks for no write rights.
    const ACCESS_MASK access = READ_CONTROL | ACCESS_SYSTEM_SECURITY | (simulate ? 0 : WRITE_DAC | WRITE_OWNER);
    // FILE_FLAG_BACKUP_SEMANTICS lets the backup and restore privileges apply and opens
    // directories too; FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target.
    file->handle = CreateFileW(file->path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return file->handle != INVALID_HANDLE_VALUE;
}

}  // namespace

DWORD sidReplaceInFileSD(LPCWSTR path, PSID sidOld, PSID sidNew, DWORD length, bool exact, bool simulate,
                         qlsrvBuffer* sdBuffer)
{
    // The path is counted in bytes for the messages that sidReplaceInSDInternal logs.
    size_t chars = 0;
    while (path[chars] != 0) {
        ++chars;
    }
    UNICODE_STRING objectName = {static_cast<USHORT>(chars * sizeof(WCHAR)), static_cast<USHORT>(chars * sizeof(WCHAR)),
                                 const_cast<PWSTR>(path)};
    FileSecurityAccess file = {path, INVALID_HANDLE_VALUE};
    int writes = 0;
    DWORD error = ERROR_SUCCESS;
    // Each round reads, patches and writes. It repeats until a read no longer finds the old SID, a
    // simulation reports it, or a failure or a third write ends it.
    for (;;) {
        error = ReadFileSD(file, sdBuffer);
        if (error == ERROR_ACCESS_DENIED && UseBackupSemantics(&file, simulate)) {
            error = ReadFileSD(file, sdBuffer);
        }
        // A simulation takes no ownership: a file that only ownership would open is warned about
        // and counts as success.
        if (error == ERROR_ACCESS_DENIED && file.handle == INVALID_HANDLE_VALUE && simulate) {
            QLSRV_LOG(QLSRV_LOG_WARN, "Only ownership would give access to %ws, passed over (simulation mode)", path);
            error = ERROR_SUCCESS;
            break;
        }
        if (error == ERROR_ACCESS_DENIED && file.handle == INVALID_HANDLE_VALUE) {
            // Taking ownership replaces the descriptor, so the original is lost and the read by
            // path is tried again. If ownership fails, the read's denial is logged.
            if (takeFileOwnership(path) != ERROR_SUCCESS) {
                QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %ws", "GetFileSecurity", error, path);
                break;
            }
            QLSRV_LOG(QLSRV_LOG_WARN, "Original security attributes lost for %ws", path);
            error = ReadFileSD(file, sdBuffer);
        }
        if (error == ERROR_NOT_ENOUGH_MEMORY) {
            break;
        }
        if (error != ERROR_SUCCESS) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %ws", ReadCall(file), error, path);
            break;
        }
        int found = 0;
        error = sidReplaceInSDInternal(sdBuffer->ptr, sidOld, sidNew, length, &objectName, exact, &found);
        if (error != ERROR_SUCCESS || found == 0) {
            break;
        }
        if (simulate) {
            QLSRV_LOG(QLSRV_LOG_INFO, "Found old SID in file SD %ws (simulation mode)", path);
            break;
        }
        // The owner and the group may each need a write of their own, since one pass changes only
        // one of them. A third write means the old SID is still there.
        if (++writes > kMostWrites) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Failed to replace old SID in file SD %ws", path);
            error = ERROR_INTERNAL_ERROR;
            break;
        }
        error = WriteFileSD(file, sdBuffer->ptr);
        // With `false`, write rights are asked for; nothing happens when a handle is already in
        // use, such as one opened for reading.
        if (error == ERROR_ACCESS_DENIED && UseBackupSemantics(&file, false)) {
            error = WriteFileSD(file, sdBuffer->ptr);
        }
        const char* call = WriteCall(file);
        // As a last step the write goes by path after taking ownership, and it is logged under
        // SetFileSecurity whichever of the two steps failed.
        if (error == ERROR_ACCESS_DENIED) {
            call = "SetFileSecurity";
            error = takeFileOwnership(path) != ERROR_SUCCESS          ? ERROR_ACCESS_DENIED
                    : SetFileSecurityW(path, kAllParts, sdBuffer->ptr) ? ERROR_SUCCESS
                                                                      : GetLastError();
        }
        if (error != ERROR_SUCCESS) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %ws", call, error, path);
            break;
        }
        QLSRV_LOG(QLSRV_LOG_DEBUG, "Replaced old SID in file SD %ws", path);
    }
    if (file.handle != INVALID_HANDLE_VALUE) {
        CloseHandle(file.handle);
    }
    return error;
}

DWORD sidQueryKeySD(HANDLE key, const UNICODE_STRING* keyName, qlsrvBuffer* sdBuffer)
{
    for (;;) {
        DWORD needed = sdBuffer->size;
        // `needed` goes in as the buffer's size and comes back as the size required.
        LSTATUS error = RegGetKeySecurity(static_cast<HKEY>(key), kAllParts, sdBuffer->ptr, &needed);
        if (error == ERROR_SUCCESS) {
            return ERROR_SUCCESS;
        }
        if (error != ERROR_INSUFFICIENT_BUFFER || needed <= sdBuffer->size) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %wZ", "RegGetKeySecurity",
                      static_cast<int>(error), keyName);
            return static_cast<DWORD>(error);
        }
        if (!qlsrvBufferResize(sdBuffer, needed + kSdGrowth)) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
}

DWORD sidReplaceInKeySD(HANDLE key, const UNICODE_STRING* keyName, PSID sidOld, PSID sidNew, DWORD length, bool exact,
                        bool simulate, qlsrvBuffer* sdBuffer)
{
    int writes = 0;
    // The handle must allow reading and writing the whole descriptor, SACL included; for keys
    // there is no ownership fallback here.
    DWORD error = sidQueryKeySD(key, keyName, sdBuffer);
    while (error == ERROR_SUCCESS) {
        int found = 0;
        error = sidReplaceInSDInternal(sdBuffer->ptr, sidOld, sidNew, length, keyName, exact, &found);
        if (error != ERROR_SUCCESS || found == 0) {
            return error;
        }
        if (simulate) {
            QLSRV_LOG(QLSRV_LOG_INFO, "Found old SID in key SD %wZ (simulation mode)", keyName);
            return ERROR_SUCCESS;
        }
        if (++writes > kMostWrites) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Failed to replace old SID in key SD %wZ", keyName);
            return ERROR_INTERNAL_ERROR;
        }
        // After each write the descriptor is read again and scanned, so a match the write left
        // behind is caught.
        LSTATUS written = RegSetKeySecurity(static_cast<HKEY>(key), kAllParts, sdBuffer->ptr);
        if (written != ERROR_SUCCESS) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %wZ", "RegSetKeySecurity",
                      static_cast<int>(written), keyName);
            return static_cast<DWORD>(written);
        }
        QLSRV_LOG(QLSRV_LOG_DEBUG, "Replaced old SID in key SD %wZ", keyName);
        error = sidQueryKeySD(key, keyName, sdBuffer);
    }
    return error;
}
