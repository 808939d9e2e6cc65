// Keys of the test machine with a given security, and a key's security read back.
#pragma once

#include "regtk/regtk.h"
#include "security_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A key's descriptor parts as RegGetKeySecurity gives them; empty when it fails.
inline std::vector<BYTE> KeyDescriptor(HANDLE key, SECURITY_INFORMATION information)
{
    DWORD size = 0;
    if (RegGetKeySecurity(static_cast<HKEY>(key), information, nullptr, &size) != ERROR_INSUFFICIENT_BUFFER) {
        return {};
    }
    std::vector<BYTE> bytes(size);
    return RegGetKeySecurity(static_cast<HKEY>(key), information, bytes.data(), &size) == ERROR_SUCCESS
               ? bytes
               : std::vector<BYTE>();
}

// Creates HKLM\SOFTWARE\<name> and gives it owner, group and DACL from SDDL (SeRestorePrivilege only for that);
// the handle, opened for all access before the change, and the descriptor as the key now has it.
inline HANDLE GuardedKey(const WCHAR* name, const char* sddl, std::vector<BYTE>* stored = nullptr)
{
    HKEY key = nullptr;
    std::basic_string<WCHAR> path = std::basic_string<WCHAR>(TEXT("SOFTWARE\\")) + name;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::vector<BYTE> descriptor = DescriptorFromSddl(sddl);
    EXPECT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    EXPECT_EQ(RegSetKeySecurity(key, kRegtkOwnerGroupDacl, descriptor.data()), ERROR_SUCCESS);
    EXPECT_TRUE(SetPrivilege(SE_RESTORE_NAME, false));
    if (stored != nullptr) {
        *stored = KeyDescriptor(key, kRegtkOwnerGroupDacl);
    }
    return key;
}

// The SDDL of the key's owner, group and DACL through a handle opened with READ_CONTROL now.
inline std::string KeySddlByName(const WCHAR* path)
{
    HKEY key = nullptr;
    LSTATUS error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, READ_CONTROL, &key);
    if (error != ERROR_SUCCESS) {
        return "[open " + std::to_string(error) + "]";
    }
    std::vector<BYTE> bytes = KeyDescriptor(key, kRegtkOwnerGroupDacl);
    RegCloseKey(key);
    return bytes.empty() ? "[read]" : SddlOf(bytes.data(), kRegtkOwnerGroupDacl);
}

// The SID string of the process token's user.
inline std::string TokenUserSid()
{
    HANDLE token = nullptr;
    BYTE buffer[128];
    DWORD length = 0;
    std::string text = "[token]";
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)) {
        LPSTR sid = nullptr;
        if (ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
            text = sid;
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

// Writes a value through the handle: it holds KEY_SET_VALUE.
inline void ExpectWritable(HANDLE key)
{
    DWORD data = 7;
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&data);
    EXPECT_EQ(RegSetValueExW(static_cast<HKEY>(key), TEXT("Written"), 0, REG_DWORD, bytes, sizeof data), ERROR_SUCCESS);
}
