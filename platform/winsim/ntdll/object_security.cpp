#include "object_security.h"

#include "access_check.h"
#include "privileges.h"
#include "sid_bytes.h"

namespace winsim {
namespace {

constexpr BYTE kInheritFlags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
constexpr BYTE kAuditFlags = SUCCESSFUL_ACCESS_ACE_FLAG | FAILED_ACCESS_ACE_FLAG;
constexpr ACCESS_MASK kGenericRights = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL;

// The control bits and the part of one ACL, so that the DACL and the SACL share the code.
struct AclKind {
    WORD present;
    WORD defaulted;
    WORD protected_bit;
    WORD auto_inherited;
    WORD request;  // asks for automatic inheritance; never kept
    WORD all;      // every control bit of this ACL
    std::vector<BYTE> SecurityDescriptorRecord::*acl;
};

const AclKind kDacl = {SE_DACL_PRESENT, SE_DACL_DEFAULTED, SE_DACL_PROTECTED, SE_DACL_AUTO_INHERITED,
                       SE_DACL_AUTO_INHERIT_REQ,
                       SE_DACL_PRESENT | SE_DACL_DEFAULTED | SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED |
                           SE_DACL_AUTO_INHERIT_REQ,
                       &SecurityDescriptorRecord::dacl};
const AclKind kSacl = {SE_SACL_PRESENT, SE_SACL_DEFAULTED, SE_SACL_PROTECTED, SE_SACL_AUTO_INHERITED,
                       SE_SACL_AUTO_INHERIT_REQ,
                       SE_SACL_PRESENT | SE_SACL_DEFAULTED | SE_SACL_PROTECTED | SE_SACL_AUTO_INHERITED |
                           SE_SACL_AUTO_INHERIT_REQ,
                       &SecurityDescriptorRecord::sacl};

const std::vector<BYTE>& CreatorOwnerSid()
{
    static const std::vector<BYTE> sid = SidBytes(3, {0});
    return sid;
}

const std::vector<BYTE>& CreatorGroupSid()
{
    static const std::vector<BYTE> sid = SidBytes(3, {1});
    return sid;
}

// Whether an entry names generic rights or a creator SID, which an effective copy replaces.
bool IsGeneric(const AceRecord& ace)
{
    return IsBasicAceType(ace.type) && ((ace.mask & kGenericRights) != 0 || SameSid(ace.sid, CreatorOwnerSid()) ||
                                        SameSid(ace.sid, CreatorGroupSid()));
}

// The entry as it takes effect on the object: generic rights mapped, creator SIDs replaced.
AceRecord Effective(const AceRecord& ace, BYTE flags, const std::vector<BYTE>& owner, const std::vector<BYTE>& group,
                    const GENERIC_MAPPING& mapping)
{
    AceRecord effective = ace;
    effective.flags = flags;
    if (!IsBasicAceType(ace.type)) {
        return effective;
    }
    effective.mask = MapGenericRights(ace.mask, mapping);
    if (SameSid(ace.sid, CreatorOwnerSid()) && !owner.empty()) {
        effective.sid = owner;
    } else if (SameSid(ace.sid, CreatorGroupSid()) && !group.empty()) {
        effective.sid = group;
    }
    return effective;
}

AceRecord WithFlags(const AceRecord& ace, BYTE flags)
{
    AceRecord copy = ace;
    copy.flags = flags;
    return copy;
}

// The entries of an explicitly given ACL as the object keeps them: effective entries that name generic rights or
// a creator SID are made effective, and split when they are also passed on. True when an entry changed.
bool AssignExplicit(const std::vector<AceRecord>& given, bool container, bool drop_inherited,
                    const std::vector<BYTE>& owner, const std::vector<BYTE>& group, const GENERIC_MAPPING& mapping,
                    std::vector<AceRecord>* assigned)
{
    bool changed = false;
    for (const AceRecord& ace : given) {
        if (drop_inherited && (ace.flags & INHERITED_ACE) != 0) {
            changed = true;
            continue;
        }
        if ((ace.flags & INHERIT_ONLY_ACE) != 0 || !IsGeneric(ace)) {
            assigned->push_back(ace);
            continue;
        }
        changed = true;
        bool passed_on = container && (ace.flags & kInheritFlags) != 0 && (ace.flags & NO_PROPAGATE_INHERIT_ACE) == 0;
        if (passed_on) {
            assigned->push_back(Effective(ace, ace.flags & ~(kInheritFlags | NO_PROPAGATE_INHERIT_ACE), owner, group,
                                          mapping));
            assigned->push_back(WithFlags(ace, ace.flags | INHERIT_ONLY_ACE));
        } else {
            assigned->push_back(Effective(ace, ace.flags, owner, group, mapping));
        }
    }
    return changed;
}

BYTE AclRevision(const std::vector<BYTE>& acl)
{
    return acl.empty() ? ACL_REVISION : reinterpret_cast<const ACL*>(acl.data())->AclRevision;
}

bool Entries(const SecurityDescriptorRecord& record, const AclKind& kind, std::vector<AceRecord>* aces)
{
    aces->clear();
    const std::vector<BYTE>& acl = record.*kind.acl;
    return (record.control & kind.present) != 0 && !acl.empty() &&
           ReadAcl(reinterpret_cast<const ACL*>(acl.data()), aces);
}

// What a child inherits from the parent's ACL of this kind, and whether that parent ACL is auto-inherited.
std::vector<AceRecord> FromParent(const SecurityDescriptorRecord* parent, const AclKind& kind, bool container,
                                  const std::vector<BYTE>& owner, const std::vector<BYTE>& group,
                                  const GENERIC_MAPPING& mapping, bool* auto_inherited)
{
    std::vector<AceRecord> aces;
    *auto_inherited = false;
    if (parent == nullptr || !Entries(*parent, kind, &aces)) {
        return {};
    }
    *auto_inherited = (parent->control & kind.auto_inherited) != 0;
    return InheritedEntries(aces, container, owner, group, mapping);
}

void NewAcl(const AclKind& kind, const SecurityDescriptorRecord* parent, const SecurityDescriptorRecord* creator,
            const std::vector<BYTE>* default_acl, bool container, const GENERIC_MAPPING& mapping,
            SecurityDescriptorRecord* result)
{
    bool parent_auto = false;
    std::vector<AceRecord> inherited = FromParent(parent, kind, container, result->owner, result->group, mapping,
                                                  &parent_auto);
    std::vector<AceRecord> entries;
    if (creator != nullptr && (creator->control & kind.present) != 0) {
        result->control |= creator->control & (kind.present | kind.defaulted | kind.protected_bit);
        const std::vector<BYTE>& given = creator->*kind.acl;
        if (given.empty()) {
            return;  // a null ACL stays null
        }
        std::vector<AceRecord> explicit_entries;
        ReadAcl(reinterpret_cast<const ACL*>(given.data()), &explicit_entries);
        AssignExplicit(explicit_entries, container, true, result->owner, result->group, mapping, &entries);
        if ((creator->control & kind.protected_bit) == 0) {
            entries.insert(entries.end(), inherited.begin(), inherited.end());
            result->control |= parent_auto ? kind.auto_inherited : 0;
        }
        result->*kind.acl = AclBytes(entries, AclRevision(given));
        return;
    }
    if (!inherited.empty()) {
        result->control |= kind.present | (parent_auto ? kind.auto_inherited : 0);
        result->*kind.acl = AclBytes(inherited);
        return;
    }
    if (default_acl != nullptr && !default_acl->empty()) {
        std::vector<AceRecord> defaults;
        ReadAcl(reinterpret_cast<const ACL*>(default_acl->data()), &defaults);
        AssignExplicit(defaults, container, false, result->owner, result->group, mapping, &entries);
        result->control |= kind.present | kind.defaulted;
        result->*kind.acl = AclBytes(entries, AclRevision(*default_acl));
    }
}

bool IsInherited(const AceRecord& ace)
{
    return (ace.flags & INHERITED_ACE) != 0;
}

void SetAcl(const AclKind& kind, const SecurityDescriptorRecord& given, bool container, const GENERIC_MAPPING& mapping,
            SecurityDescriptorRecord* object)
{
    std::vector<AceRecord> current;
    bool has_current = Entries(*object, kind, &current);
    bool was_protected = (object->control & kind.protected_bit) != 0;
    bool request = (given.control & kind.request) != 0;
    bool given_protected = (given.control & kind.protected_bit) != 0;
    object->control = static_cast<WORD>((object->control & ~kind.all) | (given.control & kind.all & ~kind.request));
    object->*kind.acl = given.*kind.acl;
    std::vector<AceRecord> entries;
    if (!Entries(given, kind, &entries)) {
        return;  // absent, or null: as given
    }
    bool changed = false;
    if (request) {
        object->control |= kind.auto_inherited;
        for (AceRecord& ace : entries) {
            if (given_protected && IsInherited(ace)) {
                ace.flags &= static_cast<BYTE>(~INHERITED_ACE);
                changed = true;
            }
        }
    }
    bool keeps_inherited = request && !given_protected && !was_protected;
    std::vector<AceRecord> assigned;
    changed = AssignExplicit(entries, container, keeps_inherited, object->owner, object->group, mapping, &assigned) ||
              changed;
    for (size_t i = 0; keeps_inherited && has_current && i < current.size(); ++i) {
        if (IsInherited(current[i])) {
            assigned.push_back(current[i]);
            changed = true;
        }
    }
    if (changed) {
        object->*kind.acl = AclBytes(assigned, AclRevision(given.*kind.acl));
    }
}

void ReinheritAcl(const AclKind& kind, const SecurityDescriptorRecord& parent, bool container,
                  const GENERIC_MAPPING& mapping, SecurityDescriptorRecord* object)
{
    std::vector<AceRecord> entries;
    bool has_entries = Entries(*object, kind, &entries);
    if ((object->control & kind.protected_bit) != 0) {
        object->control |= (object->control & kind.present) != 0 ? kind.auto_inherited : 0;
        return;
    }
    std::vector<AceRecord> kept;
    for (const AceRecord& ace : entries) {
        if (!IsInherited(ace)) {
            kept.push_back(ace);
        }
    }
    bool parent_auto = false;
    std::vector<AceRecord> inherited = FromParent(&parent, kind, container, object->owner, object->group, mapping,
                                                  &parent_auto);
    if (!has_entries && inherited.empty()) {
        return;  // no ACL, or a null one, stays so while nothing is inherited
    }
    kept.insert(kept.end(), inherited.begin(), inherited.end());
    object->control |= kind.present | kind.auto_inherited;
    object->*kind.acl = AclBytes(kept, AclRevision(object->*kind.acl));
}

}  // namespace

std::vector<AceRecord> InheritedEntries(const std::vector<AceRecord>& parent, bool container,
                                        const std::vector<BYTE>& owner, const std::vector<BYTE>& group,
                                        const GENERIC_MAPPING& mapping)
{
    std::vector<AceRecord> inherited;
    for (const AceRecord& ace : parent) {
        BYTE passed = ace.flags & kInheritFlags;
        BYTE kept = static_cast<BYTE>((ace.flags & kAuditFlags) | INHERITED_ACE);
        bool no_propagate = (ace.flags & NO_PROPAGATE_INHERIT_ACE) != 0;
        if (!container) {
            if ((ace.flags & OBJECT_INHERIT_ACE) != 0) {
                inherited.push_back(Effective(ace, kept, owner, group, mapping));
            }
        } else if ((ace.flags & CONTAINER_INHERIT_ACE) != 0) {
            if (no_propagate) {
                inherited.push_back(Effective(ace, kept, owner, group, mapping));
            } else if (IsGeneric(ace)) {
                inherited.push_back(Effective(ace, kept, owner, group, mapping));
                inherited.push_back(WithFlags(ace, kept | passed | INHERIT_ONLY_ACE));
            } else {
                inherited.push_back(WithFlags(ace, kept | passed));
            }
        } else if ((ace.flags & OBJECT_INHERIT_ACE) != 0 && !no_propagate) {
            inherited.push_back(WithFlags(ace, kept | OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE));
        }
    }
    return inherited;
}

SecurityDescriptorRecord DescriptorPassedDown(const SecurityDescriptorRecord& parent, bool container,
                                              const std::vector<BYTE>& fallback_dacl, const GENERIC_MAPPING& mapping)
{
    TokenContents creator;
    creator.user = parent.owner;
    creator.owner = parent.owner;
    creator.primary_group = parent.group;
    creator.default_dacl = fallback_dacl;
    return NewObjectDescriptor(&parent, nullptr, container, creator, mapping);
}

SecurityDescriptorRecord NewObjectDescriptor(const SecurityDescriptorRecord* parent,
                                             const SecurityDescriptorRecord* creator, bool container,
                                             const TokenContents& token, const GENERIC_MAPPING& mapping)
{
    SecurityDescriptorRecord result;
    if (creator != nullptr && !creator->owner.empty()) {
        result.owner = creator->owner;
        result.control |= creator->control & SE_OWNER_DEFAULTED;
    } else {
        result.owner = token.owner.empty() ? token.user : token.owner;
    }
    if (creator != nullptr && !creator->group.empty()) {
        result.group = creator->group;
        result.control |= creator->control & SE_GROUP_DEFAULTED;
    } else {
        result.group = token.primary_group;
    }
    NewAcl(kDacl, parent, creator, &token.default_dacl, container, mapping, &result);
    NewAcl(kSacl, parent, creator, nullptr, container, mapping, &result);
    return result;
}

SecurityDescriptorRecord QueryParts(const SecurityDescriptorRecord& object, SECURITY_INFORMATION information)
{
    SecurityDescriptorRecord parts;
    if (information & OWNER_SECURITY_INFORMATION) {
        parts.owner = object.owner;
        parts.control |= object.control & SE_OWNER_DEFAULTED;
    }
    if (information & GROUP_SECURITY_INFORMATION) {
        parts.group = object.group;
        parts.control |= object.control & SE_GROUP_DEFAULTED;
    }
    for (const AclKind* kind : {&kDacl, &kSacl}) {
        SECURITY_INFORMATION wanted = kind == &kDacl ? DACL_SECURITY_INFORMATION : SACL_SECURITY_INFORMATION;
        if (information & wanted) {
            parts.*kind->acl = object.*kind->acl;
            parts.control |= object.control & kind->all;
        }
    }
    return parts;
}

ACCESS_MASK AccessToQuery(SECURITY_INFORMATION information)
{
    ACCESS_MASK access = 0;
    if (information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                       LABEL_SECURITY_INFORMATION)) {
        access |= READ_CONTROL;
    }
    if (information & SACL_SECURITY_INFORMATION) {
        access |= ACCESS_SYSTEM_SECURITY;
    }
    return access;
}

