// Users a test adds to the machine, their logons in numbered sessions, and the tokens their programs get there.
#pragma once

#include <windows.h>

#include "advapi32/logon_sessions.h"

#include <gtest/gtest.h>

inline void AddUser(const char* name, bool administrator)
{
    winsim::UserAccount user;
    ASSERT_EQ(winsim::UserAdd(name, administrator, &user), static_cast<DWORD>(ERROR_SUCCESS)) << name;
}

inline void Logon(const char* name, DWORD session)
{
    winsim::StoreTransaction transaction;
    winsim::LogonSession logon;
    ASSERT_TRUE(winsim::AccountsBegin(&transaction));
    ASSERT_EQ(winsim::SessionLogon(transaction.db, name, &session, &logon), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(transaction.Commit());
}

// The token a program `name` runs in its session gets.
inline winsim::TokenContents UserTokenContents(const char* name, DWORD session, bool elevated)
{
    winsim::StoreTransaction transaction;
    winsim::TokenContents token;
    EXPECT_TRUE(winsim::AccountsBegin(&transaction, false));
    EXPECT_EQ(winsim::SessionUserToken(transaction.db, name, &session, elevated, &token),
              static_cast<DWORD>(ERROR_SUCCESS));
    return token;
}

// A primary token handle (all access) for a program `name` runs in its session.
inline HANDLE UserToken(const char* name, DWORD session, bool elevated)
{
    return winsim::TokenHandleCreate(UserTokenContents(name, session, elevated), TOKEN_ALL_ACCESS, false);
}
