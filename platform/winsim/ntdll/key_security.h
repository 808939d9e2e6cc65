// The security of registry keys, on the machine's one access check (access_check.h) with the keys' generic mapping.
//
// Every key keeps a descriptor of its own, given once when it is made and read back as it is stored. A key the key
// calls create gets it from its creator and its parent's inheritable entries (NewKeyDescriptor); a key made without
// one (by path, for the machine's own modules; a key of an older hive file that carries none) gets what its parent
// passes down, with the parent's owner and group standing for a creator's. The roots keep a descriptor like that of
// HKLM\SOFTWARE on Windows, kept simple:
//   O:BAG:SYD:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)(A;CIIO;GA;;;CO)
// SYSTEM and Administrators have full control, Users may read, and whoever creates a key has full control of it.
// A change of a key's security reaches the keys below only through KeySecurityWrite's propagation.
#pragma once

#include "object_security.h"
#include "registry_keys.h"
#include "token_object.h"

namespace winsim {

extern const GENERIC_MAPPING kKeyGenericMapping;

// The descriptor a key keeps; STATUS_REGISTRY_CORRUPT when it has none or it does not read.
NTSTATUS KeyDescriptor(const KeyRow& key, SecurityDescriptorRecord* descriptor);

// The descriptor of a key made below `parent` without one of its own (0: a root): what the parent passes down.
NTSTATUS KeyPassedDownSecurity(sqlite3* db, RegKeyId parent, std::vector<BYTE>* security);

// Gives every key that keeps no descriptor (the keys of a store made before keys kept their own) what its parent
// passes down, from the roots down: the registry's schema step.
bool KeyFillDescriptors(sqlite3* db);

// Checks `desired` (generic rights and MAXIMUM_ALLOWED allowed) against a key's descriptor for `token`; `options`
// as AccessCheckDescriptor's. STATUS_SUCCESS with the rights granted, STATUS_ACCESS_DENIED, or
// STATUS_PRIVILEGE_NOT_HELD for ACCESS_SYSTEM_SECURITY without an enabled SeSecurityPrivilege.
NTSTATUS KeyCheckAccess(const SecurityDescriptorRecord& descriptor, const TokenContents& token, ACCESS_MASK desired,
                        DWORD options, ACCESS_MASK* granted);

// The rights the creator of a new key gets: what it asked for, mapped (MAXIMUM_ALLOWED: every key right);
// ACCESS_SYSTEM_SECURITY still needs an enabled SeSecurityPrivilege.
NTSTATUS KeyCreatorAccess(const TokenContents& token, ACCESS_MASK desired, ACCESS_MASK* granted);

// The descriptor of a new key below `parent`: from the creator's descriptor (may be null) and the parent's
// inheritable entries, with the token's owner, group and default DACL.
SecurityDescriptorRecord NewKeyDescriptor(const SecurityDescriptorRecord& parent, const SecurityDescriptorRecord* creator,
                                          const TokenContents& token);

// The security of the key an absolute native name names (links followed), for the security calls by name: its
// descriptor, its parent's, and its id as the key. False with the last error set (ERROR_FILE_NOT_FOUND for a
// missing key).
bool KeySecurityRead(const WideString& native_name, ObjectSecurity* security);

// Stores a key's new descriptor. With `propagate` every key below renews the entries it inherits, top down (a key
// whose ACL is protected keeps its entries). False with the last error set.
bool KeySecurityWrite(const ObjectSecurity& security, const SecurityDescriptorRecord& descriptor, bool propagate);

}  // namespace winsim
