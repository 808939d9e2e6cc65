// Sessions as the terminal-services calls list them, the token call refused without SeTcbPrivilege, and the
// environment block of a user.
#include "identity_fixture.h"

#include <wtsapi32.h>
#include <userenv.h>

#include <map>

namespace {

// Tests the terminal-services and user-environment calls against sessions set up through the
// identity fixture: two users logged on at sessions 2 and 3, the latter then disconnected in the
// account store. The session list is checked for ids, states, user names and sizes, then the
// refused token query, then the entries of an environment block built from a user token. The
// UTF-16 results are compared as narrow strings.
class WtsTest : public IdentityTest {};

// Casts each unit to char and stops at the first zero unit; the environment loop relies on that
// length to step from one entry to the next.
std::string Narrow(const WCHAR* text)
{
    std::string narrow;
    for (; *text != 0; ++text) {
        narrow.push_back(static_cast<char>(*text));
    }
    return narrow;
}

TEST_F(WtsTest, SessionsTheirStatesAndUserNames)
{
    AddUser("alice", false);
    AddUser("bob", true);
    Logon("alice", 2);
    Logon("bob", 3);
    {
        winsim::StoreTransaction transaction;
        ASSERT_TRUE(winsim::AccountsBegin(&transaction));
        // The disconnect goes through an accounts transaction and is committed before the sessions
        // are listed.
        ASSERT_EQ(winsim::SessionDisconnect(transaction.db, 3), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_TRUE(transaction.Commit());
    }
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    // Version 1 is asked for here; version 2 is refused below with ERROR_INVALID_PARAMETER.
    ASSERT_TRUE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count));
    // Sessions come back in id order, with session 0 disconnected and without a user, and session
    // 1 belonging to Administrator.
    struct Expected {
        DWORD id;
        WTS_CONNECTSTATE_CLASS state;
        const char* user;
    } expected[] = {{0, WTSDisconnected, ""}, {1, WTSActive, "Administrator"}, {2, WTSActive, "alice"},
                    {3, WTSDisconnected, "bob"}};
    ASSERT_EQ(count, 4u);
    for (DWORD i = 0; i < count; ++i) {
        EXPECT_EQ(sessions[i].SessionId, expected[i].id);
        EXPECT_EQ(sessions[i].State, expected[i].state) << i;
        LPWSTR user = nullptr;
        DWORD bytes = 0;
        ASSERT_TRUE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, sessions[i].SessionId, WTSUserName, &user,
                                                &bytes));
        EXPECT_EQ(Narrow(user), expected[i].user);
        // The size counts the terminator: a 5-letter name takes 6 units, 12 bytes, and an empty
        // name still takes 2.
        EXPECT_EQ(bytes, (strlen(expected[i].user) + 1) * sizeof(WCHAR));
        WTSFreeMemory(user);
    }
    EXPECT_EQ(Narrow(sessions[0].pWinStationName), "Services");
    WTSFreeMemory(sessions);

    LPWSTR user = nullptr;
    DWORD bytes = 0;
    // Session 9 does not exist.
    EXPECT_FALSE(WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, 9, WTSUserName, &user, &bytes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 2, &sessions, &count));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(WtsTest, UserTokenIsRefusedWithoutTheServicesPrivilege)
{
    HANDLE token = nullptr;
    EXPECT_FALSE(WTSQueryUserToken(1, &token));  // an elevated administrator still lacks SeTcbPrivilege
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
}

TEST_F(WtsTest, EnvironmentBlockHoldsTheMachineAndTheUsersVariables)
{
    AddUser("alice", false);
    Logon("alice", 2);
    HANDLE token = UserToken("alice", 2, false);
    LPVOID block = nullptr;
    // FALSE leaves out the caller's own environment, so the block holds only the variables built
    // for the token.
    ASSERT_TRUE(CreateEnvironmentBlock(&block, token, FALSE));
    std::map<std::string, std::string> variables;
    std::vector<std::string> names;
    // The block is a run of NUL-terminated name=value entries closed by an empty one; each step
    // skips an entry and its terminator.
    for (auto* at = static_cast<const WCHAR*>(block); *at != 0; at += Narrow(at).size() + 1) {
        std::string entry = Narrow(at);
        names.push_back(entry.substr(0, entry.find('=')));
        variables[names.back()] = entry.substr(entry.find('=') + 1);
    }
    EXPECT_EQ(variables["USERNAME"], "alice");
    EXPECT_EQ(variables["USERPROFILE"], "C:\\Users\\alice");
    EXPECT_EQ(variables["HOMEDRIVE"], "C:");
    EXPECT_EQ(variables["HOMEPATH"], "\\Users\\alice");
    EXPECT_EQ(variables["OS"], "Windows_NT");
    // Exactly one of the two spellings of the path variable is present.
    EXPECT_EQ(variables.count("PATH") + variables.count("Path"), 1u);
    // Names come sorted without regard to case.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }));
    EXPECT_TRUE(DestroyEnvironmentBlock(block));
    CloseHandle(token);
}

}  // namespace