ACCESS_MASK AccessToSet(SECURITY_INFORMATION information)
{
    ACCESS_MASK access = 0;
    if (information & (OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | LABEL_SECURITY_INFORMATION)) {
        access |= WRITE_OWNER;
    }
    if (information & DACL_SECURITY_INFORMATION) {
        access |= WRITE_DAC;
    }
    if (information & SACL_SECURITY_INFORMATION) {
        access |= ACCESS_SYSTEM_SECURITY;
    }
    return access;
}

bool TokenMayOwn(const TokenContents& token, const std::vector<BYTE>& owner)
{
    if (SameSid(token.user, owner) || TokenPrivilegeEnabled(token, kSeRestorePrivilege)) {
        return true;
    }
    for (const TokenGroup& group : token.groups) {
        if ((group.attributes & SE_GROUP_OWNER) != 0 && SameSid(group.sid, owner)) {
            return true;
        }
    }
    return false;
}

bool SetParts(SecurityDescriptorRecord* object, SECURITY_INFORMATION information, const SecurityDescriptorRecord& given,
              bool container, const TokenContents& token, const GENERIC_MAPPING& mapping)
{
    if ((information & OWNER_SECURITY_INFORMATION) && (given.owner.empty() || !TokenMayOwn(token, given.owner))) {
        SetLastError(ERROR_INVALID_OWNER);
        return false;
    }
    if ((information & GROUP_SECURITY_INFORMATION) && given.group.empty()) {
        SetLastError(ERROR_INVALID_PRIMARY_GROUP);
        return false;
    }
    if (information & OWNER_SECURITY_INFORMATION) {
        object->owner = given.owner;
        object->control =
            static_cast<WORD>((object->control & ~SE_OWNER_DEFAULTED) | (given.control & SE_OWNER_DEFAULTED));
    }
    if (information & GROUP_SECURITY_INFORMATION) {
        object->group = given.group;
        object->control =
            static_cast<WORD>((object->control & ~SE_GROUP_DEFAULTED) | (given.control & SE_GROUP_DEFAULTED));
    }
    if (information & DACL_SECURITY_INFORMATION) {
        SetAcl(kDacl, given, container, mapping, object);
    }
    if (information & SACL_SECURITY_INFORMATION) {
        SetAcl(kSacl, given, container, mapping, object);
    }
    return true;
}

void Reinherit(const SecurityDescriptorRecord& parent, bool container, const GENERIC_MAPPING& mapping,
               SecurityDescriptorRecord* object)
{
    ReinheritAcl(kDacl, parent, container, mapping, object);
    ReinheritAcl(kSacl, parent, container, mapping, object);
}

}  // namespace winsim
