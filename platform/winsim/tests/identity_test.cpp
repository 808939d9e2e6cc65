// Tokens as Windows builds them and the token calls: contents, GetTokenInformation's buffer rules,
// AdjustTokenPrivileges, LookupPrivilegeValue, CheckTokenMembership, DuplicateTokenEx and the form a token travels
// in to a child.
#include "ntdll/sid_bytes.h"
#include "ntdll/token_builder.h"
#include "ntdll/token_serialization.h"
#include "identity_fixture.h"

#include <sstream>

namespace {

// Privileges as "<luid>" (disabled) or "<luid>+" (enabled by default).
const char kAdministratorPrivileges[] = "5 8 9 10 11 12 13 14 15 17 18 19 20 22 23+ 24 25 28 29+ 30+ 33 34 35 36";
// The privileges of a standard or filtered token, with only 23 enabled by default.
const char kStandardPrivileges[] = "19 23+ 25 33 34";
// LocalSystem's privileges, a different set with more of them enabled by default.
const char kSystemPrivileges[] = "2 3 4+ 5 7+ 8 9 10 12 13+ 14+ 15+ 16+ 17 18 19 20+ 21+ 22 23+ 25 28 29+ 30+";

// Groups of an elevated administrator. Attribute 7 is mandatory, enabled by default and enabled; f
// adds owner on Administrators; c0000007 marks the logon SID; 60 marks the high integrity label.
const char kElevatedGroups[] =
    "group S-1-1-0 7\ngroup S-1-5-32-544 f\ngroup S-1-5-32-545 7\ngroup S-1-5-4 7\ngroup S-1-5-11 7\n"
    "group S-1-5-15 7\ngroup S-1-2-0 7\ngroup S-1-5-5-0-{logon} c0000007\ngroup S-1-16-12288 60\n";
// As elevated, except Administrators has attribute 10, use for deny only, and the label is medium
// integrity.
const char kFilteredGroups[] =
    "group S-1-1-0 7\ngroup S-1-5-32-544 10\ngroup S-1-5-32-545 7\ngroup S-1-5-4 7\ngroup S-1-5-11 7\n"
    "group S-1-5-15 7\ngroup S-1-2-0 7\ngroup S-1-5-5-0-{logon} c0000007\ngroup S-1-16-8192 60\n";
// A standard user: no Administrators group at all, medium integrity.
const char kStandardGroups[] =
    "group S-1-1-0 7\ngroup S-1-5-32-545 7\ngroup S-1-5-4 7\ngroup S-1-5-11 7\n"
    "group S-1-5-15 7\ngroup S-1-2-0 7\ngroup S-1-5-5-0-{logon} c0000007\ngroup S-1-16-8192 60\n";
// LocalSystem: Administrators has attribute e (owner, enabled, enabled by default but not
// mandatory), and the label is system integrity.
const char kSystemGroups[] = "group S-1-5-32-544 e\ngroup S-1-1-0 7\ngroup S-1-5-11 7\ngroup S-1-16-16384 60\n";

// Expands the compact list into report lines: "23+" gives "privilege 23 3\n" (enabled by default
// and enabled), "19" gives "privilege 19 0\n".
std::string PrivilegeLines(const char* compact)
{
    std::istringstream words(compact);
    std::string lines;
    for (std::string word; words >> word;) {
        bool enabled = word.back() == '+';
        lines += "privilege " + word.substr(0, word.size() - (enabled ? 1 : 0)) + (enabled ? " 3\n" : " 0\n");
    }
    return lines;
}

// A privilege entry whose LUID has high part 0, as all LUIDs in these tests do.
LUID_AND_ATTRIBUTES Privilege(DWORD luid, DWORD attributes)
{
    return {{luid, 0}, attributes};
}

// Two users on top of the default machine. Logon ids follow the order of the Logon calls: alice
// gets the console's plus 1, bob plus 2.
class TokenTest : public IdentityTest {
protected:
    void SetUp() override
    {
        IdentityTest::SetUp();
        AddUser("alice", true);
        AddUser("bob", false);
        Logon("alice", 2);
        Logon("bob", 3);
    }
};

// One expected token. The report is the header, then the groups, then the expanded privileges,
// with the domain SID and this logon id put in.
struct TokenCase {
    const char* label;
    const char* user;  // null: this process's own token; "SYSTEM": LocalSystem's
    DWORD session;
    bool elevated;
    const char* header;
    const char* groups;
    const char* privileges;
    // The number that replaces "{logon}" in the logon SID line.
    DWORD logon;
};

TEST_F(TokenTest, TokensHoldWhatWindowsPutsInThem)
{
    const char* administrator =
        "user {domain}-500\nowner S-1-5-32-544\nprimary-group {domain}-513\nsession 1\nelevated 1\n";
    const TokenCase cases[] = {
        {"this process: the built-in Administrator, elevated, on the console", nullptr, 0, false, administrator,
         kElevatedGroups, kAdministratorPrivileges, winsim::kConsoleLogonId},
        {"the built-in Administrator is elevated unasked", "Administrator", 1, false, administrator, kElevatedGroups,
         kAdministratorPrivileges, winsim::kConsoleLogonId},
        {"an administrator's filtered token", "alice", 2, false,
         "user {domain}-1000\nowner {domain}-1000\nprimary-group {domain}-513\nsession 2\nelevated 0\n",
         kFilteredGroups, kStandardPrivileges, winsim::kConsoleLogonId + 1},
        {"an administrator's elevated token", "alice", 2, true,
         "user {domain}-1000\nowner S-1-5-32-544\nprimary-group {domain}-513\nsession 2\nelevated 1\n",
         kElevatedGroups, kAdministratorPrivileges, winsim::kConsoleLogonId + 1},
        {"a standard user", "bob", 3, false,
         "user {domain}-1001\nowner {domain}-1001\nprimary-group {domain}-513\nsession 3\nelevated 0\n",
         kStandardGroups, kStandardPrivileges, winsim::kConsoleLogonId + 2},
        {"LocalSystem", "SYSTEM", 0, false,
         "user S-1-5-18\nowner S-1-5-32-544\nprimary-group S-1-5-18\nsession 0\nelevated 1\n", kSystemGroups,
         kSystemPrivileges, 0},
    };
    for (const TokenCase& row : cases) {
        SCOPED_TRACE(row.label);
        // A null user opens this process's token and "SYSTEM" builds LocalSystem's; any other name
        // is that user's token in the given session, plain or elevated.
        HANDLE token = row.user == nullptr                     ? OwnToken(TOKEN_QUERY)
                       : std::string(row.user) == "SYSTEM" ? winsim::TokenHandleCreate(winsim::LocalSystemToken(),
                                                                                           TOKEN_QUERY, false)
                                                               : UserToken(row.user, row.session, row.elevated);
        ASSERT_NE(token, nullptr);
        std::string expected = std::string(row.header) + row.groups + PrivilegeLines(row.privileges);
        EXPECT_EQ(TokenReport(token),
                  Filled(expected, {{"{domain}", DomainSid()}, {"{logon}", std::to_string(row.logon)}}));
        CloseHandle(token);
    }
}

TEST_F(TokenTest, TokenInformationFollowsTheBufferRules)
{
    HANDLE token = OwnToken(TOKEN_QUERY);
    const size_t groups_sids = 6 * 12 + 2 * 16 + 20;  // 6 SIDs of one sub-authority, 2 of two, the logon SID
    struct Case {
        TOKEN_INFORMATION_CLASS kind;
        size_t size;
        std::vector<size_t> pointers;  // offsets of the pointers in the answer that must point inside it
    };
    // Sizes are the fixed part plus SID bytes, 8 + 4 per sub-authority. The user and primary group
    // take 28 (five sub-authorities), the owner S-1-5-32-544 takes 16, and the default DACL holds
    // three ACEs of 8 bytes each before SIDs of 16, 12 and 20. The 24 privilege entries are those
    // of kAdministratorPrivileges.
    const Case cases[] = {
        {TokenUser, sizeof(TOKEN_USER) + 28, {offsetof(TOKEN_USER, User.Sid)}},
        {TokenOwner, sizeof(TOKEN_OWNER) + 16, {0}},
        {TokenPrimaryGroup, sizeof(TOKEN_PRIMARY_GROUP) + 28, {0}},
        {TokenGroups,
         offsetof(TOKEN_GROUPS, Groups) + 9 * sizeof(SID_AND_ATTRIBUTES) + groups_sids,
         {offsetof(TOKEN_GROUPS, Groups), offsetof(TOKEN_GROUPS, Groups) + 8 * sizeof(SID_AND_ATTRIBUTES)}},
        {TokenPrivileges, offsetof(TOKEN_PRIVILEGES, Privileges) + 24 * sizeof(LUID_AND_ATTRIBUTES), {}},
        {TokenDefaultDacl, sizeof(TOKEN_DEFAULT_DACL) + sizeof(ACL) + 3 * 8 + 16 + 12 + 20, {0}},
        {TokenSessionId, sizeof(DWORD), {}},
        {TokenElevation, sizeof(TOKEN_ELEVATION), {}},
        {TokenType, sizeof(TOKEN_TYPE), {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.kind);
        DWORD needed = 0;
        // A null buffer of size 0 fails and reports the full size the answer needs.
        EXPECT_FALSE(GetTokenInformation(token, row.kind, nullptr, 0, &needed));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(needed, row.size);
        std::vector<BYTE> buffer(row.size);
        DWORD returned = 0;
        // One byte short still fails, and still reports the full size, not what fits.
        EXPECT_FALSE(GetTokenInformation(token, row.kind, buffer.data(), needed - 1, &returned));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        EXPECT_EQ(returned, row.size);
        returned = 0;
        ASSERT_TRUE(GetTokenInformation(token, row.kind, buffer.data(), needed, &returned)) << GetLastError();
        EXPECT_EQ(returned, row.size);
        // Each pointer must land past itself and before the buffer's end, so the SIDs are packed
        // into the caller's buffer.
        for (size_t offset : row.pointers) {
            BYTE* pointer = nullptr;
            memcpy(&pointer, buffer.data() + offset, sizeof pointer);
            EXPECT_GE(pointer, buffer.data() + offset + sizeof pointer);
            EXPECT_LT(pointer, buffer.data() + buffer.size());
        }
    }
    // A buffer larger than needed is accepted.
    BYTE buffer[64];
    DWORD returned = 0;
    EXPECT_TRUE(GetTokenInformation(token, TokenType, buffer, sizeof buffer, &returned));
    EXPECT_EQ(*reinterpret_cast<TOKEN_TYPE*>(buffer), TokenPrimary);
    HANDLE adjust_only = OwnToken(TOKEN_ADJUST_PRIVILEGES);
    struct Failure {
        HANDLE token;
        TOKEN_INFORMATION_CLASS kind;
        DWORD error;
    };
    // Rights, handle kind and class are checked: a handle without TOKEN_QUERY, a process handle,
    // and class 0.
    const Failure failures[] = {
        {adjust_only, TokenUser, ERROR_ACCESS_DENIED},
        {GetCurrentProcess(), TokenUser, ERROR_INVALID_HANDLE},
        {token, TokenImpersonationLevel, ERROR_INVALID_PARAMETER},  // a primary token has no level
        {token, static_cast<TOKEN_INFORMATION_CLASS>(0), ERROR_INVALID_PARAMETER},
    };
    for (const Failure& row : failures) {
        SCOPED_TRACE(row.kind);
        EXPECT_FALSE(GetTokenInformation(row.token, row.kind, buffer, sizeof buffer, &returned));
        EXPECT_EQ(GetLastError(), row.error);
    }
    CloseHandle(adjust_only);
    CloseHandle(token);
}

TEST_F(TokenTest, AdjustTokenPrivilegesChangesWhatTheTokenHoldsOnly)
{
    constexpr DWORD kShutdown = 19;
    constexpr DWORD kTcb = 7;  // an administrator does not hold it
    constexpr DWORD kChangeNotify = 23;
    constexpr DWORD kBackup = 17;
    struct Case {
        const char* label;
        std::vector<LUID_AND_ATTRIBUTES> request;
        DWORD error;
        std::vector<std::pair<DWORD, DWORD>> previous;  // (privilege, attributes before)
        DWORD changed;
        const char* after;
    };
    // previous lists only the entries whose attributes actually changed. Enabling an already
    // enabled privilege and removing a privilege report nothing, and a request naming an absent
    // privilege still applies the others but ends with ERROR_NOT_ALL_ASSIGNED.
    const Case cases[] = {
        {"enable a held one", {Privilege(kShutdown, SE_PRIVILEGE_ENABLED)}, ERROR_SUCCESS, {{kShutdown, 0}},
         kShutdown, "privilege 19 2"},
        {"enable an absent one", {Privilege(kTcb, SE_PRIVILEGE_ENABLED)}, ERROR_NOT_ALL_ASSIGNED, {}, kTcb,
         "absent"},
        {"a held and an absent one",
         {Privilege(kTcb, SE_PRIVILEGE_ENABLED), Privilege(kShutdown, SE_PRIVILEGE_ENABLED)}, ERROR_NOT_ALL_ASSIGNED,
         {{kShutdown, 0}}, kShutdown, "privilege 19 2"},
        {"enable an enabled one", {Privilege(kChangeNotify, SE_PRIVILEGE_ENABLED)}, ERROR_SUCCESS, {},
         kChangeNotify, "privilege 23 3"},
        {"disable one enabled by default", {Privilege(kChangeNotify, 0)}, ERROR_SUCCESS, {{kChangeNotify, 3}},
         kChangeNotify, "privilege 23 1"},
        {"remove one", {Privilege(kBackup, SE_PRIVILEGE_REMOVED | SE_PRIVILEGE_ENABLED)}, ERROR_SUCCESS, {},
         kBackup, "absent"},
        {"remove an absent one", {Privilege(kTcb, SE_PRIVILEGE_REMOVED)}, ERROR_NOT_ALL_ASSIGNED, {}, kTcb,
         "absent"},
    };
    HANDLE own = OwnToken(TOKEN_DUPLICATE);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.label);
        HANDLE token = nullptr;
        // A fresh primary copy for each row, so changes neither pile up between rows nor reach the
        // process token.
        ASSERT_TRUE(DuplicateTokenEx(own, TOKEN_ALL_ACCESS, nullptr, SecurityAnonymous, TokenPrimary, &token));
        // TOKEN_PRIVILEGES declares one entry, so a request of any length is laid out by hand: the
        // count, then the entries right after it.
        std::vector<BYTE> request(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                  row.request.size() * sizeof(LUID_AND_ATTRIBUTES));
        auto* wanted = reinterpret_cast<TOKEN_PRIVILEGES*>(request.data());
        wanted->PrivilegeCount = static_cast<DWORD>(row.request.size());
        memcpy(wanted->Privileges, row.request.data(), row.request.size() * sizeof(LUID_AND_ATTRIBUTES));
        // 256 bytes hold the header and every previous-state list these rows produce.
        std::vector<BYTE> previous(256);
        DWORD length = 0;
        // Preset to a value no branch returns, so the check below shows the call set the last
        // error even when it succeeded.
        SetLastError(12345);
        // The call returns TRUE on ERROR_NOT_ALL_ASSIGNED too, so the outcome rows differ only in
        // the last error.
        ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, wanted, static_cast<DWORD>(previous.size()),
                                          reinterpret_cast<TOKEN_PRIVILEGES*>(previous.data()), &length));
        EXPECT_EQ(GetLastError(), row.error);
        auto* before = reinterpret_cast<TOKEN_PRIVILEGES*>(previous.data());
        // The returned length covers only the header and the entries reported.
        EXPECT_EQ(length, offsetof(TOKEN_PRIVILEGES, Privileges) + row.previous.size() * sizeof(LUID_AND_ATTRIBUTES));
        std::vector<std::pair<DWORD, DWORD>> reported;
        for (DWORD index = 0; index < before->PrivilegeCount; ++index) {
            const LUID_AND_ATTRIBUTES& entry = reinterpret_cast<LUID_AND_ATTRIBUTES*>(
                previous.data() + offsetof(TOKEN_PRIVILEGES, Privileges))[index];
            reported.emplace_back(entry.Luid.LowPart, entry.Attributes);
        }
        EXPECT_EQ(reported, row.previous);
        EXPECT_EQ(PrivilegeState(token, row.changed), row.after);
        CloseHandle(token);
    }

    // Disabling all; a previous-state buffer too small changes nothing; the handle needs the right.
    HANDLE token = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(own, TOKEN_ALL_ACCESS, nullptr, SecurityAnonymous, TokenPrimary, &token));
    TOKEN_PRIVILEGES small = {};
    DWORD length = 0;
    // Disabling all would report the three privileges enabled in this token (23, 29, 30). A buffer
    // of one TOKEN_PRIVILEGES is too small, so the call fails, gives the needed length, and
    // changes nothing.
    EXPECT_FALSE(AdjustTokenPrivileges(token, TRUE, nullptr, sizeof small, &small, &length));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, offsetof(TOKEN_PRIVILEGES, Privileges) + 3 * sizeof(LUID_AND_ATTRIBUTES));
    EXPECT_EQ(PrivilegeState(token, kChangeNotify), "privilege 23 3");
    // Disabling all clears the enabled flag but keeps enabled-by-default, so 23 goes from 3 to 1
    // and no privilege line ends in " 3".
    EXPECT_TRUE(AdjustTokenPrivileges(token, TRUE, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(TokenReport(token).find(" 3\n"), std::string::npos);
    EXPECT_EQ(PrivilegeState(token, kChangeNotify), "privilege 23 1");
    HANDLE query_only = OwnToken(TOKEN_QUERY);
    TOKEN_PRIVILEGES enable = {1, {Privilege(kShutdown, SE_PRIVILEGE_ENABLED)}};
    // Adjusting needs TOKEN_ADJUST_PRIVILEGES on the handle; TOKEN_QUERY alone is refused.
    EXPECT_FALSE(AdjustTokenPrivileges(query_only, FALSE, &enable, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(query_only);
    CloseHandle(token);
    CloseHandle(own);
}

TEST_F(TokenTest, PrivilegesAreLookedUpByName)
{
    struct Case {
        const char16_t* system;
        const char16_t* name;
        DWORD error;
        DWORD luid;
    };
    // An empty system name and \\\\WINSIM both count as this machine; any other machine name fails
    // as unreachable.
    const Case cases[] = {
        {nullptr, SE_SHUTDOWN_NAME, ERROR_SUCCESS, 19},
        {nullptr, SE_TAKE_OWNERSHIP_NAME, ERROR_SUCCESS, 9},
        {nullptr, SE_SECURITY_NAME, ERROR_SUCCESS, 8},
        {nullptr, SE_BACKUP_NAME, ERROR_SUCCESS, 17},
        {u"", SE_RESTORE_NAME, ERROR_SUCCESS, 18},
        {u"\\\\WINSIM", SE_DELEGATE_SESSION_USER_IMPERSONATE_NAME, ERROR_SUCCESS, 36},
        {nullptr, u"SeNoSuchPrivilege", ERROR_NO_SUCH_PRIVILEGE, 0},
        {u"\\\\elsewhere", SE_SHUTDOWN_NAME, RPC_S_SERVER_UNAVAILABLE, 0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.luid);
        // Both halves are preset to values a successful lookup must overwrite.
        LUID luid = {0xFFFF, -1};
        EXPECT_EQ(LookupPrivilegeValueW(row.system, row.name, &luid), row.error == ERROR_SUCCESS);
        if (row.error == ERROR_SUCCESS) {
            EXPECT_EQ(luid.LowPart, row.luid);
            EXPECT_EQ(luid.HighPart, 0);
        } else {
            EXPECT_EQ(GetLastError(), row.error);
        }
    }
    LUID luid = {};
    // The ANSI form resolves names just like the wide one.
    EXPECT_TRUE(LookupPrivilegeValueA(nullptr, "SeCreateTokenPrivilege", &luid));
    EXPECT_EQ(luid.LowPart, 2u);
    // An empty name is an unknown privilege, not an invalid parameter.
    EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "", &luid));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
}

TEST_F(TokenTest, MembershipCountsEnabledGroupsOnly)
{
    std::vector<BYTE> domain;
    ASSERT_TRUE(winsim::MachineDomainSid(&domain));
    // Administrators, S-1-5-32-544.
    const std::vector<BYTE> administrators = winsim::SidBytes(5, {32, 544});
    struct Case {
        const char* user;
        bool elevated;
        std::vector<BYTE> sid;
        BOOL member;
    };
    const Case cases[] = {
        {"alice", true, administrators, TRUE},
        {"alice", false, administrators, FALSE},  // kept to deny only
        {"bob", false, administrators, FALSE},
        {"alice", false, winsim::SidBytes(5, {32, 545}), TRUE},
        {"bob", false, winsim::SidBytes(1, {0}), TRUE},
        {"bob", false, winsim::SidWithRid(domain, 1001), TRUE},  // the user
        {"bob", false, winsim::SidWithRid(domain, 1000), FALSE},
        {"alice", true, winsim::SidBytes(5, {18}), FALSE},
        {"bob", false, winsim::SidBytes(16, {8192}), FALSE},  // an integrity label is no group to be a member of
    };
    for (const Case& row : cases) {
        std::vector<BYTE> sid = row.sid;
        SCOPED_TRACE(std::string(row.user) + (row.elevated ? " elevated " : " ") + SidString(sid.data()));
        // Each user's token in the session SetUp logged them on to.
        HANDLE primary = UserToken(row.user, row.user == std::string("alice") ? 2 : 3, row.elevated);
        HANDLE token = nullptr;
        // CheckTokenMembership accepts only an impersonation token, so the primary token is
        // duplicated to one at identification level.
        ASSERT_TRUE(DuplicateTokenEx(primary, TOKEN_QUERY, nullptr, SecurityIdentification, TokenImpersonation,
                                     &token));
        // 2 is neither TRUE nor FALSE, so the comparison shows the call wrote the answer.
        BOOL member = 2;
        EXPECT_TRUE(CheckTokenMembership(token, sid.data(), &member)) << GetLastError();
        EXPECT_EQ(member, row.member);
        CloseHandle(token);
        CloseHandle(primary);
    }
    // The caller's token (the elevated Administrator's) when none is given; a given one must be for impersonation.
    std::vector<BYTE> sid = administrators;
    BOOL member = FALSE;
    // A null token checks the caller's token, here the elevated Administrator's, which holds
    // Administrators enabled.
    EXPECT_TRUE(CheckTokenMembership(nullptr, sid.data(), &member));
    EXPECT_TRUE(member);
    HANDLE primary = OwnToken(TOKEN_QUERY);
    // A primary token is refused with ERROR_NO_IMPERSONATION_TOKEN.
    EXPECT_FALSE(CheckTokenMembership(primary, sid.data(), &member));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_IMPERSONATION_TOKEN));
    CloseHandle(primary);
}

