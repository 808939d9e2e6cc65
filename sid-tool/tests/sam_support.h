// The SAM's account-domain record on the test machine: HKLM\SAM\SAM\Domains\Account, value "V".
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

// Sets "V" to the bytes with the type, making the keys on the way.
inline void WriteSamV(const std::vector<BYTE>& bytes, DWORD type = REG_BINARY)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, TEXT("SAM\\SAM\\Domains\\Account"), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, TEXT("V"), 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
    RegCloseKey(key);
}

// A record of `size` bytes whose header gives the SID's offset (from byte 48) and size, with the SID bytes there.
inline std::vector<BYTE> SamRecord(size_t size, DWORD offset, DWORD sidSize, const std::vector<BYTE>& sid)
{
    std::vector<BYTE> bytes(size, 0xEE);
    memcpy(bytes.data() + 12, &offset, sizeof offset);
    memcpy(bytes.data() + 16, &sidSize, sizeof sidSize);
    if (48 + static_cast<size_t>(offset) + sid.size() <= size) {
        memcpy(bytes.data() + 48 + offset, sid.data(), sid.size());
    }
    return bytes;
}
