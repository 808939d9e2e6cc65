// The access check as Windows documents it:
//   1. generic rights in the request are mapped to specific ones;
//   2. privileges grant first, whatever the DACL says: an enabled SeSecurityPrivilege ACCESS_SYSTEM_SECURITY (asked
//      for without it: ERROR_PRIVILEGE_NOT_HELD), an enabled SeTakeOwnershipPrivilege WRITE_OWNER, and with backup
//      semantics an enabled SeBackupPrivilege the read rights (generic read and execute: for files READ_CONTROL,
//      FILE_GENERIC_READ and FILE_TRAVERSE) and SeRestorePrivilege the write rights (generic write, WRITE_DAC,
//      WRITE_OWNER and DELETE), both also ACCESS_SYSTEM_SECURITY;
//   3. no DACL grants everything, an empty DACL nothing;
//   4. the owner has READ_CONTROL and WRITE_DAC, unless the DACL holds entries for OWNER RIGHTS (S-1-3-4), which
//      then say what the owner gets;
//   5. the entries in their order, inherit-only ones skipped: an allow entry for the user or an enabled group
//      grants its rights not yet denied, a deny entry for the user, an enabled or a deny-only group denies its rights
//      not yet granted. Order alone decides between a deny and an allow.
// MAXIMUM_ALLOWED walks the whole DACL and grants what it allows (failing when that is nothing); otherwise every
// right asked for must be granted.
#include "access_check.h"

#include "privileges.h"
#include "security_records.h"
#include "sid_bytes.h"

namespace winsim {
namespace {

const std::vector<BYTE>& OwnerRightsSid()
{
    static const std::vector<BYTE> sid = SidBytes(3, {4});
    return sid;
}

// The rights the token's privileges grant before the DACL is read.
ACCESS_MASK PrivilegeGrants(const TokenContents& token, const GENERIC_MAPPING& mapping, DWORD options)
{
    ACCESS_MASK grants = 0;
    if (TokenPrivilegeEnabled(token, kSeSecurityPrivilege)) {
        grants |= ACCESS_SYSTEM_SECURITY;
    }
    if (TokenPrivilegeEnabled(token, kSeTakeOwnershipPrivilege)) {
        grants |= WRITE_OWNER;
    }
    if ((options & kAccessBackupSemantics) != 0) {
        if (TokenPrivilegeEnabled(token, kSeBackupPrivilege)) {
            grants |= mapping.GenericRead | mapping.GenericExecute | ACCESS_SYSTEM_SECURITY;
        }
        if (TokenPrivilegeEnabled(token, kSeRestorePrivilege)) {
            grants |= mapping.GenericWrite | WRITE_DAC | WRITE_OWNER | DELETE | ACCESS_SYSTEM_SECURITY;
        }
    }
    return grants;
}

bool Deny(DWORD error, ACCESS_MASK* granted)
{
    *granted = 0;
    SetLastError(error);
    return false;
}

}  // namespace

ACCESS_MASK MapGenericRights(ACCESS_MASK rights, const GENERIC_MAPPING& mapping)
{
    constexpr ACCESS_MASK kGeneric = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;
    ACCESS_MASK mapped = rights & ~kGeneric;
    if (rights & GENERIC_READ) {
        mapped |= mapping.GenericRead;
    }
    if (rights & GENERIC_WRITE) {
        mapped |= mapping.GenericWrite;
    }
    if (rights & GENERIC_EXECUTE) {
        mapped |= mapping.GenericExecute;
    }
    if (rights & GENERIC_ALL) {
        mapped |= mapping.GenericAll;
    }
    return mapped;
}

bool TokenHoldsSid(const TokenContents& token, const std::vector<BYTE>& sid, bool for_deny)
{
    if (SidLengthWithin(sid.data(), sid.size()) == 0) {
        return false;
    }
    if (TokenSidEnabled(token, sid.data())) {
        return true;
    }
    for (const TokenGroup& group : token.groups) {
        if (for_deny && (group.attributes & SE_GROUP_USE_FOR_DENY_ONLY) != 0 && SameSid(group.sid, sid)) {
            return true;
        }
    }
    return false;
}

bool AccessCheckDescriptor(const void* descriptor, const TokenContents& token, ACCESS_MASK desired,
                           const GENERIC_MAPPING& mapping, DWORD options, ACCESS_MASK* granted)
{
    ACCESS_MASK wanted = MapGenericRights(desired, mapping);
    bool maximum = (wanted & MAXIMUM_ALLOWED) != 0;
    wanted &= ~static_cast<ACCESS_MASK>(MAXIMUM_ALLOWED);
    // Privileged rights count when asked for; MAXIMUM_ALLOWED takes every one but ACCESS_SYSTEM_SECURITY.
    ACCESS_MASK reach = maximum ? ~static_cast<ACCESS_MASK>(ACCESS_SYSTEM_SECURITY) | wanted : wanted;
    ACCESS_MASK allowed = PrivilegeGrants(token, mapping, options) & reach;
    if ((wanted & ACCESS_SYSTEM_SECURITY) != 0 && (allowed & ACCESS_SYSTEM_SECURITY) == 0) {
        return Deny(ERROR_PRIVILEGE_NOT_HELD, granted);
    }
    DescriptorParts parts = {};
    if (descriptor != nullptr) {
        parts = PartsOf(descriptor);
    }
    if (descriptor == nullptr || (parts.control & SE_DACL_PRESENT) == 0 || parts.dacl == nullptr) {
        *granted = wanted | allowed | (maximum ? mapping.GenericAll : 0);
        if (*granted == 0) {
            return Deny(ERROR_ACCESS_DENIED, granted);
        }
        return true;
    }
    std::vector<AceRecord> aces;
    if (!ReadAcl(parts.dacl, &aces)) {
        return Deny(ERROR_ACCESS_DENIED, granted);
    }
    std::vector<BYTE> owner;
    if (DWORD length = SidLengthWithin(parts.owner, SIZE_MAX)) {
        const BYTE* start = static_cast<const BYTE*>(parts.owner);
        owner.assign(start, start + length);
    }
    bool is_owner = !owner.empty() && TokenHoldsSid(token, owner, false);
    bool owner_rights_entries = false;
    for (const AceRecord& ace : aces) {
        owner_rights_entries |= (ace.flags & INHERIT_ONLY_ACE) == 0 && SameSid(ace.sid, OwnerRightsSid());
    }
    if (is_owner && !owner_rights_entries) {
        allowed |= (READ_CONTROL | WRITE_DAC) & reach;
    }
    ACCESS_MASK denied = 0;
    for (const AceRecord& ace : aces) {
        if (!maximum && (wanted & ~allowed) == 0) {
            break;
        }
        if ((ace.flags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        bool for_deny = ace.type == ACCESS_DENIED_ACE_TYPE;
        if (!for_deny && ace.type != ACCESS_ALLOWED_ACE_TYPE) {
            continue;
        }
        bool applies = SameSid(ace.sid, OwnerRightsSid()) ? is_owner : TokenHoldsSid(token, ace.sid, for_deny);
        if (!applies) {
            continue;
        }
        if (for_deny) {
            denied |= ace.mask & ~allowed;
        } else {
            allowed |= ace.mask & ~denied;
        }
    }
    if ((wanted & ~allowed) != 0 || (maximum && allowed == 0) || (!maximum && wanted == 0)) {
        return Deny(ERROR_ACCESS_DENIED, granted);
    }
    *granted = maximum ? allowed : wanted;
    return true;
}

}  // namespace winsim
