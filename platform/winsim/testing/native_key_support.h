// The native key calls as the registry tests use them: keys opened and made by name, values set and read.
#pragma once

#include <windows.h>

#include "core/text_conversion.h"
#include <native_registry.h>

#include <ntstatus.h>

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

// A counted string over a name (the name must outlive it).
inline UNICODE_STRING Counted(const std::u16string& name)
{
    UNICODE_STRING text;
    text.Length = static_cast<USHORT>(name.size() * sizeof(WCHAR));
    text.MaximumLength = text.Length;
    text.Buffer = const_cast<WCHAR*>(name.data());
    return text;
}

// ZwOpenKey or ZwCreateKey of `name` (absolute, or below `root`).
inline NTSTATUS OpenKey(const std::u16string& name, ACCESS_MASK access, HANDLE* key, ULONG attributes = OBJ_CASE_INSENSITIVE,
                        HANDLE root = nullptr)
{
    UNICODE_STRING text = Counted(name);
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, attributes, root, nullptr);
    return ZwOpenKey(key, access, &object);
}

inline NTSTATUS CreateKey(const std::u16string& name, ACCESS_MASK access, HANDLE* key, ULONG options = 0,
                          ULONG attributes = OBJ_CASE_INSENSITIVE, const std::u16string& class_name = u"",
                          ULONG* disposition = nullptr, void* descriptor = nullptr)
{
    UNICODE_STRING text = Counted(name);
    UNICODE_STRING class_text = Counted(class_name);
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, attributes, nullptr, descriptor);
    return ZwCreateKey(key, access, &object, 0, class_name.empty() ? nullptr : &class_text, options, disposition);
}

inline NTSTATUS SetValue(HANDLE key, const std::u16string& name, ULONG type, const void* data, ULONG size)
{
    UNICODE_STRING text = Counted(name);
    return ZwSetValueKey(key, &text, 0, type, const_cast<void*>(data), size);
}

inline NTSTATUS SetString(HANDLE key, const std::u16string& name, const std::u16string& value)
{
    return SetValue(key, name, REG_SZ, value.c_str(), static_cast<ULONG>((value.size() + 1) * sizeof(WCHAR)));
}

// A value's data through KeyValuePartialInformation; empty with the status in `status` when it fails.
inline std::vector<BYTE> ValueData(HANDLE key, const std::u16string& name, NTSTATUS* status)
{
    UNICODE_STRING text = Counted(name);
    BYTE buffer[512];
    ULONG length = 0;
    *status = ZwQueryValueKey(key, &text, KeyValuePartialInformation, buffer, sizeof buffer, &length);
    if (*status != STATUS_SUCCESS) {
        return {};
    }
    auto* partial = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    return std::vector<BYTE>(partial->Data, partial->Data + partial->DataLength);
}

// The key's full name (KeyNameInformation), or the status in hex.
inline std::string KeyFullName(HANDLE key)
{
    BYTE buffer[1024];
    ULONG length = 0;
    NTSTATUS status = ZwQueryKey(key, KeyNameInformation, buffer, sizeof buffer, &length);
    if (status != STATUS_SUCCESS) {
        char text[32];
        snprintf(text, sizeof text, "status 0x%08X", static_cast<unsigned>(status));
        return text;
    }
    auto* name = reinterpret_cast<KEY_NAME_INFORMATION*>(buffer);
    return winsim::Utf8FromWide(name->Name, name->NameLength / sizeof(WCHAR));
}

// The names of a key's subkeys (ZwEnumerateKey, basic form) up to STATUS_NO_MORE_ENTRIES.
inline std::vector<std::u16string> SubkeyNames(HANDLE key)
{
    std::vector<std::u16string> names;
    BYTE buffer[1024];
    ULONG length = 0;
    NTSTATUS status;
    for (ULONG index = 0; (status = ZwEnumerateKey(key, index, KeyBasicInformation, buffer, sizeof buffer, &length)) ==
                          STATUS_SUCCESS;
         ++index) {
        auto* basic = reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer);
        names.emplace_back(basic->Name, basic->NameLength / sizeof(WCHAR));
    }
    EXPECT_EQ(status, STATUS_NO_MORE_ENTRIES);
    return names;
}

// The names of a key's values (ZwEnumerateValueKey, basic form).
inline std::vector<std::u16string> ValueNames(HANDLE key)
{
    std::vector<std::u16string> names;
    BYTE buffer[1024];
    ULONG length = 0;
    NTSTATUS status;
    for (ULONG index = 0; (status = ZwEnumerateValueKey(key, index, KeyValueBasicInformation, buffer, sizeof buffer,
                                                         &length)) == STATUS_SUCCESS;
         ++index) {
        auto* basic = reinterpret_cast<KEY_VALUE_BASIC_INFORMATION*>(buffer);
        names.emplace_back(basic->Name, basic->NameLength / sizeof(WCHAR));
    }
    EXPECT_EQ(status, STATUS_NO_MORE_ENTRIES);
    return names;
}
