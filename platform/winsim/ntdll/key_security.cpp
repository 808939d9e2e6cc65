#include "key_security.h"

#include "access_check.h"
#include "key_names.h"
#include "privileges.h"
#include "sid_bytes.h"
#include "status_table.h"

#include <stdlib.h>

namespace winsim {

const GENERIC_MAPPING kKeyGenericMapping = {KEY_READ, KEY_WRITE, KEY_EXECUTE, KEY_ALL_ACCESS};

namespace {

const SecurityDescriptorRecord& RootDescriptor()
{
    static const SecurityDescriptorRecord root = [] {
        SecurityDescriptorRecord record;
        record.control = SE_DACL_PRESENT | SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED;
        record.owner = AdministratorsSid();
        record.group = LocalSystemSid();
        record.dacl = AclBytes({
            AllowAce(CONTAINER_INHERIT_ACE, KEY_ALL_ACCESS, LocalSystemSid()),
            AllowAce(CONTAINER_INHERIT_ACE, KEY_ALL_ACCESS, AdministratorsSid()),
            AllowAce(CONTAINER_INHERIT_ACE, KEY_READ, UsersSid()),
            AllowAce(CONTAINER_INHERIT_ACE | INHERIT_ONLY_ACE, GENERIC_ALL, SidBytes(3, {0})),
        });
        return record;
    }();
    return root;
}

// What a key passes down when it passes no entries: full control for SYSTEM and Administrators.
const std::vector<BYTE>& FallbackDacl()
{
    static const std::vector<BYTE> dacl =
        AclBytes({AllowAce(0, KEY_ALL_ACCESS, LocalSystemSid()), AllowAce(0, KEY_ALL_ACCESS, AdministratorsSid())});
    return dacl;
}

NTSTATUS StatusOfCheck()
{
    return GetLastError() == ERROR_PRIVILEGE_NOT_HELD ? STATUS_PRIVILEGE_NOT_HELD : STATUS_ACCESS_DENIED;
}

// What a key made without a descriptor gets below a parent that keeps `parent` (null: a root, below none); empty
// when the parent's does not read.
std::vector<BYTE> PassedDown(const std::vector<BYTE>* parent)
{
    SecurityDescriptorRecord descriptor;
    if (parent == nullptr) {
        return SelfRelativeBytes(RootDescriptor());
    }
    if (!ReadDescriptor(parent->data(), parent->size(), &descriptor)) {
        return {};
    }
    return SelfRelativeBytes(DescriptorPassedDown(descriptor, true, FallbackDacl(), kKeyGenericMapping));
}

// The keys below `parent` that keep no descriptor get what it passes down, from the top.
bool FillBelow(sqlite3* db, RegKeyId parent, const std::vector<BYTE>* parent_security)
{
    std::vector<KeyRow> children;
    if (KeyRowChildren(db, parent, &children) != STATUS_SUCCESS) {
        return false;
    }
    for (KeyRow& child : children) {
        if (child.security.empty()) {
            child.security = PassedDown(parent_security);
            if (child.security.empty() || KeyRowSetSecurity(db, child.id, child.security) != STATUS_SUCCESS) {
                SetLastError(ERROR_REGISTRY_CORRUPT);
                return false;
            }
        }
        if (!FillBelow(db, child.id, &child.security)) {
            return false;
        }
    }
    return true;
}

}  // namespace

NTSTATUS KeyDescriptor(const KeyRow& key, SecurityDescriptorRecord* descriptor)
{
    const std::vector<BYTE>& stored = key.security;
    return !stored.empty() && ReadDescriptor(stored.data(), stored.size(), descriptor) ? STATUS_SUCCESS
                                                                                       : STATUS_REGISTRY_CORRUPT;
}

NTSTATUS KeyPassedDownSecurity(sqlite3* db, RegKeyId parent, std::vector<BYTE>* security)
{
    KeyRow row;
    NTSTATUS status = parent != 0 ? KeyRowRead(db, parent, &row) : STATUS_SUCCESS;
    if (status == STATUS_SUCCESS) {
        *security = PassedDown(parent != 0 ? &row.security : nullptr);
    }
    return status == STATUS_SUCCESS && security->empty() ? STATUS_REGISTRY_CORRUPT : status;
}

bool KeyFillDescriptors(sqlite3* db)
{
    return FillBelow(db, 0, nullptr);
}

NTSTATUS KeyCheckAccess(const SecurityDescriptorRecord& descriptor, const TokenContents& token, ACCESS_MASK desired,
                        DWORD options, ACCESS_MASK* granted)
{
    std::vector<BYTE> bytes = SelfRelativeBytes(descriptor);
    DWORD saved = GetLastError();
    NTSTATUS status = AccessCheckDescriptor(bytes.data(), token, desired, kKeyGenericMapping, options, granted)
                          ? STATUS_SUCCESS
                          : StatusOfCheck();
    SetLastError(saved);
    return status;
}

NTSTATUS KeyCreatorAccess(const TokenContents& token, ACCESS_MASK desired, ACCESS_MASK* granted)
{
    ACCESS_MASK rights = MapGenericRights(desired, kKeyGenericMapping);
    if ((rights & MAXIMUM_ALLOWED) != 0) {
        rights = (rights & ~static_cast<ACCESS_MASK>(MAXIMUM_ALLOWED)) | KEY_ALL_ACCESS;
    }
    if ((rights & ACCESS_SYSTEM_SECURITY) != 0 && !TokenPrivilegeEnabled(token, kSeSecurityPrivilege)) {
        return STATUS_PRIVILEGE_NOT_HELD;
    }
    *granted = rights;
    return STATUS_SUCCESS;
}

namespace {

bool Failed(NTSTATUS status)
{
    SetLastError(Win32ErrorOfStatus(status));
    return false;
}

// The keys below `id` renew their inherited entries from `descriptor`, the new descriptor of `id`.
NTSTATUS PropagateBelow(sqlite3* db, RegKeyId id, const SecurityDescriptorRecord& descriptor)
{
    std::vector<KeyRow> children;
    NTSTATUS status = KeyRowChildren(db, id, &children);
    for (size_t i = 0; status == STATUS_SUCCESS && i < children.size(); ++i) {
        SecurityDescriptorRecord own;
        status = KeyDescriptor(children[i], &own);
        if (status == STATUS_SUCCESS) {
            Reinherit(descriptor, true, kKeyGenericMapping, &own);
            status = KeyRowSetSecurity(db, children[i].id, SelfRelativeBytes(own));
        }
        if (status == STATUS_SUCCESS) {
            status = PropagateBelow(db, children[i].id, own);
        }
    }
    return status;
}

}  // namespace

bool KeySecurityRead(const WideString& native_name, ObjectSecurity* security)
{
    StoreTransaction transaction;
    if (!transaction.Begin(&kRegistrySchema, false)) {
        return false;
    }
    KeyLookup lookup;
    NTSTATUS status = KeyLookupName(transaction.db, nullptr, native_name, false, &lookup);
    if (status == STATUS_SUCCESS && !lookup.found) {
        status = STATUS_OBJECT_NAME_NOT_FOUND;
    }
    KeyRow parent;
    security->has_parent = status == STATUS_SUCCESS && lookup.key.parent != 0;
    if (status == STATUS_SUCCESS) {
        security->key = std::to_string(lookup.key.id);
        security->container = true;
        status = KeyDescriptor(lookup.key, &security->own);
    }
    if (status == STATUS_SUCCESS && security->has_parent) {
        status = KeyRowRead(transaction.db, lookup.key.parent, &parent);
        if (status == STATUS_SUCCESS) {
            status = KeyDescriptor(parent, &security->parent);
        }
    }
    transaction.Commit();
    return status == STATUS_SUCCESS || Failed(status);
}

bool KeySecurityWrite(const ObjectSecurity& security, const SecurityDescriptorRecord& descriptor, bool propagate)
{
    RegKeyId id = strtoll(security.key.c_str(), nullptr, 10);
    StoreTransaction transaction;
    if (!transaction.Begin(&kRegistrySchema)) {
        return false;
    }
    NTSTATUS status = KeyRowSetSecurity(transaction.db, id, SelfRelativeBytes(descriptor));
    if (status == STATUS_SUCCESS && propagate) {
        status = PropagateBelow(transaction.db, id, descriptor);
    }
    if (status == STATUS_SUCCESS && !transaction.Commit()) {
        return false;
    }
    return status == STATUS_SUCCESS || Failed(status);
}

SecurityDescriptorRecord NewKeyDescriptor(const SecurityDescriptorRecord& parent, const SecurityDescriptorRecord* creator,
                                          const TokenContents& token)
{
    return NewObjectDescriptor(&parent, creator, true, token, kKeyGenericMapping);
}

}  // namespace winsim
