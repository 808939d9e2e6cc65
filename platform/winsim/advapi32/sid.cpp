// Security identifiers: allocation, well-known SIDs, comparison and the "S-1-..." string form both ways.
#include <sddl.h>
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "core/failure_injection.h"
#include "core/text_conversion.h"
#include "kernel32/local_copy.h"
#include "sddl_names.h"
#include "sid_text.h"

namespace {

DWORD SidLength(BYTE subAuthorities)
{
    return static_cast<DWORD>(offsetof(SID, SubAuthority) + subAuthorities * sizeof(DWORD));
}

struct WellKnownSid {
    WELL_KNOWN_SID_TYPE type;
    BYTE authority;
    BYTE count;
    DWORD subAuthorities[2];
};

const WellKnownSid kWellKnownSids[] = {
    {WinNullSid, 0, 1, {SECURITY_NULL_RID}},
    {WinWorldSid, 1, 1, {SECURITY_WORLD_RID}},
    {WinLocalSid, 2, 1, {SECURITY_LOCAL_RID}},
    {WinCreatorOwnerSid, 3, 1, {SECURITY_CREATOR_OWNER_RID}},
    {WinCreatorGroupSid, 3, 1, {SECURITY_CREATOR_GROUP_RID}},
    {WinAuthenticatedUserSid, 5, 1, {SECURITY_AUTHENTICATED_USER_RID}},
    {WinLocalSystemSid, 5, 1, {SECURITY_LOCAL_SYSTEM_RID}},
    {WinLocalServiceSid, 5, 1, {SECURITY_LOCAL_SERVICE_RID}},
    {WinNetworkServiceSid, 5, 1, {SECURITY_NETWORK_SERVICE_RID}},
    {WinBuiltinDomainSid, 5, 1, {SECURITY_BUILTIN_DOMAIN_RID}},
    {WinBuiltinAdministratorsSid, 5, 2, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}},
    {WinBuiltinUsersSid, 5, 2, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}},
};

void FillSid(SID* sid, const SID_IDENTIFIER_AUTHORITY* authority, BYTE count, const DWORD* subAuthorities)
{
    sid->Revision = SID_REVISION;
    sid->SubAuthorityCount = count;
    sid->IdentifierAuthority = *authority;
    memcpy(sid->SubAuthority, subAuthorities, count * sizeof(DWORD));
}

// Parses the string form, or a two-letter SDDL alias ("BA"), into a LocalAlloc'ed SID.
BOOL SidFromString(const std::string& text, PSID* Sid)
{
    std::vector<BYTE> bytes;
    if (Sid == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!winsim::SidOfAlias(text, &bytes) && !winsim::SidFromText(text, &bytes)) {
        return FALSE;
    }
    *Sid = winsim::LocalCopy(bytes.data(), bytes.size());
    return *Sid != nullptr;
}

}  // namespace

extern "C" BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority,
                                                BYTE nSubAuthorityCount, DWORD nSubAuthority0, DWORD nSubAuthority1,
                                                DWORD nSubAuthority2, DWORD nSubAuthority3, DWORD nSubAuthority4,
                                                DWORD nSubAuthority5, DWORD nSubAuthority6, DWORD nSubAuthority7,
                                                PSID* pSid)
{
    if (pIdentifierAuthority == nullptr || pSid == nullptr || nSubAuthorityCount > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD subAuthorities[8] = {nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3,
                                     nSubAuthority4, nSubAuthority5, nSubAuthority6, nSubAuthority7};
    SID* sid = static_cast<SID*>(LocalAlloc(LPTR, SidLength(nSubAuthorityCount)));
    if (sid == nullptr) {
        return FALSE;
    }
    FillSid(sid, pIdentifierAuthority, nSubAuthorityCount, subAuthorities);
    // A failure can be injected for one SID, named by its string form.
    std::string text;
    if (winsim::SidToText(sid, &text) && winsim::FailureInjected("AllocateAndInitializeSid", text)) {
        LocalFree(sid);
        return FALSE;
    }
    *pSid = sid;
    return TRUE;
}

extern "C" PVOID WINAPI FreeSid(PSID pSid)
{
    LocalFree(pSid);
    return nullptr;
}

extern "C" BOOL WINAPI CreateWellKnownSid(WELL_KNOWN_SID_TYPE WellKnownSidType, PSID, PSID pSid, DWORD* cbSid)
{
    if (winsim::FailureInjected("CreateWellKnownSid")) {
        return FALSE;
    }
    for (const WellKnownSid& known : kWellKnownSids) {
        if (known.type != WellKnownSidType) {
            continue;
        }
        DWORD needed = SidLength(known.count);
        if (cbSid == nullptr || *cbSid < needed || pSid == nullptr) {
            if (cbSid != nullptr) {
                *cbSid = needed;
            }
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        SID_IDENTIFIER_AUTHORITY authority = {{0, 0, 0, 0, 0, known.authority}};
        FillSid(static_cast<SID*>(pSid), &authority, known.count, known.subAuthorities);
        *cbSid = needed;
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

extern "C" BOOL WINAPI IsValidSid(PSID pSid)
{
    const SID* sid = static_cast<const SID*>(pSid);
    return sid != nullptr && sid->Revision == SID_REVISION && sid->SubAuthorityCount <= SID_MAX_SUB_AUTHORITIES;
}

extern "C" DWORD WINAPI GetLengthSid(PSID pSid)
{
    return SidLength(static_cast<const SID*>(pSid)->SubAuthorityCount);
}

extern "C" BOOL WINAPI EqualSid(PSID pSid1, PSID pSid2)
{
    if (!IsValidSid(pSid1) || !IsValidSid(pSid2)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetLengthSid(pSid1);
    return length == GetLengthSid(pSid2) && memcmp(pSid1, pSid2, length) == 0;
}

extern "C" BOOL WINAPI CopySid(DWORD nDestinationSidLength, PSID pDestinationSid, PSID pSourceSid)
{
    if (!IsValidSid(pSourceSid)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    DWORD length = GetLengthSid(pSourceSid);
    if (nDestinationSidLength < length) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(pDestinationSid, pSourceSid, length);
    return TRUE;
}

extern "C" BOOL WINAPI ConvertSidToStringSidA(PSID Sid, LPSTR* StringSid)
{
    std::string text;
    if (StringSid == nullptr || !winsim::SidToText(Sid, &text)) {
        return FALSE;
    }
    *StringSid = winsim::LocalCopyString(text);
    return *StringSid != nullptr;
}

extern "C" BOOL WINAPI ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid)
{
    std::string text;
    if (StringSid == nullptr || !winsim::SidToText(Sid, &text)) {
        return FALSE;
    }
    *StringSid = winsim::LocalCopyString(winsim::WideFromUtf8(text));
    return *StringSid != nullptr;
}

extern "C" BOOL WINAPI ConvertStringSidToSidA(LPCSTR StringSid, PSID* Sid)
{
    if (StringSid == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SidFromString(StringSid, Sid);
}

extern "C" BOOL WINAPI ConvertStringSidToSidW(LPCWSTR StringSid, PSID* Sid)
{
    if (StringSid == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SidFromString(winsim::Utf8FromWide(StringSid), Sid);
}