TEST_F(TokenTest, DuplicatesAreIndependentTokens)
{
    HANDLE own = OwnToken(TOKEN_DUPLICATE | TOKEN_QUERY);
    HANDLE copy = nullptr;
    // An impersonation copy at impersonation level; its contents report the same as the source's.
    ASSERT_TRUE(DuplicateTokenEx(own, 0, nullptr, SecurityImpersonation, TokenImpersonation, &copy));
    DWORD access = 0;
    DWORD flags = 0;
    ASSERT_TRUE(winsim::HandleQuery(copy, &access, &flags));
    EXPECT_EQ(access, static_cast<DWORD>(TOKEN_DUPLICATE | TOKEN_QUERY));  // 0 asks for the source handle's rights
    EXPECT_EQ(TokenReport(copy), TokenReport(own));
    DWORD needed = 0;
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    EXPECT_TRUE(GetTokenInformation(copy, TokenImpersonationLevel, &level, sizeof level, &needed));
    EXPECT_EQ(level, SecurityImpersonation);

    // A change to the duplicate leaves the process's token alone.
    HANDLE adjustable = nullptr;
    // A primary copy made from the impersonation copy, asking for MAXIMUM_ALLOWED; the adjustment
    // below succeeds on this handle.
    ASSERT_TRUE(DuplicateTokenEx(copy, MAXIMUM_ALLOWED, nullptr, SecurityAnonymous, TokenPrimary, &adjustable));
    TOKEN_PRIVILEGES enable = {1, {Privilege(19, SE_PRIVILEGE_ENABLED)}};
    EXPECT_TRUE(AdjustTokenPrivileges(adjustable, FALSE, &enable, 0, nullptr, nullptr));
    EXPECT_EQ(PrivilegeState(adjustable, 19), "privilege 19 2");
    EXPECT_EQ(PrivilegeState(own, 19), "privilege 19 0");
    // The simulator's process token contents also keep 19 disabled.
    EXPECT_FALSE(winsim::TokenPrivilegeEnabled(winsim::ProcessTokenContents(), 19));

    struct Failure {
        const char* label;
        HANDLE source;
        SECURITY_IMPERSONATION_LEVEL level;
        TOKEN_TYPE type;
        DWORD error;
    };
    HANDLE query_only = OwnToken(TOKEN_QUERY);
    HANDLE identification = nullptr;
    // An identification-level copy used as the source of the level failures below.
    ASSERT_TRUE(DuplicateTokenEx(own, TOKEN_DUPLICATE, nullptr, SecurityIdentification, TokenImpersonation,
                                 &identification));
    // A copy may not rise above its source's level, and a primary token cannot come from an
    // identification token.
    const Failure failures[] = {
        {"no TOKEN_DUPLICATE", query_only, SecurityImpersonation, TokenImpersonation, ERROR_ACCESS_DENIED},
        {"above the source's level", identification, SecurityImpersonation, TokenImpersonation,
         ERROR_BAD_IMPERSONATION_LEVEL},
        {"primary from identification", identification, SecurityAnonymous, TokenPrimary,
         ERROR_BAD_IMPERSONATION_LEVEL},
        {"no token", GetCurrentProcess(), SecurityImpersonation, TokenPrimary, ERROR_INVALID_HANDLE},
        {"no type", own, SecurityImpersonation, static_cast<TOKEN_TYPE>(3), ERROR_INVALID_PARAMETER},
    };
    for (const Failure& row : failures) {
        SCOPED_TRACE(row.label);
        HANDLE duplicate = nullptr;
        // Each row asks for TOKEN_QUERY, so only the source, level or type decides the error.
        EXPECT_FALSE(DuplicateTokenEx(row.source, TOKEN_QUERY, nullptr, row.level, row.type, &duplicate));
        EXPECT_EQ(GetLastError(), row.error);
    }
    for (HANDLE handle : {identification, query_only, adjustable, copy, own}) {
        CloseHandle(handle);
    }
}

