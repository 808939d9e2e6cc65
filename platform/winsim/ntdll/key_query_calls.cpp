// The native calls that tell about a key and its subkeys: ZwQueryKey and ZwEnumerateKey, in the information forms
// of key_information.h (a key's name and flags only from ZwQueryKey). Both need KEY_QUERY_VALUE or
// KEY_ENUMERATE_SUB_KEYS on the handle as Windows asks (a key's full name needs no right); subkeys come in Windows'
// order of names.
#include <windows.h>

#include "key_information.h"
#include "key_names.h"
#include "key_object.h"
#include "native_call.h"

#include <algorithm>

namespace winsim {
namespace {

ULONG Bytes(const WideString& text)
{
    return static_cast<ULONG>(text.size() * sizeof(WCHAR));
}

NTSTATUS CountsOf(sqlite3* db, RegKeyId id, KeyCounts* counts)
{
    std::vector<KeyRow> subkeys;
    std::vector<ValueRow> values;
    NTSTATUS status = KeyRowChildren(db, id, &subkeys);
    if (status == STATUS_SUCCESS) {
        status = ValueRowList(db, id, &values);
    }
    counts->subkeys = static_cast<ULONG>(subkeys.size());
    for (const KeyRow& subkey : subkeys) {
        counts->max_name = std::max(counts->max_name, Bytes(subkey.name));
        counts->max_class = std::max(counts->max_class, Bytes(subkey.class_name));
    }
    counts->values = static_cast<ULONG>(values.size());
    for (const ValueRow& value : values) {
        counts->max_value_name = std::max(counts->max_value_name, Bytes(value.name));
        counts->max_value_data = std::max(counts->max_value_data, static_cast<ULONG>(value.data.size()));
    }
    return status;
}

struct InformationRequest {
    KEY_INFORMATION_CLASS information_class;
    PVOID buffer;
    ULONG length;
    PULONG result_length;
};

// Writes the requested form of a key; the full form and the name read the store for what they tell.
NTSTATUS Write(const KeyRow& key, void* context)
{
    const InformationRequest& request = *static_cast<const InformationRequest*>(context);
    KeyCounts counts;
    WideString full_name;
    NTSTATUS status = STATUS_SUCCESS;
    if (request.information_class == KeyFullInformation || request.information_class == KeyNameInformation) {
        StoreTransaction transaction;
        if (!transaction.Begin(&kRegistrySchema, false)) {
            return STATUS_REGISTRY_IO_FAILED;
        }
        status = request.information_class == KeyFullInformation ? CountsOf(transaction.db, key.id, &counts)
                                                                  : KeyFullName(transaction.db, key, &full_name);
        transaction.Commit();
    }
    return status != STATUS_SUCCESS ? status
                                     : WriteKeyInformation(request.information_class, key, counts, full_name,
                                                           request.buffer, request.length, request.result_length);
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" NTSTATUS NTAPI ZwEnumerateKey(HANDLE KeyHandle, ULONG Index, KEY_INFORMATION_CLASS KeyInformationClass,
                                         PVOID KeyInformation, ULONG Length, PULONG ResultLength)
{
    NativeCallScope scope;
    NTSTATUS status;
    if (KeyCallFails("ZwEnumerateKey", KeyHandle, &status)) {
        return status;
    }
    if (!IsKeyInformationClass(KeyInformationClass) || KeyInformationClass == KeyNameInformation ||
        KeyInformationClass == KeyFlagsInformation) {
        return STATUS_INVALID_PARAMETER;
    }
    KeyObject* key = nullptr;
    if ((status = KeyObjectFromHandle(KeyHandle, KEY_ENUMERATE_SUB_KEYS, &key)) != STATUS_SUCCESS) {
        return status;
    }
    InformationRequest request = {KeyInformationClass, KeyInformation, Length, ResultLength};
    status = KeyObjectSubkey(key, Index, Write, &request);
    ObjectRelease(&key->header);
    return status;
}

extern "C" NTSTATUS NTAPI ZwQueryKey(HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation,
                                     ULONG Length, PULONG ResultLength)
{
    NativeCallScope scope;
    NTSTATUS status;
    if (KeyCallFails("ZwQueryKey", KeyHandle, &status)) {
        return status;
    }
    if (!IsKeyInformationClass(KeyInformationClass)) {
        return STATUS_INVALID_PARAMETER;
    }
    ACCESS_MASK needed = KeyInformationClass == KeyNameInformation ? 0 : KEY_QUERY_VALUE;
    KeyRow row;
    status = WithKey(KeyHandle, needed, false, [&](sqlite3*, KeyObject*, const KeyRow& key) {
        row = key;
        return STATUS_SUCCESS;
    });
    InformationRequest request = {KeyInformationClass, KeyInformation, Length, ResultLength};
    return status == STATUS_SUCCESS ? Write(row, &request) : status;
}
