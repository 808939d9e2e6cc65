// SIDs from their string forms, and the old and new machine SIDs of the replacement tests.
#pragma once

#include <windows.h>

#include <sddl.h>

#include "security_test_support.h"

#include <gtest/gtest.h>

#include <vector>

inline std::vector<BYTE> SidBytes(const char* text)
{
    PSID sid = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidA(text, &sid)) << text;
    std::vector<BYTE> bytes(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + 8 + 4 * static_cast<BYTE*>(sid)[1]);
    LocalFree(sid);
    return bytes;
}

inline const std::vector<BYTE> kOld = SidBytes("S-1-5-21-10-20-30");
inline const std::vector<BYTE> kNew = SidBytes("S-1-5-21-70-80-90");

inline PSID SidOld()
{
    return const_cast<BYTE*>(kOld.data());
}

inline PSID SidNew()
{
    return const_cast<BYTE*>(kNew.data());
}

// The privileges the tool runs with.
inline void EnableToolPrivileges()
{
    for (const WCHAR* name : {SE_TAKE_OWNERSHIP_NAME, SE_SECURITY_NAME, SE_BACKUP_NAME, SE_RESTORE_NAME}) {
        ASSERT_TRUE(SetPrivilege(name, true));
    }
}
