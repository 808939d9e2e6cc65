// What the object manager does with the descriptors of securable objects, whatever keeps them (files, named
// objects, registry keys): builds a new object's descriptor from its creator's and its parent's inheritable entries,
// answers a query for some parts, and replaces parts on a change.
#pragma once

#include "security_records.h"
#include "token_object.h"

#include <string>

namespace winsim {

// One object's security as the store of its kind reads it; the calls that check, query and change security work on
// it whatever the kind.
struct ObjectSecurity {
    std::string key;                     // the object's name as its store keys it
    bool container;                   // it can hold objects that inherit from it (a folder, a key)
    SecurityDescriptorRecord own;     // its descriptor, as stored
    bool has_parent;
    SecurityDescriptorRecord parent;  // its parent's descriptor, as stored
};

// The descriptor of a new object (`parent` null: an object without a parent; `creator` null: none given):
//   owner and group: the creator's, else the token's default owner and primary group;
//   DACL (SACL alike): the creator's (a null one stays null) followed by the parent's inheritable entries unless
//   the creator's is protected; without the creator's the parent's inheritable entries; without those the token's
//   default DACL (marked defaulted); else none. Entries inherited from a parent that is auto-inherited make the
//   new ACL auto-inherited too.
SecurityDescriptorRecord NewObjectDescriptor(const SecurityDescriptorRecord* parent,
                                             const SecurityDescriptorRecord* creator, bool container,
                                             const TokenContents& token, const GENERIC_MAPPING& mapping);

// The descriptor an object made without a creator gets (a key made by path, a file put on a drive from outside the
// machine): what its parent passes down, with the parent's owner and group standing for a creator's;
// `fallback_dacl` when the parent passes no entries.
SecurityDescriptorRecord DescriptorPassedDown(const SecurityDescriptorRecord& parent, bool container,
                                              const std::vector<BYTE>& fallback_dacl, const GENERIC_MAPPING& mapping);

// The entries a child inherits from its parent's ACL, each marked INHERITED_ACE:
//   a file takes the object-inherit entries as effective entries;
//   a folder takes the container-inherit entries as effective entries that it passes on in turn unless
//   NO_PROPAGATE_INHERIT_ACE is set, and the object-inherit-only entries as inherit-only entries (to pass them on
//   to its files) unless NO_PROPAGATE_INHERIT_ACE is set.
// Effective entries have their generic rights mapped and CREATOR OWNER and CREATOR GROUP replaced by `owner` and
// `group`; an entry that is effective and passed on and names generic rights or a creator SID becomes two: the
// effective one, then an inherit-only one as the parent had it.
std::vector<AceRecord> InheritedEntries(const std::vector<AceRecord>& parent, bool container,
                                        const std::vector<BYTE>& owner, const std::vector<BYTE>& group,
                                        const GENERIC_MAPPING& mapping);

// The parts of a descriptor that `information` names, with their control bits (GetFileSecurity and the like).
SecurityDescriptorRecord QueryParts(const SecurityDescriptorRecord& object, SECURITY_INFORMATION information);

// The rights reading and writing the parts `information` names need: READ_CONTROL to read the owner, group and
// DACL; WRITE_OWNER to write the owner, group or label; WRITE_DAC to write the DACL; ACCESS_SYSTEM_SECURITY for the
// SACL either way.
ACCESS_MASK AccessToQuery(SECURITY_INFORMATION information);
ACCESS_MASK AccessToSet(SECURITY_INFORMATION information);

// Whether the token may make `owner` an object's owner: its user, a group of it marked SE_GROUP_OWNER, or any SID
// with an enabled SeRestorePrivilege.
bool TokenMayOwn(const TokenContents& token, const std::vector<BYTE>& owner);

// Replaces the parts `information` names with `given`'s on this object alone (SetFileSecurity, ZwSetSecurityObject).
// A new owner must be one the token may own (else ERROR_INVALID_OWNER, also for none), a new group must be given
// (else ERROR_INVALID_PRIMARY_GROUP). The ACLs' control bits come with them; their effective entries get generic
// rights mapped as on creation. An ACL whose control asks for automatic inheritance (SE_DACL_AUTO_INHERIT_REQ,
// SE_SACL_AUTO_INHERIT_REQ) is built as SetPrivateObjectSecurityEx builds it with SEF_DACL_AUTO_INHERIT: the given
// explicit entries, then the entries the object inherited already; a given protected ACL is taken without its
// INHERITED_ACE flags, and an object's protected ACL is replaced by the given one as it is. Such an ACL is marked
// auto-inherited. The request bits themselves are never kept.
bool SetParts(SecurityDescriptorRecord* object, SECURITY_INFORMATION information, const SecurityDescriptorRecord& given,
              bool container, const TokenContents& token, const GENERIC_MAPPING& mapping);

// Renews the inherited entries of the object's DACL and SACL from its parent's ACLs, keeping its explicit entries
// first; a protected ACL keeps what it has. Either way a present ACL is marked auto-inherited (SetNamedSecurityInfo,
// and the propagation of a change to children). An object without an ACL (or with a null one) that now inherits
// entries gets an ACL of them; one whose entries all go keeps an empty ACL.
void Reinherit(const SecurityDescriptorRecord& parent, bool container, const GENERIC_MAPPING& mapping,
               SecurityDescriptorRecord* object);

}  // namespace winsim
