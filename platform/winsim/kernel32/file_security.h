// The security of files and folders.
//
// The table file_security keeps every entry's descriptor (self-relative) under the entry's full Windows path in upper
// case (UpperCaseName), so that names compare without case; a symbolic link or junction has its own row, never its
// target's. Reads return what is stored. An entry gets its descriptor once: when the machine makes it, from the
// creator's and its folder's inheritable entries (FileSecurityAssign); moves carry rows, deletes drop them.
//
// An entry put on a drive from outside the machine (from Linux: by a test, a person, the host) has no row until the
// machine adopts it: it then gets what its folder passes down, with the folder's owner and group standing for a
// creator's (full control for Administrators and SYSTEM when the folder passes no entries), a drive root the default
// below. The machine adopts an entry the first time it reads its security (noted in the machine's log), the
// entries of a folder before the folder's security changes (so that none takes what the folder passes down after the
// change), and everything on the drives when a machine is made and before `winsim run` or a test builder starts a
// program (FileSecurityAdoptDrives).
//
// The default descriptor of a drive root, like a Windows system drive's:
//   O:BAG:SYD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGXGWGR;;;AU)(A;;LC;;;AU)
// Administrators and SYSTEM have full control of everything, Users read and execute everything, Authenticated
// Users may make folders at the root and modify everything below it.
#pragma once

#include <windows.h>

#include <string>

#include "core/machine_store.h"
#include "ntdll/object_security.h"
#include "ntdll/path_mapping.h"

namespace winsim {

extern const GENERIC_MAPPING kFileGenericMapping;

// Reads the security of the entry a path on a drive names (keyed by its upper-case full path; a folder is a
// container), adopting it and the folders above it where they have no row. It need not exist: `folder` then says
// what it will be (an existing entry is what it is), and its descriptor is what its folder would pass down. False
// with the last error set.
bool FileSecurityRead(const MappedPath& mapped, bool folder, ObjectSecurity* security);

// Adopts an existing entry and the folders above it where they have no row, without a note in the log: for the
// machine's own builders, which put entries on the drives from Linux. False with the last error set.
bool FileSecurityAdopt(const MappedPath& mapped);

// Adopts every entry on the machine's drives that has no row. False with a message in `error`.
bool FileSecurityAdoptDrives(std::string* error);

// The store's part for the table file_security (the module's record: advapi32/file_security_module.cpp).
extern const SchemaPart kFileSecuritySchema;

// Checks `desired` (FILE_* and generic rights, MAXIMUM_ALLOWED) on the entry for this process's token; DELETE is
// also granted by FILE_DELETE_CHILD on the folder. `options` as AccessCheckDescriptor's. Nothing asked passes.
// False with ERROR_ACCESS_DENIED, or ERROR_PRIVILEGE_NOT_HELD for ACCESS_SYSTEM_SECURITY.
bool FileCheckAccess(const ObjectSecurity& security, ACCESS_MASK desired, DWORD options);

// Reads the entry and checks `desired` on it: FileSecurityRead and FileCheckAccess in one.
bool FileAccessAllowed(const MappedPath& mapped, ACCESS_MASK desired, DWORD options = 0);

// Checks that this process may make the entry: FILE_ADD_FILE (a file) or FILE_ADD_SUBDIRECTORY (a folder) on its
// folder, and that the creator's descriptor, if any, is valid (else ERROR_INVALID_SECURITY_DESCR).
bool FileCheckCreate(const ObjectSecurity& security, const SECURITY_ATTRIBUTES* attributes);

// Begins the store transaction in which a new entry is made: its folder's security read and checked, the entry made,
// its descriptor stored, for the cost of one transaction. The caller commits it once the entry is made, and removes
// the entry again when the commit fails. False with the last error set.
bool FileCreationBegin(StoreTransaction* transaction);

// Gives a new entry its descriptor: from the creator's attributes and its folder's inheritable entries, with this
// process's token's owner, group and default DACL. False with the last error set.
bool FileSecurityAssign(const ObjectSecurity& security, const SECURITY_ATTRIBUTES* attributes);

// Carries the rows of a moved entry (a folder's with every row below it) to its new path, where it keeps the
// descriptor it had; a row left at the new path is replaced. `to` is read with `from`'s folder flag.
bool FileSecurityMove(const ObjectSecurity& from, const ObjectSecurity& to);

// Drops the rows of a deleted entry and of everything below it.
bool FileSecurityDrop(const ObjectSecurity& security);

// Stores a new descriptor for an existing entry, whose entries keep theirs. With `propagate` every entry below renews
// the entries it inherits, top down (one whose ACL is protected keeps its entries).
bool FileSecurityWrite(const ObjectSecurity& security, const SecurityDescriptorRecord& descriptor, bool propagate);

}  // namespace winsim
