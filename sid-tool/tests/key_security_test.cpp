// Key security: descriptors read into a growing buffer, written with their request bits, copied, and ownership
// taken.
#include "core/failure_injection.h"
#include "key_support.h"
#include "log_capture.h"

#include <string.h>

namespace {

class KeySecurityTest : public LibraryTest {};

// Reads the control word at byte offset 2 of a self-relative descriptor, after the one-byte
// revision and Sbz1 fields. memcpy is used because a byte vector's data need not be aligned for a
// WORD.
SECURITY_DESCRIPTOR_CONTROL Control(const void* descriptor)
{
    SECURITY_DESCRIPTOR_CONTROL control;
    memcpy(&control, static_cast<const BYTE*>(descriptor) + 2, sizeof control);
    return control;
}

TEST_F(KeySecurityTest, AutoInheritedDescriptorsAreWrittenWithTheirRequestBits)
{
    // The key's ACEs carry CI, so an inheritable DACL is already in place. The handle comes from
    // GuardedKey and holds all access, so regSetKeySec can write the DACL through it.
    HANDLE key = GuardedKey(TEXT("Requests"), "O:BAG:SYD:(A;CI;KA;;;BA)(A;CI;KA;;;SY)");
    struct Case {
        SECURITY_DESCRIPTOR_CONTROL given;
        SECURITY_DESCRIPTOR_CONTROL written;
    };
    // Each AUTO_INHERITED bit that is given must come back with its matching INHERIT_REQ bit. For
    // example, SE_DACL_AUTO_INHERITED alone comes back as SE_DACL_AUTO_INHERITED |
    // SE_DACL_AUTO_INHERIT_REQ, and no bits given means none written.
    const Case cases[] = {
        {0, 0},
        {SE_DACL_AUTO_INHERITED, SE_DACL_AUTO_INHERITED | SE_DACL_AUTO_INHERIT_REQ},
        {SE_SACL_AUTO_INHERITED, SE_SACL_AUTO_INHERITED | SE_SACL_AUTO_INHERIT_REQ},
        {SE_DACL_AUTO_INHERITED | SE_SACL_AUTO_INHERITED,
         SE_DACL_AUTO_INHERITED | SE_SACL_AUTO_INHERITED | SE_DACL_AUTO_INHERIT_REQ | SE_SACL_AUTO_INHERIT_REQ},
    };
    constexpr SECURITY_DESCRIPTOR_CONTROL kInheritBits =
        SE_DACL_AUTO_INHERITED | SE_SACL_AUTO_INHERITED | SE_DACL_AUTO_INHERIT_REQ | SE_SACL_AUTO_INHERIT_REQ;
    for (const Case& c : cases) {
        std::vector<BYTE> descriptor = DescriptorFromSddl("D:(A;CI;KA;;;BA)(A;CI;KA;;;SY)");
        // All four inherit bits are cleared before the case's bits are set. Otherwise a bit that
        // DescriptorFromSddl set itself could leak into the comparison at the next check.
        SECURITY_DESCRIPTOR_CONTROL control = (Control(descriptor.data()) & ~kInheritBits) | c.given;
        memcpy(descriptor.data() + 2, &control, sizeof control);
        // A copy is taken before the call, so the check below can tell that nothing but the
        // control word changed.
        std::vector<BYTE> untouched = descriptor;
        EXPECT_EQ(regSetKeySec(key, DACL_SECURITY_INFORMATION, descriptor.data()), 0u) << c.given;
        EXPECT_EQ(Control(descriptor.data()) & kInheritBits, c.written) << c.given;  // the caller's copy
        // The control word the call wrote is pasted into the copy. Any other byte the call altered
        // then shows up as a mismatch in the comparison.
        memcpy(untouched.data() + 2, descriptor.data() + 2, sizeof control);
        EXPECT_EQ(descriptor, untouched) << "only the control word changes";
    }
    // None of the four cases may log anything.
    EXPECT_EQ(CapturedText(), "");
    ZwClose(key);
}

TEST_F(KeySecurityTest, DescriptorsReadIntoAGrowingBufferAndCopied)
{
    std::vector<BYTE> stored;
    HANDLE source = GuardedKey(TEXT("Source"), "O:SYG:BAD:P(A;CI;KR;;;BU)(A;CI;KA;;;BA)", &stored);
    HANDLE destination = GuardedKey(TEXT("Destination"), "O:BAG:SYD:(A;;KA;;;BA)");
    qlsrvBuffer buffer;
    // The buffer starts with zero capacity, so regGetKeySec has to grow it to fit the descriptor.
    qlsrvBufferInit(&buffer, 0);
    ASSERT_EQ(regGetKeySec(source, kRegtkOwnerGroupDacl, &buffer), 0u);
    EXPECT_EQ(buffer.size, stored.size());  // exactly the descriptor
    EXPECT_EQ(std::vector<BYTE>(static_cast<BYTE*>(buffer.ptr), static_cast<BYTE*>(buffer.ptr) + buffer.size), stored);

    // The whole descriptor goes over, its SACL too, through handles that hold ACCESS_SYSTEM_SECURITY.
    ASSERT_TRUE(SetPrivilege(SE_SECURITY_NAME, true));
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));  // the owner copied is SYSTEM
    HKEY from = nullptr;
    HKEY to = nullptr;
    // Opening with ACCESS_SYSTEM_SECURITY relies on SE_SECURITY_NAME, which was enabled just
    // above.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Source"), 0, READ_CONTROL | ACCESS_SYSTEM_SECURITY,
                            &from),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Destination"), 0,
                            READ_CONTROL | WRITE_DAC | WRITE_OWNER | ACCESS_SYSTEM_SECURITY, &to),
              ERROR_SUCCESS);
    std::vector<BYTE> audit = DescriptorFromSddl("S:(AU;SA;KA;;;WD)");
    std::vector<BYTE> other = DescriptorFromSddl("S:(AU;FA;KR;;;BA)");
    // The two keys get different SACLs. After the copy, the destination showing the source's SACL
    // proves the SACL was carried over.
    ASSERT_EQ(RegSetKeySecurity(from, SACL_SECURITY_INFORMATION, audit.data()), ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeySecurity(to, SACL_SECURITY_INFORMATION, other.data()), ERROR_SUCCESS);
    // The buffer sized by the earlier regGetKeySec is reused here.
    EXPECT_EQ(regCopyKeySec(to, from, &buffer), 0u);
    // Owner, group and DACL must match byte for byte what the source key held after GuardedKey.
    EXPECT_EQ(KeyDescriptor(to, kRegtkOwnerGroupDacl), stored);
    EXPECT_EQ(SddlOf(KeyDescriptor(to, SACL_SECURITY_INFORMATION).data(), SACL_SECURITY_INFORMATION),
              "S:(AU;SA;KA;;;WD)");
    // A handle without ACCESS_SYSTEM_SECURITY cannot carry the SACL: the copy fails.
    EXPECT_EQ(regCopyKeySec(destination, from, &buffer), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The denied copy's log lines are dropped here, so the check at the end of the test sees only
    // the line from the next failure.
    ClearCapturedLines();
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, false));
    RegCloseKey(from);
    RegCloseKey(to);

    // A key handle without READ_CONTROL: the call's error, logged.
    HANDLE blind = nullptr;
    // The handle holds only KEY_QUERY_VALUE, without READ_CONTROL, so reading its security must
    // fail.
    ASSERT_TRUE(regOpenKey(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Source"), KEY_QUERY_VALUE, 0, &blind, nullptr));
    EXPECT_EQ(regGetKeySec(blind, kRegtkOwnerGroupDacl, &buffer), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The 5 in the message is ERROR_ACCESS_DENIED, the same code the call returns.
    EXPECT_EQ(CapturedText(), "ERROR Win API call RegGetKeySecurity returned 5\n");
    // One buffer served all three calls and is freed only here.
    qlsrvBufferFree(&buffer);
    ZwClose(blind);
    ZwClose(source);
    ZwClose(destination);
}

TEST_F(KeySecurityTest, OwnershipTakenGivesTheTokenUserAloneFullAccess)
{
    // The handle is closed at once because regTakesOwnershipU opens the key by name. The DACL
    // denies admins, so the change has to go through ownership.
    ZwClose(GuardedKey(TEXT("Taken"), "O:SYG:SYD:P(D;CI;KA;;;BA)(A;CI;KA;;;SY)"));
    ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, true));
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, TEXT("SOFTWARE\\Taken"));
    EXPECT_EQ(regTakesOwnershipU(HKEY_LOCAL_MACHINE, &name), 0u);
    std::string user = TokenUserSid();
    // The test asserts that the token user is RID 500. Only then does the LA in the expected SDDL
    // below refer to the process's own user.
    ASSERT_EQ(user.substr(user.rfind('-')), "-500");  // the built-in Administrator, LA in SDDL
    // The result is the token user as owner, the group left as SYSTEM, and a DACL with a single
    // full-access ACE for that user. It has no P flag and no other ACEs.
    EXPECT_EQ(KeySddlByName(TEXT("SOFTWARE\\Taken")), "O:LAG:SYD:(A;;KA;;;LA)");
    EXPECT_EQ(CapturedText(), "");

    // A missing key: the open's own line is the only one.
    RtlInitUnicodeString(&name, TEXT("SOFTWARE\\Missing"));
    EXPECT_EQ(regTakesOwnershipU(HKEY_LOCAL_MACHINE, &name), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(CapturedText(),
              "ERROR Native API call ZwOpenKey returned 0XC0000034 for SOFTWARE\\Missing, access=0x80000\n");
    // The single line comes from the open helper, not from regTakesOwnershipU itself.
    EXPECT_EQ(CapturedLines().back().function, "_doOpenCreateKey");
}