TEST_F(TokenTest, TokensTravelInTextAndBadTextIsRefused)
{
    winsim::TokenContents system = winsim::LocalSystemToken();
    // Set to impersonation at delegation level so this token's type and level fields differ from
    // the process token's.
    system.type = TokenImpersonation;
    system.impersonation_level = SecurityDelegation;
    for (const winsim::TokenContents& token : {winsim::ProcessTokenContents(), system}) {
        winsim::TokenContents read;
        std::string text = winsim::TokenSerialize(token);
        ASSERT_TRUE(winsim::TokenDeserialize(text, &read)) << text;
        // Serializing what was read gives the same text, so the round trip keeps every field.
        EXPECT_EQ(winsim::TokenSerialize(read), text);
        EXPECT_EQ(read.session_id, token.session_id);
        EXPECT_EQ(read.default_dacl, token.default_dacl);
    }
    // Each bad text below is made from this one, so each differs from valid text in one way.
    std::string good = winsim::TokenSerialize(system);
    const std::string bad[] = {
        "",
        "2" + good.substr(1),                                    // another version
        good.substr(0, good.rfind(";d=")),                       // a part missing
        good + ";s=1",                                           // a part twice
        good.substr(0, good.find(";u=") + 3) + "zz" + good.substr(good.find(";o=")),  // not hex
    };
    for (const std::string& text : bad) {
        winsim::TokenContents read;
        // Each bad text must be refused whole.
        EXPECT_FALSE(winsim::TokenDeserialize(text, &read)) << text;
    }
}

}  // namespace
