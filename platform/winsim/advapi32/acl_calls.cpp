// Access control lists in the caller's memory: made empty, checked, measured, added to and read entry by entry.
#include <windows.h>

#include <string.h>

#include "core/failure_injection.h"
#include "ntdll/security_records.h"

namespace {

// Sets the thread's last error and returns FALSE, so callers can return its result directly.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The bytes the header and entries of a valid ACL take.
DWORD BytesInUse(const ACL* acl)
{
    const BYTE* start = reinterpret_cast<const BYTE*>(acl);
    DWORD used = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        ACE_HEADER header;
        memcpy(&header, start + used, sizeof header);
        used += header.AceSize;
    }
    return used;
}

bool ValidAcl(const ACL* acl)
{
    // The whole list is parsed by ReadAcl, and the parsed entries are thrown away; only success
    // counts.
    std::vector<winsim::AceRecord> aces;
    return acl != nullptr && winsim::ReadAcl(acl, &aces);
}

// Appends an entry of the basic layout at the end of the entries in use.
BOOL AddAce(PACL pAcl, DWORD dwAceRevision, BYTE type, DWORD AceFlags, DWORD AccessMask, PSID pSid)
{
    // Checks run in a fixed order: the list, then the revision, the inherit flags, the SID and the
    // space. The first one that fails sets the last error.
    if (!ValidAcl(pAcl)) {
        return Fail(ERROR_INVALID_ACL);
    }
    if (dwAceRevision < ACL_REVISION || dwAceRevision > ACL_REVISION_DS) {
        return Fail(ERROR_REVISION_MISMATCH);
    }
    if ((AceFlags & ~static_cast<DWORD>(VALID_INHERIT_FLAGS)) != 0) {
        return Fail(ERROR_INVALID_FLAGS);
    }
    DWORD sid_length = winsim::SidLengthWithin(pSid, SECURITY_MAX_SID_SIZE);
    if (sid_length == 0) {
        return Fail(ERROR_INVALID_SID);
    }
    DWORD used = BytesInUse(pAcl);
    // The entry takes the ACE header and mask before SidStart, then the SID bytes. A SID with one
    // sub-authority is 12 bytes, which makes a 20-byte entry.
    DWORD size = offsetof(ACCESS_ALLOWED_ACE, SidStart) + sid_length;
    // The entry must fit between the bytes in use and AclSize; the list is never grown.
    if (used + size > pAcl->AclSize) {
        return Fail(ERROR_ALLOTTED_SPACE_EXCEEDED);
    }
    BYTE* at = reinterpret_cast<BYTE*>(pAcl) + used;
    ACE_HEADER header = {type, static_cast<BYTE>(AceFlags), static_cast<WORD>(size)};
    memcpy(at, &header, sizeof header);
    memcpy(at + offsetof(ACCESS_ALLOWED_ACE, Mask), &AccessMask, sizeof AccessMask);
    memcpy(at + offsetof(ACCESS_ALLOWED_ACE, SidStart), pSid, sid_length);
    pAcl->AceCount++;
    // The list's revision is raised to the entry's revision when that is higher, and never
    // lowered.
    if (pAcl->AclRevision < dwAceRevision) {
        pAcl->AclRevision = static_cast<BYTE>(dwAceRevision);
    }
    return TRUE;
}

}  // namespace

extern "C" BOOL WINAPI InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision)
{
    // AclSize is a WORD, so lengths above 0xFFFF are refused before the smaller-than-header check.
    if (dwAclRevision < ACL_REVISION || dwAclRevision > ACL_REVISION_DS || nAclLength > 0xFFFF) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (nAclLength < sizeof(ACL)) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // The stored size is rounded down to a multiple of 4, so 0x3F becomes 0x3C; the entry count
    // starts at 0.
    ACL header = {static_cast<BYTE>(dwAclRevision), 0, static_cast<WORD>(nAclLength & ~3u), 0, 0};
    memcpy(pAcl, &header, sizeof header);
    return TRUE;
}

extern "C" BOOL WINAPI IsValidAcl(PACL pAcl)
{
    return ValidAcl(pAcl) ? TRUE : Fail(ERROR_INVALID_ACL);
}

extern "C" BOOL WINAPI GetAclInformation(PACL pAcl, LPVOID pAclInformation, DWORD nAclInformationLength,
                                         ACL_INFORMATION_CLASS dwAclInformationClass)
{
    if (winsim::FailureInjected("GetAclInformation")) {
        return FALSE;
    }
    if (!ValidAcl(pAcl)) {
        return Fail(ERROR_INVALID_ACL);
    }
    if (dwAclInformationClass == AclRevisionInformation) {
        if (nAclInformationLength < sizeof(ACL_REVISION_INFORMATION)) {
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        ACL_REVISION_INFORMATION information = {pAcl->AclRevision};
        memcpy(pAclInformation, &information, sizeof information);
        return TRUE;
    }
    if (dwAclInformationClass == AclSizeInformation) {
        if (nAclInformationLength < sizeof(ACL_SIZE_INFORMATION)) {
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        DWORD used = BytesInUse(pAcl);
        // Free bytes are AclSize minus the bytes in use.
        ACL_SIZE_INFORMATION information = {pAcl->AceCount, used, pAcl->AclSize - used};
        memcpy(pAclInformation, &information, sizeof information);
        return TRUE;
    }
    // Any other information class gives ERROR_INVALID_PARAMETER.
    return Fail(ERROR_INVALID_PARAMETER);
}

extern "C" BOOL WINAPI AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid)
{
    return AddAce(pAcl, dwAceRevision, ACCESS_ALLOWED_ACE_TYPE, 0, AccessMask, pSid);
}

extern "C" BOOL WINAPI AddAccessAllowedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask,
                                             PSID pSid)
{
    return AddAce(pAcl, dwAceRevision, ACCESS_ALLOWED_ACE_TYPE, AceFlags, AccessMask, pSid);
}

extern "C" BOOL WINAPI AddAccessDeniedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid)
{
    return AddAce(pAcl, dwAceRevision, ACCESS_DENIED_ACE_TYPE, 0, AccessMask, pSid);
}

extern "C" BOOL WINAPI AddAccessDeniedAceEx(PACL pAcl, DWORD dwAceRevision, DWORD AceFlags, DWORD AccessMask,
                                            PSID pSid)
{
    return AddAce(pAcl, dwAceRevision, ACCESS_DENIED_ACE_TYPE, AceFlags, AccessMask, pSid);
}

extern "C" BOOL WINAPI GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce)
{
    if (winsim::FailureInjected("GetAce")) {
        return FALSE;
    }
    // The index is bounded only by AceCount.
    if (pAcl == nullptr || pAce == nullptr || dwAceIndex >= pAcl->AceCount) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    BYTE* at = reinterpret_cast<BYTE*>(pAcl) + sizeof(ACL);
    // Steps over dwAceIndex entries by their AceSize, starting just past the ACL header.
    for (DWORD i = 0; i < dwAceIndex; ++i) {
        at += reinterpret_cast<ACE_HEADER*>(at)->AceSize;
    }
    *pAce = at;
    return TRUE;
}