TEST_F(KeySecurityTest, FailedStepOfTheOwnershipChangeEndsItAndIsReported)
{
    ZwClose(GuardedKey(TEXT("Taken"), "O:SYG:SYD:P(D;CI;KA;;;BA)(A;CI;KA;;;SY)"));
    ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, true));
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, TEXT("SOFTWARE\\Taken"));
    // One call is failed per round. Each failure must end the change with that call's error.
    for (const char* call : {"OpenProcessToken", "GetTokenInformation", "RegSetKeySecurity"}) {
        ClearCapturedLines();
        ASSERT_TRUE(winsim::FailureAdd(call, ERROR_GEN_FAILURE, 1, nullptr));
        EXPECT_EQ(regTakesOwnershipU(HKEY_LOCAL_MACHINE, &name), static_cast<DWORD>(ERROR_GEN_FAILURE)) << call;
        // 31 is ERROR_GEN_FAILURE, the error injected for the call.
        EXPECT_EQ(CapturedText(), std::string("ERROR Win API call ") + call + " returned 31\n");
        // Exactly one line is expected, written by regTakesOwnershipU.
        EXPECT_EQ(CapturedFunctions(), "regTakesOwnershipU\n");
    }
    // Still SYSTEM's: as its owner the process could read its security.
    EXPECT_EQ(KeySddlByName(TEXT("SOFTWARE\\Taken")), "[open 5]");
}

}  // namespace
