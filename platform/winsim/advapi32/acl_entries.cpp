// Access control lists: building one from explicit entries, and reading its entries.
#include <aclapi.h>
#include <windows.h>

#include <string.h>

#include <vector>

#include "../store/failure_injection.h"

namespace {

struct Ace {
    BYTE type;
    BYTE flags;
    ACCESS_MASK mask;
    std::vector<BYTE> sid;
};

const BYTE* AceSid(const ACE_HEADER* header)
{
    return reinterpret_cast<const BYTE*>(header) + offsetof(ACCESS_ALLOWED_ACE, SidStart);
}

bool ReadAcl(const ACL* acl, std::vector<Ace>* aces)
{
    if (acl == nullptr) {
        return true;
    }
    const BYTE* at = reinterpret_cast<const BYTE*>(acl) + sizeof(ACL);
    const BYTE* end = reinterpret_cast<const BYTE*>(acl) + acl->AclSize;
    for (WORD i = 0; i < acl->AceCount; ++i) {
        const ACE_HEADER* header = reinterpret_cast<const ACE_HEADER*>(at);
        if (at + sizeof(ACE_HEADER) > end || header->AceSize < sizeof(ACCESS_ALLOWED_ACE) ||
            at + header->AceSize > end) {
            return false;
        }
        Ace ace;
        ace.type = header->AceType;
        ace.flags = header->AceFlags;
        memcpy(&ace.mask, at + offsetof(ACCESS_ALLOWED_ACE, Mask), sizeof ace.mask);
        const BYTE* sid = AceSid(header);
        ace.sid.assign(sid, at + header->AceSize);
        aces->push_back(ace);
        at += header->AceSize;
    }
    return true;
}

bool SameSid(const std::vector<BYTE>& aceSid, PSID sid)
{
    DWORD length = GetLengthSid(sid);
    return aceSid.size() >= length && memcmp(aceSid.data(), sid, length) == 0;
}

// Removes the explicit allow and deny entries of a trustee.
void RemoveTrustee(std::vector<Ace>* aces, PSID sid)
{
    std::vector<Ace> kept;
    for (Ace& ace : *aces) {
        if ((ace.flags & INHERITED_ACE) != 0 || !SameSid(ace.sid, sid)) {
            kept.push_back(ace);
        }
    }
    *aces = kept;
}

Ace MakeAce(BYTE type, DWORD inheritance, ACCESS_MASK mask, PSID sid)
{
    Ace ace;
    ace.type = type;
    ace.flags = static_cast<BYTE>(inheritance & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE |
                                                 NO_PROPAGATE_INHERIT_ACE | INHERIT_ONLY_ACE));
    ace.mask = mask;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    ace.sid.assign(bytes, bytes + GetLengthSid(sid));
    return ace;
}

// Writes the entries in canonical order: explicit denies, explicit allows, then inherited entries.
DWORD WriteAcl(const std::vector<Ace>& aces, PACL* NewAcl)
{
    std::vector<const Ace*> ordered;
    for (int pass = 0; pass < 3; ++pass) {
        for (const Ace& ace : aces) {
            bool inherited = (ace.flags & INHERITED_ACE) != 0;
            int wanted = inherited ? 2 : (ace.type == ACCESS_DENIED_ACE_TYPE ? 0 : 1);
            if (wanted == pass) {
                ordered.push_back(&ace);
            }
        }
    }
    size_t size = sizeof(ACL);
    for (const Ace* ace : ordered) {
        size += offsetof(ACCESS_ALLOWED_ACE, SidStart) + ace->sid.size();
    }
    if (size > 0xFFFF) {
        return ERROR_INVALID_ACL;
    }
    BYTE* block = static_cast<BYTE*>(LocalAlloc(LPTR, size));
    if (block == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    ACL* acl = reinterpret_cast<ACL*>(block);
    acl->AclRevision = ACL_REVISION;
    acl->AclSize = static_cast<WORD>(size);
    acl->AceCount = static_cast<WORD>(ordered.size());
    BYTE* at = block + sizeof(ACL);
    for (const Ace* ace : ordered) {
        ACE_HEADER header = {ace->type, ace->flags,
                             static_cast<WORD>(offsetof(ACCESS_ALLOWED_ACE, SidStart) + ace->sid.size())};
        memcpy(at, &header, sizeof header);
        memcpy(at + offsetof(ACCESS_ALLOWED_ACE, Mask), &ace->mask, sizeof ace->mask);
        memcpy(at + offsetof(ACCESS_ALLOWED_ACE, SidStart), ace->sid.data(), ace->sid.size());
        at += header.AceSize;
    }
    *NewAcl = acl;
    return ERROR_SUCCESS;
}

template <typename Entry>
DWORD SetEntries(ULONG count, Entry* entries, PACL OldAcl, PACL* NewAcl)
{
    if (NewAcl == nullptr || (count > 0 && entries == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<Ace> aces;
    if (!ReadAcl(OldAcl, &aces)) {
        return ERROR_INVALID_ACL;
    }
    for (ULONG i = 0; i < count; ++i) {
        const Entry& entry = entries[i];
        if (entry.Trustee.TrusteeForm != TRUSTEE_IS_SID) {
            return ERROR_NONE_MAPPED;
        }
        PSID sid = entry.Trustee.ptstrName;
        if (!IsValidSid(sid)) {
            return ERROR_INVALID_SID;
        }
        switch (entry.grfAccessMode) {
        case SET_ACCESS:
            RemoveTrustee(&aces, sid);
            aces.push_back(MakeAce(ACCESS_ALLOWED_ACE_TYPE, entry.grfInheritance, entry.grfAccessPermissions, sid));
            break;
        case GRANT_ACCESS:
            aces.push_back(MakeAce(ACCESS_ALLOWED_ACE_TYPE, entry.grfInheritance, entry.grfAccessPermissions, sid));
            break;
        case DENY_ACCESS:
            aces.push_back(MakeAce(ACCESS_DENIED_ACE_TYPE, entry.grfInheritance, entry.grfAccessPermissions, sid));
            break;
        case REVOKE_ACCESS:
            RemoveTrustee(&aces, sid);
            break;
        default:
            return ERROR_INVALID_PARAMETER;
        }
    }
    return WriteAcl(aces, NewAcl);
}

}  // namespace

extern "C" DWORD WINAPI SetEntriesInAclA(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_A pListOfExplicitEntries,
                                         PACL OldAcl, PACL* NewAcl)
{
    if (winsim::FailureInjected(__func__)) {
        return GetLastError();
    }
    return SetEntries(cCountOfExplicitEntries, pListOfExplicitEntries, OldAcl, NewAcl);
}

extern "C" DWORD WINAPI SetEntriesInAclW(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_W pListOfExplicitEntries,
                                         PACL OldAcl, PACL* NewAcl)
{
    if (winsim::FailureInjected(__func__)) {
        return GetLastError();
    }
    return SetEntries(cCountOfExplicitEntries, pListOfExplicitEntries, OldAcl, NewAcl);
}

extern "C" BOOL WINAPI GetAce(PACL pAcl, DWORD dwAceIndex, LPVOID* pAce)
{
    if (pAcl == nullptr || pAce == nullptr || dwAceIndex >= pAcl->AceCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    BYTE* at = reinterpret_cast<BYTE*>(pAcl) + sizeof(ACL);
    for (DWORD i = 0; i < dwAceIndex; ++i) {
        at += reinterpret_cast<ACE_HEADER*>(at)->AceSize;
    }
    *pAce = at;
    return TRUE;
}
