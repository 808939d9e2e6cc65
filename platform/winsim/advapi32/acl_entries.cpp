// Access control lists built from explicit entries (SetEntriesInAcl).
#include <aclapi.h>
#include <windows.h>

#include <string.h>

#include <vector>

#include "core/failure_injection.h"
#include "kernel32/local_copy.h"
#include "ntdll/security_records.h"

namespace {

using winsim::AceRecord;

// Compares only the first GetLengthSid(sid) bytes of the stored SID. The size check keeps memcmp
// inside the vector when the stored bytes are shorter than the SID.
bool SameSid(const std::vector<BYTE>& aceSid, PSID sid)
{
    DWORD length = GetLengthSid(sid);
    return aceSid.size() >= length && memcmp(aceSid.data(), sid, length) == 0;
}

// Removes the explicit allow and deny entries of a trustee.
void RemoveTrustee(std::vector<AceRecord>* aces, PSID sid)
{
    // Rebuilds the list rather than erasing in place. Inherited entries for the same SID survive,
    // so SET_ACCESS and REVOKE_ACCESS touch only the trustee's explicit entries of any type.
    std::vector<AceRecord> kept;
    for (AceRecord& ace : *aces) {
        if ((ace.flags & INHERITED_ACE) != 0 || !SameSid(ace.sid, sid)) {
            kept.push_back(ace);
        }
    }
    *aces = kept;
}

// Keeps only the four inheritance bits of grfInheritance, so an INHERITED_ACE bit passed in is
// dropped and the new entry always counts as explicit in RemoveTrustee and WriteAcl.
AceRecord MakeAce(BYTE type, DWORD inheritance, ACCESS_MASK mask, PSID sid)
{
    AceRecord ace;
    ace.type = type;
    ace.flags = static_cast<BYTE>(inheritance & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE |
                                                 NO_PROPAGATE_INHERIT_ACE | INHERIT_ONLY_ACE));
    ace.mask = mask;
    const BYTE* bytes = static_cast<const BYTE*>(sid);
    ace.sid.assign(bytes, bytes + GetLengthSid(sid));
    return ace;
}

// Writes the entries in canonical order: explicit denies, explicit allows, then inherited entries.
DWORD WriteAcl(const std::vector<AceRecord>& aces, PACL* NewAcl)
{
    std::vector<AceRecord> ordered;
    // Each pass takes the entries whose rank equals the pass number, so entries keep their input
    // order within a group. For example, [allow A, inherited X, deny B] becomes [deny B, allow A,
    // inherited X]. Any explicit type other than a deny ranks with the allows.
    for (int pass = 0; pass < 3; ++pass) {
        for (const AceRecord& ace : aces) {
            bool inherited = (ace.flags & INHERITED_ACE) != 0;
            int wanted = inherited ? 2 : (ace.type == ACCESS_DENIED_ACE_TYPE ? 0 : 1);
            if (wanted == pass) {
                ordered.push_back(ace);
            }
        }
    }
    std::vector<BYTE> bytes = winsim::AclBytes(ordered);
    // The ACL header stores its size in a WORD, so anything over 65535 bytes cannot be expressed.
    if (bytes.size() > 0xFFFF) {
        return ERROR_INVALID_ACL;
    }
    *NewAcl = static_cast<PACL>(winsim::LocalCopy(bytes.data(), bytes.size()));
    return *NewAcl != nullptr ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

template <typename Entry>
DWORD SetEntries(ULONG count, Entry* entries, PACL OldAcl, PACL* NewAcl)
{
    // Entries may be null only when count is zero; then the result is OldAcl's entries put in
    // canonical order, or an empty ACL if OldAcl is null too.
    if (NewAcl == nullptr || (count > 0 && entries == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<AceRecord> aces;
    if (OldAcl != nullptr && !winsim::ReadAcl(OldAcl, &aces)) {
        return ERROR_INVALID_ACL;
    }
    // Entries apply in array order. The first bad entry returns at once, before WriteAcl, so
    // *NewAcl is left unwritten.
    for (ULONG i = 0; i < count; ++i) {
        const Entry& entry = entries[i];
        // Trustees are not looked up by name, so any form other than a SID pointer fails with
        // ERROR_NONE_MAPPED.
        if (entry.Trustee.TrusteeForm != TRUSTEE_IS_SID) {
            return ERROR_NONE_MAPPED;
        }
        PSID sid = entry.Trustee.ptstrName;
        if (!IsValidSid(sid)) {
            return ERROR_INVALID_SID;
        }
        switch (entry.grfAccessMode) {
        // SET_ACCESS first drops the trustee's explicit denies as well as its allows. GRANT_ACCESS
        // only appends, so duplicates and existing denies remain.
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
        // Revoking ignores the permission and inheritance fields of the entry.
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
    // When a failure is injected, the thread's last error becomes the return value, because this
    // API reports errors by its result rather than through a BOOL.
    if (winsim::FailureInjected(__func__)) {
        return GetLastError();
    }
    // The A and W forms share one template, since only the SID in Trustee.ptstrName is read and
    // never any trustee string.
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
