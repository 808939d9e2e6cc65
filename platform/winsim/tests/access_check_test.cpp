// The access check, one rule per row: a token, a descriptor in SDDL, the rights asked for and the options give
// the rights granted or the error.
#include "ntdll/access_check.h"
#include "ntdll/privileges.h"
#include "ntdll/security_records.h"
#include "ntdll/sid_bytes.h"
#include "machine_fixture.h"
#include "security_test_support.h"

#include <initializer_list>

namespace {

using winsim::TokenContents;

// The user of both test tokens (S-1-5-21-1-2-3-1001).
const char kUser[] = "S-1-5-21-1-2-3-1001";

// Picks one of two group sets for TestToken. Both tokens share the same user SID and the enabled
// Everyone group.
enum class Who {
    kAdministrator,  // Administrators enabled (and an owner group), Everyone
    kStandardUser,   // Users and Everyone enabled, Administrators for deny only
};

// Builds a token for one row. Its user is S-1-5-21-1-2-3-1001, the same SID as kUser. Its groups
// depend on `who`. It holds an entry for every privilege LUID from 2 through 36, and only the
// listed ones are enabled.
TokenContents TestToken(Who who, std::initializer_list<DWORD> enabled_privileges)
{
    TokenContents token;
    token.user = winsim::SidBytes(5, {21, 1, 2, 3, 1001});
    // These are the flags of an ordinary enabled membership, so the check counts the group for
    // both allow and deny entries.
    constexpr DWORD kEnabled = SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;
    token.groups.push_back({winsim::SidBytes(1, {0}), kEnabled});
    if (who == Who::kAdministrator) {
        // SE_GROUP_OWNER lets the "a group owner counts" row get READ_CONTROL on an O:BA
        // descriptor whose DACL is empty.
        token.groups.push_back({winsim::SidBytes(5, {32, 544}), kEnabled | SE_GROUP_OWNER});
    } else {
        token.groups.push_back({winsim::SidBytes(5, {32, 545}), kEnabled});
        // A deny-only group must match deny entries and be ignored on allow entries, as the two
        // deny-only rows require.
        token.groups.push_back({winsim::SidBytes(5, {32, 544}), SE_GROUP_USE_FOR_DENY_ONLY});
    }
    // Every privilege from 2 through 36 is present even when none is asked for, so the rows that
    // depend on a privilege test its enabled flag, not whether the token has it at all. A listed
    // value outside this range never gets an entry.
    for (DWORD privilege = 2; privilege <= 36; ++privilege) {
        bool enabled = false;
        for (DWORD wanted : enabled_privileges) {
            // Checks the whole list, so a privilege listed twice is simply enabled.
            enabled |= wanted == privilege;
        }
        token.privileges.push_back({{privilege, 0}, enabled ? DWORD{SE_PRIVILEGE_ENABLED} : 0});
    }
    // The token's own owner and primary group are the user. Each row's descriptor names its own
    // owner.
    token.owner = token.user;
    token.primary_group = token.user;
    return token;
}

// One row of the rule table. The rule text is given to SCOPED_TRACE, so a failure names the rule.
struct CheckCase {
    const char* rule;
    Who who;
    std::initializer_list<DWORD> privileges;
    std::string sddl;
    ACCESS_MASK desired;
    DWORD options;
    // Whether the call is allowed is derived from `granted` being non-zero, so a row cannot expect
    // success with an empty grant.
    ACCESS_MASK granted;  // 0: refused
    DWORD error;          // the last error when refused
};

// The file mapping used by every row. It maps GENERIC_READ to FILE_GENERIC_READ, and with a null
// DACL it makes MAXIMUM_ALLOWED yield FILE_ALL_ACCESS.
const GENERIC_MAPPING kFiles = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
// Passing this as the options turns on backup semantics. The backup rows show that the privilege
// alone grants nothing without it.
constexpr DWORD kBackup = winsim::kAccessBackupSemantics;
constexpr Who kAdmin = Who::kAdministrator;
constexpr Who kUserToken = Who::kStandardUser;
// Owner is the test user and group is SY; rows append their own DACL. With an empty DACL the owner
// still gets READ_CONTROL | WRITE_DAC, and nothing more.
const std::string kOwnedByUser = std::string("O:") + kUser + "G:SY";

TEST(AccessCheckTest, Rules)
{
    // Entry order decides the result. In "the most allowed stops at a deny", the first entry
    // grants FILE_GENERIC_READ. The deny of FA then closes every remaining bit, so the later allow
    // for BU adds nothing.
    const CheckCase cases[] = {
        {"no DACL grants everything", kUserToken, {}, "O:SYG:SY", FILE_GENERIC_WRITE, 0, FILE_GENERIC_WRITE, 0},
        {"a null DACL grants everything", kUserToken, {}, "O:SYG:SYD:NO_ACCESS_CONTROL", MAXIMUM_ALLOWED, 0,
         FILE_ALL_ACCESS, 0},
        {"an empty DACL grants nothing", kAdmin, {}, "O:SYG:SYD:", READ_CONTROL, 0, 0, ERROR_ACCESS_DENIED},
        {"the owner may read and change the DACL", kUserToken, {}, kOwnedByUser + "D:", READ_CONTROL | WRITE_DAC, 0,
         READ_CONTROL | WRITE_DAC, 0},
        {"the owner gets no more", kUserToken, {}, kOwnedByUser + "D:", MAXIMUM_ALLOWED, 0, READ_CONTROL | WRITE_DAC,
         0},
        {"the owner may not take ownership", kUserToken, {}, kOwnedByUser + "D:", WRITE_OWNER, 0, 0,
         ERROR_ACCESS_DENIED},
        {"an OWNER RIGHTS entry replaces the owner's rights", kUserToken, {}, kOwnedByUser + "D:(A;;RC;;;OW)",
         MAXIMUM_ALLOWED, 0, READ_CONTROL, 0},
        {"a group owner counts", kAdmin, {}, "O:BAG:SYD:", READ_CONTROL, 0, READ_CONTROL, 0},
        {"generic rights asked for are mapped", kUserToken, {}, "D:(A;;FR;;;WD)", GENERIC_READ, 0, FILE_GENERIC_READ,
         0},
        {"a deny before an allow refuses", kUserToken, {}, "D:(D;;FW;;;WD)(A;;FA;;;WD)", FILE_WRITE_DATA, 0, 0,
         ERROR_ACCESS_DENIED},
        {"an allow before a deny grants", kUserToken, {}, "D:(A;;FA;;;WD)(D;;FW;;;WD)", FILE_WRITE_DATA, 0,
         FILE_WRITE_DATA, 0},
        {"rights add up over entries", kUserToken, {}, "D:(A;;0x1;;;WD)(A;;0x2;;;BU)", 0x3, 0, 0x3, 0},
        {"the most allowed stops at a deny", kUserToken, {}, "D:(A;;FR;;;WD)(D;;FA;;;WD)(A;;FA;;;BU)",
         MAXIMUM_ALLOWED, 0, FILE_GENERIC_READ, 0},
        {"the most allowed of nothing is refused", kUserToken, {}, "D:(A;;FA;;;BG)", MAXIMUM_ALLOWED, 0, 0,
         ERROR_ACCESS_DENIED},
        {"inherit-only entries are skipped", kUserToken, {}, "D:(A;OICIIO;FA;;;WD)", FILE_READ_DATA, 0, 0,
         ERROR_ACCESS_DENIED},
        {"a deny-only group counts for a deny", kUserToken, {}, "D:(D;;FW;;;BA)(A;;FA;;;WD)", FILE_WRITE_DATA, 0, 0,
         ERROR_ACCESS_DENIED},
        {"a deny-only group does not count for an allow", kUserToken, {}, "D:(A;;FA;;;BA)", FILE_READ_DATA, 0, 0,
         ERROR_ACCESS_DENIED},
        {"the user's own SID counts", kUserToken, {}, std::string("D:(A;;FR;;;") + kUser + ")", FILE_READ_DATA, 0,
         FILE_READ_DATA, 0},
        {"take ownership with the privilege", kAdmin, {winsim::kSeTakeOwnershipPrivilege}, "O:SYG:SYD:(D;;FA;;;WD)",
         WRITE_OWNER, 0, WRITE_OWNER, 0},
        {"take ownership without it", kAdmin, {}, "O:SYG:SYD:(D;;FA;;;WD)", WRITE_OWNER, 0, 0, ERROR_ACCESS_DENIED},
        {"the system ACL without the security privilege", kAdmin, {}, "D:(A;;FA;;;WD)", ACCESS_SYSTEM_SECURITY, 0, 0,
         ERROR_PRIVILEGE_NOT_HELD},
        {"the system ACL with it", kAdmin, {winsim::kSeSecurityPrivilege}, "D:", ACCESS_SYSTEM_SECURITY, 0,
         ACCESS_SYSTEM_SECURITY, 0},
        {"backup reads with backup semantics", kAdmin, {winsim::kSeBackupPrivilege}, "D:(D;;FA;;;WD)",
         FILE_GENERIC_READ | FILE_TRAVERSE, kBackup, FILE_GENERIC_READ | FILE_TRAVERSE, 0},
        {"backup without backup semantics", kAdmin, {winsim::kSeBackupPrivilege}, "D:(D;;FA;;;WD)", FILE_READ_DATA, 0,
         0, ERROR_ACCESS_DENIED},
        {"backup does not write", kAdmin, {winsim::kSeBackupPrivilege}, "D:(D;;FA;;;WD)", FILE_WRITE_DATA, kBackup, 0,
         ERROR_ACCESS_DENIED},
        {"restore writes with backup semantics", kAdmin, {winsim::kSeRestorePrivilege}, "D:(D;;FA;;;WD)",
         FILE_GENERIC_WRITE | WRITE_DAC | WRITE_OWNER | DELETE, kBackup,
         FILE_GENERIC_WRITE | WRITE_DAC | WRITE_OWNER | DELETE, 0},
        {"restore does not read", kAdmin, {winsim::kSeRestorePrivilege}, "D:(D;;FA;;;WD)", FILE_READ_DATA, kBackup, 0,
         ERROR_ACCESS_DENIED},
    };
    for (const CheckCase& row : cases) {
        SCOPED_TRACE(row.rule);
        // DescriptorFromSddl returns an empty vector when the SDDL does not parse, which the next
        // assertion catches.
        std::vector<BYTE> descriptor = DescriptorFromSddl(row.sddl.c_str());
        ASSERT_FALSE(descriptor.empty());
        // This sentinel means a refusal must write 0 to the mask rather than leave it untouched.
        ACCESS_MASK granted = 0xDEAD;
        // Cleared before the call so that a leftover error cannot satisfy the error expectation.
        SetLastError(0);
        // The token is rebuilt for each row, so privileges enabled for one row never carry over to
        // the next.
        bool allowed = winsim::AccessCheckDescriptor(descriptor.data(), TestToken(row.who, row.privileges),
                                                     row.desired, kFiles, row.options, &granted);
        EXPECT_EQ(allowed, row.granted != 0);
        EXPECT_EQ(granted, row.granted);
        if (!allowed) {
            // The last error is compared only on a refusal; a grant leaves it unchecked.
            EXPECT_EQ(GetLastError(), row.error);
        }
    }
}

TEST(AccessCheckTest, MapGenericMaskMapsOnlyTheGenericRights)
{
    // Copied because MapGenericMask takes a non-const pointer.
    GENERIC_MAPPING mapping = kFiles;
    DWORD mask = GENERIC_READ | GENERIC_EXECUTE | DELETE;
    MapGenericMask(&mask, &mapping);
    // Each generic bit is replaced by its mapped rights, while DELETE, which is not generic,
    // passes through unchanged.
    EXPECT_EQ(mask, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE | DELETE);
}

using PublicAccessCheckTest = MachineTest;

// The public AccessCheck is run against a descriptor that BA owns and that grants FR to BA. The
// call fails outright for a primary token, for an unmapped generic right and for a short
// privilege-set buffer, and a refusal is reported as a call that succeeds.
TEST_F(PublicAccessCheckTest, NeedsAnImpersonationTokenAndMappedRights)
{
    std::vector<BYTE> descriptor = DescriptorFromSddl("O:BAG:SYD:(A;;FR;;;BA)");
    GENERIC_MAPPING mapping = kFiles;
    HANDLE primary = nullptr;
    HANDLE impersonation = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &primary));
    // The impersonation copy at SecurityIdentification level is the token that the later rows
    // accept.
    ASSERT_TRUE(DuplicateTokenEx(primary, TOKEN_QUERY, nullptr, SecurityIdentification, TokenImpersonation,
                                 &impersonation));
    struct Case {
        HANDLE token;
        DWORD desired;
        DWORD privileges_length;
        BOOL result;
        DWORD error;  // of a failed call, or of a refusal
        BOOL status;
        DWORD granted;
    };
    // A refusal returns TRUE with status FALSE and ERROR_ACCESS_DENIED. MAXIMUM_ALLOWED yields
    // FILE_GENERIC_READ from the allow entry plus WRITE_DAC from ownership, so the process token
    // is expected to carry BA.
    const Case cases[] = {
        {primary, FILE_READ_DATA, sizeof(PRIVILEGE_SET), FALSE, ERROR_NO_IMPERSONATION_TOKEN, FALSE, 0},
        {impersonation, GENERIC_READ, sizeof(PRIVILEGE_SET), FALSE, ERROR_GENERIC_NOT_MAPPED, FALSE, 0},
        {impersonation, FILE_READ_DATA, 4, FALSE, ERROR_INSUFFICIENT_BUFFER, FALSE, 0},
        {impersonation, FILE_GENERIC_READ, sizeof(PRIVILEGE_SET), TRUE, 0, TRUE, FILE_GENERIC_READ},
        {impersonation, FILE_WRITE_DATA, sizeof(PRIVILEGE_SET), TRUE, ERROR_ACCESS_DENIED, FALSE, 0},
        {impersonation, MAXIMUM_ALLOWED, sizeof(PRIVILEGE_SET), TRUE, 0, TRUE, FILE_GENERIC_READ | WRITE_DAC},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.desired);
        // A zeroed set is made for each row so that nothing written by an earlier call is reused.
        PRIVILEGE_SET privileges = {};
        DWORD length = row.privileges_length;
        DWORD granted = 0xDEAD;
        BOOL status = 0xDEAD;
        SetLastError(0);
        EXPECT_EQ(AccessCheck(descriptor.data(), row.token, row.desired, &mapping, &privileges, &length, &granted,
                              &status),
                  row.result);
        // The error is checked on every row, so a successful grant must leave it at 0.
        EXPECT_EQ(GetLastError(), row.error);
        if (row.result) {
            EXPECT_EQ(status, row.status);
            EXPECT_EQ(granted, row.granted);
        } else if (row.error == ERROR_INSUFFICIENT_BUFFER) {
            // With a 4-byte length the call writes back the size it needs, which is
            // sizeof(PRIVILEGE_SET).
            EXPECT_EQ(length, sizeof(PRIVILEGE_SET));
        }
    }
    CloseHandle(impersonation);
    CloseHandle(primary);
}

}  // namespace
