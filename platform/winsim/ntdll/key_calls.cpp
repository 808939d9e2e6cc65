// The native calls that open, create, delete, flush and close keys.
//
// ZwCreateKey makes the last component of the name only (a missing key above it is STATUS_OBJECT_NAME_NOT_FOUND)
// and opens a key that exists, with or without OBJ_OPENIF. Opening a key checks the access asked for against its
// descriptor (REG_OPTION_BACKUP_RESTORE asks for backup semantics); making one needs KEY_CREATE_SUB_KEY on its
// parent, gives the new key a descriptor from the creator's and the parent's inheritable entries, and grants the
// creator what it asked for. A key below a volatile key must be volatile. A link key is made with
// REG_OPTION_CREATE_LINK; its target is set afterwards as the value "SymbolicLinkValue" (REG_LINK).
#include <windows.h>

#include "access_check.h"
#include "hive_mounts.h"
#include "key_names.h"
#include "key_object.h"
#include "key_security.h"
#include "native_call.h"
#include <native_registry.h>

namespace winsim {
namespace {

constexpr ULONG kCreateOptions =
    REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK | REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK;

struct KeyRequest {
    ACCESS_MASK desired;
    const OBJECT_ATTRIBUTES* attributes;
    bool create;
    ULONG title_index;
    const UNICODE_STRING* class_name;
    ULONG options;
};

// Makes the one missing key the lookup ended at; the transaction is a writing one.
NTSTATUS CreateMissing(sqlite3* db, const KeyRequest& request, const KeyLookup& lookup, const TokenContents& token,
                       DWORD check_options, RegKeyId* id, ACCESS_MASK* granted)
{
    if (!request.create || lookup.missing.size() != 1) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    SecurityDescriptorRecord parent;
    NTSTATUS status = KeyDescriptor(lookup.parent, &parent);
    ACCESS_MASK parent_granted = 0;
    if (status == STATUS_SUCCESS) {
        status = KeyCheckAccess(parent, token, KEY_CREATE_SUB_KEY, check_options, &parent_granted);
    }
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if ((lookup.parent.options & kKeyVolatile) != 0 && (request.options & REG_OPTION_VOLATILE) == 0) {
        return STATUS_CHILD_MUST_BE_VOLATILE;
    }
    SecurityDescriptorRecord creator;
    const void* given = request.attributes->SecurityDescriptor;
    if (given != nullptr && !ReadDescriptor(given, SIZE_MAX, &creator)) {
        return STATUS_INVALID_SECURITY_DESCR;
    }
    status = KeyCreatorAccess(token, request.desired, granted);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    KeyRow row;
    row.parent = lookup.parent.id;
    row.name = lookup.missing[0];
    status = NameOf(request.class_name, &row.class_name);
    row.title_index = request.title_index;
    row.options = request.options & (kKeyVolatile | kKeyLink);
    row.security = SelfRelativeBytes(NewKeyDescriptor(parent, given != nullptr ? &creator : nullptr, token));
    if (status == STATUS_SUCCESS) {
        status = KeyRowInsert(db, &row);
    }
    *id = row.id;
    return status;
}

NTSTATUS OpenKey(const char* call, PHANDLE key_handle, const KeyRequest& request, PULONG disposition)
{
    NativeCallScope scope;
    WideString name;
    NTSTATUS status = request.attributes != nullptr ? NameOf(request.attributes->ObjectName, &name) : STATUS_SUCCESS;
    NTSTATUS injected;
    if (NativeCallFails(call, Utf8FromWide(name.c_str(), name.size()), &injected)) {
        return injected;
    }
    if (key_handle == nullptr || request.attributes == nullptr) {
        return STATUS_ACCESS_VIOLATION;
    }
    *key_handle = nullptr;
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if ((request.options & ~kCreateOptions) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    KeyObject* root = nullptr;
    if (request.attributes->RootDirectory != nullptr &&
        (status = KeyObjectFromHandle(request.attributes->RootDirectory, 0, &root)) != STATUS_SUCCESS) {
        return status;
    }
    StoreTransaction transaction;
    KeyRow root_row;
    KeyLookup lookup;
    bool open_link = (request.attributes->Attributes & OBJ_OPENLINK) != 0 ||
                     (request.options & REG_OPTION_OPEN_LINK) != 0 ||
                     (request.create && (request.options & REG_OPTION_CREATE_LINK) != 0);
    if (!transaction.Begin(&kRegistrySchema, request.create)) {
        status = STATUS_REGISTRY_IO_FAILED;
    } else if (root != nullptr) {
        status = KeyObjectRow(transaction.db, root, &root_row);
    }
    ObjectRelease(root != nullptr ? &root->header : nullptr);
    if (status == STATUS_SUCCESS) {
        status = KeyLookupName(transaction.db, root != nullptr ? &root_row : nullptr, name, open_link, &lookup);
    }
    TokenContents token = ProcessTokenContents();
    DWORD check_options = (request.options & REG_OPTION_BACKUP_RESTORE) != 0 ? DWORD{kAccessBackupSemantics} : 0;
    RegKeyId id = 0;
    ACCESS_MASK granted = 0;
    if (status == STATUS_SUCCESS && lookup.found) {
        SecurityDescriptorRecord descriptor;
        status = request.create && (request.options & REG_OPTION_CREATE_LINK) != 0
                     ? STATUS_OBJECT_NAME_COLLISION
                     : KeyDescriptor(lookup.key, &descriptor);
        if (status == STATUS_SUCCESS) {
            status = KeyCheckAccess(descriptor, token, request.desired, check_options, &granted);
        }
        id = lookup.key.id;
    } else if (status == STATUS_SUCCESS) {
        status = CreateMissing(transaction.db, request, lookup, token, check_options, &id, &granted);
    }
    if (status == STATUS_SUCCESS && !transaction.Commit()) {
        status = STATUS_REGISTRY_IO_FAILED;
    }
    if (status == STATUS_SUCCESS) {
        status = KeyHandleCreate(id, granted & ~static_cast<ACCESS_MASK>(MAXIMUM_ALLOWED),
                                 (request.attributes->Attributes & OBJ_INHERIT) != 0, key_handle);
    }
    if (status == STATUS_SUCCESS && disposition != nullptr) {
        *disposition = lookup.found ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    }
    return status;
}

NTSTATUS CloseObject(const char* call, HANDLE handle)
{
    NativeCallScope scope;
    NTSTATUS status;
    if (NativeCallFails(call, std::string(), &status)) {
        return status;
    }
    return HandleClose(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" NTSTATUS NTAPI ZwOpenKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes)
{
    return OpenKey("ZwOpenKey", KeyHandle, KeyRequest{DesiredAccess, ObjectAttributes, false, 0, nullptr, 0}, nullptr);
}

// OpenOptions: REG_OPTION_BACKUP_RESTORE (backup semantics) and REG_OPTION_OPEN_LINK; a key is never created.
extern "C" NTSTATUS NTAPI ZwOpenKeyEx(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                      ULONG OpenOptions)
{
    if ((OpenOptions & ~static_cast<ULONG>(REG_OPTION_BACKUP_RESTORE | REG_OPTION_OPEN_LINK)) != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    return OpenKey("ZwOpenKeyEx", KeyHandle, KeyRequest{DesiredAccess, ObjectAttributes, false, 0, nullptr, OpenOptions},
                   nullptr);
}

extern "C" NTSTATUS NTAPI ZwCreateKey(PHANDLE KeyHandle, ACCESS_MASK DesiredAccess, POBJECT_ATTRIBUTES ObjectAttributes,
                                      ULONG TitleIndex, PUNICODE_STRING Class, ULONG CreateOptions, PULONG Disposition)
{
    return OpenKey("ZwCreateKey", KeyHandle,
                   KeyRequest{DesiredAccess, ObjectAttributes, true, TitleIndex, Class, CreateOptions}, Disposition);
}

// A key with subkeys, a root and the root of a loaded hive cannot be deleted (STATUS_CANNOT_DELETE). Every handle
// to a deleted key answers STATUS_KEY_DELETED from then on.
extern "C" NTSTATUS NTAPI ZwDeleteKey(HANDLE KeyHandle)
{
    NativeCallScope scope;
    NTSTATUS status;
    if (KeyCallFails("ZwDeleteKey", KeyHandle, &status)) {
        return status;
    }
    return WithKey(KeyHandle, DELETE, true, [](sqlite3* db, KeyObject*, const KeyRow& row) {
        bool has_children = false;
        NTSTATUS deleted = KeyRowHasChildren(db, row.id, &has_children);
        if (deleted == STATUS_SUCCESS && (has_children || row.parent == 0 || !row.hive.empty())) {
            deleted = STATUS_CANNOT_DELETE;
        }
        return deleted == STATUS_SUCCESS ? KeyRowDelete(db, row.id) : deleted;
    });
}

// Every change is in the store once its call returns; a key of a loaded hive also writes its hive's file.
extern "C" NTSTATUS NTAPI ZwFlushKey(HANDLE KeyHandle)
{
    NativeCallScope scope;
    NTSTATUS status;
    if (KeyCallFails("ZwFlushKey", KeyHandle, &status)) {
        return status;
    }
    return WithKey(KeyHandle, 0, false, [](sqlite3* db, KeyObject*, const KeyRow& row) { return HiveFlushOf(db, row); });
}

extern "C" NTSTATUS NTAPI NtClose(HANDLE Handle)
{
    return CloseObject("NtClose", Handle);
}

extern "C" NTSTATUS NTAPI ZwClose(HANDLE Handle)
{
    return CloseObject("ZwClose", Handle);
}
