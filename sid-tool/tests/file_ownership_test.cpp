// Ownership of a file whose DACL keeps the administrator out.
#include "log_capture.h"
#include "security_test_support.h"
#include "sidchng/sidchng.h"

namespace {

class FileOwnershipTest : public LibraryTest {};

constexpr SECURITY_INFORMATION kOwnerGroupDacl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Gives a new file owner, group and DACL from SDDL (SeRestorePrivilege only for that).
void GuardFile(const char* path, const char* sddl)
{
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    ASSERT_EQ(SetFileSddl(path, kOwnerGroupDacl, sddl), 0u);
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, false));
}

TEST_F(FileOwnershipTest, OwnershipTakenAndNothingElseChanged)
{
    WriteLinuxFile("data/readable.txt", "x");
    WriteLinuxFile("data/sealed.txt", "x");
    // Administrators may read the security of the first file and nothing more; of the second not even that.
    GuardFile("C:\\data\\readable.txt", "O:SYG:SYD:P(A;;RC;;;BA)(D;;0x1d01ff;;;BA)(A;;FA;;;SY)");
    GuardFile("C:\\data\\sealed.txt", "O:SYG:SYD:P(D;;FA;;;BA)(A;;FA;;;SY)");
    std::vector<BYTE> original = FileDescriptor("C:\\data\\readable.txt", kOwnerGroupDacl);
    ASSERT_FALSE(original.empty());
    EXPECT_EQ(FileSddl("C:\\data\\sealed.txt", kOwnerGroupDacl), "[5]");

    ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, true));
    EXPECT_EQ(takeFileOwnership(TEXT("\\\\?\\C:\\data\\readable.txt")), 0u);
    EXPECT_EQ(takeFileOwnership(TEXT("\\\\?\\C:\\data\\sealed.txt")), 0u);
    EXPECT_EQ(CapturedText(), "INFO Taking ownership of \\\\?\\C:\\data\\readable.txt\n"
                              "INFO Taking ownership of \\\\?\\C:\\data\\sealed.txt\n");
    // The token's default owner (Administrators for an elevated administrator) owns them; the rest is as it was.
    EXPECT_EQ(FileSddl("C:\\data\\readable.txt", kOwnerGroupDacl),
              "O:BAG:SYD:P(A;;RC;;;BA)(D;;0x1d01ff;;;BA)(A;;FA;;;SY)");
    EXPECT_EQ(FileSddl("C:\\data\\sealed.txt", kOwnerGroupDacl), "O:BAG:SYD:P(D;;FA;;;BA)(A;;FA;;;SY)");

    // The former owner, group and DACL go back byte for byte.
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    ASSERT_TRUE(SetFileSecurityA("C:\\data\\readable.txt", kOwnerGroupDacl, original.data()));
    EXPECT_EQ(FileDescriptor("C:\\data\\readable.txt", kOwnerGroupDacl), original);
}

TEST_F(FileOwnershipTest, OwnerThatCannotBeSetIsReportedAndChangesNothing)
{
    WriteLinuxFile("data/readable.txt", "x");
    GuardFile("C:\\data\\readable.txt", "O:SYG:SYD:P(A;;RC;;;BA)(D;;0x1d01ff;;;BA)(A;;FA;;;SY)");
    std::vector<BYTE> original = FileDescriptor("C:\\data\\readable.txt", kOwnerGroupDacl);
    struct Case {
        const WCHAR* path;
        bool take_ownership_privilege;
        DWORD error;
        const char* log;
    };
    const Case cases[] = {
        // The path is gone.
        {TEXT("\\\\?\\C:\\data\\gone.txt"), true, ERROR_FILE_NOT_FOUND,
         "INFO Taking ownership of \\\\?\\C:\\data\\gone.txt\n"
         "ERROR Win API call SetNamedSecurityInfo returned 2 for \\\\?\\C:\\data\\gone.txt\n"},
        // WRITE_OWNER is neither allowed by the DACL nor granted by the privilege, which is not enabled.
        {TEXT("\\\\?\\C:\\data\\readable.txt"), false, ERROR_ACCESS_DENIED,
         "INFO Taking ownership of \\\\?\\C:\\data\\readable.txt\n"
         "ERROR Win API call SetNamedSecurityInfo returned 5 for \\\\?\\C:\\data\\readable.txt\n"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, c.take_ownership_privilege));
        ClearCapturedLines();
        EXPECT_EQ(takeFileOwnership(c.path), c.error) << c.log;
        EXPECT_EQ(CapturedText(), c.log);
    }
    EXPECT_EQ(FileDescriptor("C:\\data\\readable.txt", kOwnerGroupDacl), original);
}

}  // namespace
