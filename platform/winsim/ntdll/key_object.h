// Key objects: what a key handle names. An object holds its key's id, never its name, so a handle to a deleted key
// answers STATUS_KEY_DELETED from then on, even when a key of the same name is made again.
//
// Enumeration reads a listing of the key's subkeys (in Windows' order) or values (in their order) that the object
// keeps until the key's stamp moves (registry_changes.h): a call costs the same at every index, and the listing is
// read again only after a change to the key. A listed subkey whose own stamp moved (its last write time) is read
// again alone.
#pragma once

#include "handle_table.h"
#include "registry_changes.h"
#include "registry_keys.h"

#include <atomic>
#include <mutex>

namespace winsim {

struct KeyObject {
    KernelObject header;
    RegKeyId id = 0;
    std::atomic<bool> deleted{false};
    std::mutex lock;  // guards what follows
    std::vector<KeyRow> subkeys;
    std::vector<unsigned long long> subkey_stamps;  // each listed subkey's own stamp
    unsigned long long subkeys_stamp = kRegistryStampUnknown;
    std::vector<ValueRow> values;
    unsigned long long values_stamp = kRegistryStampUnknown;
};

extern const HandleKind kKeyKind;

// A new handle with `granted` rights to a new object for the key.
NTSTATUS KeyHandleCreate(RegKeyId id, ACCESS_MASK granted, bool inheritable, HANDLE* handle);

// The key object behind a handle, referenced (ObjectRelease when done), when the handle grants every right in
// `access`: STATUS_INVALID_HANDLE, STATUS_OBJECT_TYPE_MISMATCH for another kind of object, STATUS_ACCESS_DENIED.
NTSTATUS KeyObjectFromHandle(HANDLE handle, ACCESS_MASK access, KeyObject** key);

// The key's row, read in the caller's transaction; STATUS_KEY_DELETED once the key is gone.
NTSTATUS KeyObjectRow(sqlite3* db, KeyObject* key, KeyRow* row);

// Calls `use` with subkey `index` or value `index` of the key, from the kept listing. STATUS_NO_MORE_ENTRIES past
// the last, STATUS_KEY_DELETED once the key is gone; otherwise what `use` answers.
NTSTATUS KeyObjectSubkey(KeyObject* key, ULONG index, NTSTATUS (*use)(const KeyRow& subkey, void* context),
                         void* context);
NTSTATUS KeyObjectValue(KeyObject* key, ULONG index, NTSTATUS (*use)(const ValueRow& value, void* context),
                        void* context);

// Runs `work(db, key, row)` in a transaction (a writing one with `write`) on the key behind a handle that grants
// `access`; commits when it succeeds. The statuses of KeyObjectFromHandle and KeyObjectRow, or what `work` answers.
template <typename Work>
NTSTATUS WithKey(HANDLE handle, ACCESS_MASK access, bool write, Work work)
{
    KeyObject* key = nullptr;
    NTSTATUS status = KeyObjectFromHandle(handle, access, &key);
    if (status != STATUS_SUCCESS) {
        return status;
    }
    StoreTransaction transaction;
    KeyRow row;
    status = transaction.Begin(&kRegistrySchema, write) ? KeyObjectRow(transaction.db, key, &row)
                                                       : STATUS_REGISTRY_IO_FAILED;
    if (status == STATUS_SUCCESS) {
        status = work(transaction.db, key, row);
    }
    if (status == STATUS_SUCCESS && !transaction.Commit()) {
        status = STATUS_REGISTRY_IO_FAILED;
    }
    ObjectRelease(&key->header);
    return status;
}

}  // namespace winsim
