#include "key_object.h"

#include <algorithm>

namespace winsim {
namespace {

void DestroyKey(KernelObject* object)
{
    delete reinterpret_cast<KeyObject*>(object);
}

// Renews a listing when the key's stamp moved since it was read; the key's lock is held. Tells whether it did.
template <typename Entry>
NTSTATUS RenewListing(KeyObject* key, std::vector<Entry>* entries, unsigned long long* stamp,
                      NTSTATUS (*read)(sqlite3* db, RegKeyId id, std::vector<Entry>* entries), bool* renewed)
{
    unsigned long long now = RegistryKeyStamp(key->id);
    if (key->deleted) {
        return STATUS_KEY_DELETED;
    }
    if (RegistryStampHolds(now, *stamp)) {
        return STATUS_SUCCESS;
    }
    StoreTransaction transaction;
    if (!transaction.Begin(&kRegistrySchema, false)) {
        return STATUS_REGISTRY_IO_FAILED;
    }
    KeyRow row;
    NTSTATUS status = KeyObjectRow(transaction.db, key, &row);
    std::vector<Entry> fresh;
    if (status == STATUS_SUCCESS) {
        status = read(transaction.db, key->id, &fresh);
    }
    transaction.Commit();
    if (status == STATUS_SUCCESS) {
        entries->swap(fresh);
        *stamp = now;
        *renewed = true;
    }
    return status;
}

// Takes the stamps of the subkeys just listed. They were read after the listing, so they are kept only when no
// change at all was published since before it; otherwise each subkey is read again when first used.
void StampSubkeys(KeyObject* key, unsigned long long changes_before)
{
    key->subkey_stamps.resize(key->subkeys.size());
    for (size_t i = 0; i < key->subkeys.size(); ++i) {
        key->subkey_stamps[i] = RegistryKeyStamp(key->subkeys[i].id);
    }
    if (changes_before == kRegistryStampUnknown || RegistryChangeCount() != changes_before) {
        std::fill(key->subkey_stamps.begin(), key->subkey_stamps.end(), kRegistryStampUnknown);
    }
}

// Reads a listed subkey's row again when its own stamp moved (its last write time may have); the key's lock is
// held. A subkey deleted meanwhile stays listed as it was until the key's own stamp moves.
NTSTATUS RefreshSubkey(KeyObject* key, size_t index)
{
    KeyRow& listed = key->subkeys[index];
    unsigned long long now = RegistryKeyStamp(listed.id);
    if (RegistryStampHolds(now, key->subkey_stamps[index])) {
        return STATUS_SUCCESS;
    }
    StoreTransaction transaction;
    if (!transaction.Begin(&kRegistrySchema, false)) {
        return STATUS_REGISTRY_IO_FAILED;
    }
    KeyRow row;
    NTSTATUS status = KeyRowRead(transaction.db, listed.id, &row);
    transaction.Commit();
    if (status == STATUS_SUCCESS) {
        listed = row;
        key->subkey_stamps[index] = now;
    }
    return status == STATUS_OBJECT_NAME_NOT_FOUND ? STATUS_SUCCESS : status;
}

}  // namespace

const HandleKind kKeyKind = {"Key", DestroyKey, nullptr, nullptr};

NTSTATUS KeyHandleCreate(RegKeyId id, ACCESS_MASK granted, bool inheritable, HANDLE* handle)
{
    KeyObject* key = new KeyObject;
    ObjectInit(&key->header, &kKeyKind);
    key->id = id;
    DWORD saved = GetLastError();
    HANDLE created = HandleCreate(&key->header, granted, inheritable);
    SetLastError(saved);
    if (created == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *handle = created;
    return STATUS_SUCCESS;
}

NTSTATUS KeyObjectFromHandle(HANDLE handle, ACCESS_MASK access, KeyObject** key)
{
    DWORD saved = GetLastError();
    KernelObject* object = ObjectFromHandle(handle, nullptr);
    DWORD granted = 0;
    DWORD flags = 0;
    bool queried = object != nullptr && HandleQuery(handle, &granted, &flags);
    SetLastError(saved);
    if (object == nullptr || !queried) {
        ObjectRelease(object);
        return STATUS_INVALID_HANDLE;
    }
    if (object->kind != &kKeyKind) {
        ObjectRelease(object);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    if ((granted & access) != access) {
        ObjectRelease(object);
        return STATUS_ACCESS_DENIED;
    }
    *key = reinterpret_cast<KeyObject*>(object);
    return STATUS_SUCCESS;
}

NTSTATUS KeyObjectRow(sqlite3* db, KeyObject* key, KeyRow* row)
{
    NTSTATUS status = key->deleted ? STATUS_OBJECT_NAME_NOT_FOUND : KeyRowRead(db, key->id, row);
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        key->deleted = true;
        return STATUS_KEY_DELETED;
    }
    return status;
}

NTSTATUS KeyObjectSubkey(KeyObject* key, ULONG index, NTSTATUS (*use)(const KeyRow& subkey, void* context),
                         void* context)
{
    std::lock_guard<std::mutex> guard(key->lock);
    unsigned long long changes = RegistryChangeCount();
    bool renewed = false;
    NTSTATUS status = RenewListing(key, &key->subkeys, &key->subkeys_stamp, KeyRowChildren, &renewed);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    if (renewed) {
        StampSubkeys(key, changes);
    }
    if (index >= key->subkeys.size()) {
        return STATUS_NO_MORE_ENTRIES;
    }
    status = RefreshSubkey(key, index);
    return status == STATUS_SUCCESS ? use(key->subkeys[index], context) : status;
}

NTSTATUS KeyObjectValue(KeyObject* key, ULONG index, NTSTATUS (*use)(const ValueRow& value, void* context),
                        void* context)
{
    std::lock_guard<std::mutex> guard(key->lock);
    bool renewed = false;
    NTSTATUS status = RenewListing(key, &key->values, &key->values_stamp, ValueRowList, &renewed);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    return index < key->values.size() ? use(key->values[index], context) : STATUS_NO_MORE_ENTRIES;
}

}  // namespace winsim
