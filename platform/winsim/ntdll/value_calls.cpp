// The native calls on a key's values: ZwQueryValueKey and ZwEnumerateValueKey (KEY_QUERY_VALUE), ZwSetValueKey and
// ZwDeleteValueKey (KEY_SET_VALUE). Values come in the order they were first set; a value's name may be empty (the
// default value). Writing a value touches its key's last write time.
#include <windows.h>

#include "key_information.h"
#include "key_names.h"
#include "key_object.h"
#include "native_call.h"

namespace winsim {
namespace {

struct ValueRequest {
    KEY_VALUE_INFORMATION_CLASS information_class;
    PVOID buffer;
    ULONG length;
    PULONG result_length;
};

NTSTATUS Write(const ValueRow& value, void* context)
{
    const ValueRequest& request = *static_cast<const ValueRequest*>(context);
    return WriteValueInformation(request.information_class, value, request.buffer, request.length,
                                 request.result_length);
}

// The value name of a call, and the call's failure rule for it.
bool ValueCallFails(const char* call, const UNICODE_STRING* name, WideString* text, NTSTATUS* status)
{
    *status = NameOf(name, text);
    NTSTATUS injected;
    if (NativeCallFails(call, Utf8FromWide(text->c_str(), text->size()), &injected)) {
        *status = injected;
        return true;
    }
    if (*status == STATUS_SUCCESS && text->size() > kMaxValueNameLength) {
        *status = STATUS_INVALID_PARAMETER;
    }
    return *status != STATUS_SUCCESS;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" NTSTATUS NTAPI ZwEnumerateValueKey(HANDLE KeyHandle, ULONG Index,
                                              KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                              PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    NativeCallScope scope;
    NTSTATUS status;
    if (KeyCallFails("ZwEnumerateValueKey", KeyHandle, &status)) {
        return status;
    }
    if (!IsValueInformationClass(KeyValueInformationClass)) {
        return STATUS_INVALID_PARAMETER;
    }
    KeyObject* key = nullptr;
    if ((status = KeyObjectFromHandle(KeyHandle, KEY_QUERY_VALUE, &key)) != STATUS_SUCCESS) {
        return status;
    }
    ValueRequest request = {KeyValueInformationClass, KeyValueInformation, Length, ResultLength};
    status = KeyObjectValue(key, Index, Write, &request);
    ObjectRelease(&key->header);
    return status;
}

extern "C" NTSTATUS NTAPI ZwQueryValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName,
                                          KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                                          PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    NativeCallScope scope;
    WideString name;
    NTSTATUS status;
    if (ValueCallFails("ZwQueryValueKey", ValueName, &name, &status)) {
        return status;
    }
    if (!IsValueInformationClass(KeyValueInformationClass)) {
        return STATUS_INVALID_PARAMETER;
    }
    ValueRow value;
    status = WithKey(KeyHandle, KEY_QUERY_VALUE, false,
                   [&](sqlite3* db, KeyObject*, const KeyRow& key) { return ValueRowFind(db, key.id, name, &value); });
    ValueRequest request = {KeyValueInformationClass, KeyValueInformation, Length, ResultLength};
    return status == STATUS_SUCCESS ? Write(value, &request) : status;
}

// TitleIndex is not kept (Windows keeps none for values).
extern "C" NTSTATUS NTAPI ZwSetValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG TitleIndex, ULONG Type,
                                        PVOID Data, ULONG DataSize)
{
    (void)TitleIndex;
    NativeCallScope scope;
    WideString name;
    NTSTATUS status;
    if (ValueCallFails("ZwSetValueKey", ValueName, &name, &status)) {
        return status;
    }
    if (Data == nullptr && DataSize != 0) {
        return STATUS_ACCESS_VIOLATION;
    }
    const BYTE* bytes = static_cast<const BYTE*>(Data);
    ValueRow value{name, Type, std::vector<BYTE>(bytes, bytes + DataSize)};
    return WithKey(KeyHandle, KEY_SET_VALUE, true,
                 [&](sqlite3* db, KeyObject*, const KeyRow& key) { return ValueRowSet(db, key.id, value); });
}

extern "C" NTSTATUS NTAPI ZwDeleteValueKey(HANDLE KeyHandle, PUNICODE_STRING ValueName)
{
    NativeCallScope scope;
    WideString name;
    NTSTATUS status;
    if (ValueCallFails("ZwDeleteValueKey", ValueName, &name, &status)) {
        return status;
    }
    return WithKey(KeyHandle, KEY_SET_VALUE, true,
                 [&](sqlite3* db, KeyObject*, const KeyRow& key) { return ValueRowDelete(db, key.id, name); });
}
