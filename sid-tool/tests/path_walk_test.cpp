// The walk of a folder tree that replaces the old domain in the security of every entry: start paths, depth,
// missing paths and folders that cannot be listed. Entries given an old-domain owner show up, under simulation, as
// the INFO lines of what was found, in the order they were handled.
#include "sidchng/sidchng.h"
#include "sidchng/sidctx.h"
#include "log_capture.h"
#include "security_test_support.h"

#include "core/failure_injection.h"

#include <filesystem>
#include <string>

namespace {

const char kOldOwner[] = "O:S-1-5-21-10-20-30-500";
const DWORD kSimulatedWalk = SIDCHNG_SECURITY | SIDCHNG_RECURSIVE | SIDCHNG_SIMULATE;

std::vector<BYTE> SidBytes(const char* text)
{
    PSID sid = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidA(text, &sid)) << text;
    std::vector<BYTE> bytes(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + 8 + 4 * static_cast<BYTE*>(sid)[1]);
    LocalFree(sid);
    return bytes;
}

std::u16string Wide(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

// The captured lines without the DEBUG details of each match.
std::string Shown()
{
    std::string text;
    for (const CapturedLine& line : CapturedLines()) {
        if (line.level != QLSRV_LOG_DEBUG) {
            text += std::to_string(line.level) + " " + line.message + "\n";
        }
    }
    return text;
}

std::string Found(const std::string& path)
{
    return "6 Found old SID in file SD " + path + " (simulation mode)\n";
}

class PathWalkTest : public LibraryTest {
protected:
    // As the tool runs: descriptors read whole (SACL too) and any owner written.
    void SetUp() override
    {
        LibraryTest::SetUp();
        ASSERT_TRUE(SetPrivilege(SE_SECURITY_NAME, true));
        ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    }

    DWORD Walk(const std::string& path, DWORD flags)
    {
        ClearCapturedLines();
        std::u16string wide = Wide(path);
        return sidReplaceInPath(wide.c_str(), flags, old_.data(), 24, new_.data(), 24);
    }

    // A folder or file below C:\ (a path with backslashes) whose owner is in the old domain.
    void OldOwned(const std::string& path, bool folder)
    {
        std::string inside = path.substr(3);
        std::replace(inside.begin(), inside.end(), '\\', '/');
        if (folder) {
            std::filesystem::create_directories(Drive(inside));
        } else {
            WriteLinuxFile(inside, "x");
        }
        ASSERT_EQ(SetFileSddl(("\\\\?\\" + path).c_str(), OWNER_SECURITY_INFORMATION, kOldOwner), 0u) << path;
    }

    std::vector<BYTE> old_ = SidBytes("S-1-5-21-10-20-30");
    std::vector<BYTE> new_ = SidBytes("S-1-5-21-70-80-90");
};

// The root's own descriptor is asked for first, through \\?\c: (made to fail here, so that its line shows); the walk
// goes on below it and ends with that failure's code.
TEST_F(PathWalkTest, EveryFormOfTheDriveRootWalksItFromTheRootItself)
{
    OldOwned("C:\\walk", true);
    OldOwned("C:\\walk\\file.txt", false);
    for (const char* start : {"c:", "c:\\", "\\\\?\\c:\\", "c:\\\\"}) {
        ASSERT_TRUE(winsim::FailureAdd("GetFileSecurityW", ERROR_INVALID_FUNCTION, 1, "\\\\?\\c:"));
        EXPECT_EQ(Walk(start, kSimulatedWalk), static_cast<DWORD>(ERROR_INVALID_FUNCTION)) << start;
        EXPECT_EQ(Shown(), "3 Win API call GetFileSecurity returned 1 for \\\\?\\c:\n" + Found("\\\\?\\c:\\walk") +
                               Found("\\\\?\\c:\\walk\\file.txt"))
            << start;
    }
}

TEST_F(PathWalkTest, StartPathsOtherThanAWholeTree)
{
    OldOwned("C:\\walk", true);
    OldOwned("C:\\walk\\file.txt", false);
    OldOwned("C:\\walk\\sub", true);
    struct Case {
        const char* start;
        DWORD flags;
        DWORD result;
        std::string lines;
    } cases[] = {
        {"C:\\walk\\file.txt", kSimulatedWalk, 0, Found("\\\\?\\C:\\walk\\file.txt")},
        {"C:\\walk", kSimulatedWalk & ~SIDCHNG_RECURSIVE, 0, Found("\\\\?\\C:\\walk")},
        {"C:\\walk\\", kSimulatedWalk | SIDCHNG_EXACT, 0, ""},
        {"C:\\walk", kSimulatedWalk & ~SIDCHNG_SECURITY, 0, ""},
        {"C:\\walk\\missing", kSimulatedWalk | SIDCHNG_IGNORE_MISSING, 0, ""},
        {"C:\\missing\\deeper", kSimulatedWalk | SIDCHNG_IGNORE_MISSING, 0, ""},
        {"C:\\walk\\missing", kSimulatedWalk, ERROR_FILE_NOT_FOUND,
         "3 Win API call GetFileAttributes returned 2 for \\\\?\\C:\\walk\\missing\n"},
        {"C:\\missing\\deeper", kSimulatedWalk, ERROR_PATH_NOT_FOUND,
         "3 Win API call GetFileAttributes returned 3 for \\\\?\\C:\\missing\\deeper\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Walk(c.start, c.flags), c.result) << c.start;
        EXPECT_EQ(Shown(), c.lines) << c.start;
    }
}

// A folder below the deepest one listed is reported and not listed; the walk goes on with its siblings and ends with
// the depth limit's code.
TEST_F(PathWalkTest, AFolderBelowTheDeepestListedOneIsReportedAndTheWalkGoesOn)
{
    struct Case {
        int depth;  // of the deepest folder below the top folder
        DWORD result;
    } cases[] = {{256, 0}, {257, ERROR_INTERNAL_ERROR}};
    for (const Case& c : cases) {
        const std::string top = "C:\\deep" + std::to_string(c.depth);
        std::string path = top;
        for (int level = 0; level < c.depth; ++level) {
            path += "\\d";
        }
        OldOwned(path, true);
        OldOwned(top + "\\later", true);
        std::string lines = Found("\\\\?\\" + path);
        if (c.depth > 256) {
            lines += "3 Too deep recursion in \\\\?\\" + path + "\n";
        }
        lines += Found("\\\\?\\" + top + "\\later");
        EXPECT_EQ(Walk(top, kSimulatedWalk), c.result) << c.depth;
        EXPECT_EQ(Shown(), lines) << c.depth;
    }
}

TEST_F(PathWalkTest, AFolderThatCannotBeListedIsPassedOverWithOneWarning)
{
    OldOwned("C:\\walk\\denied", true);
    OldOwned("C:\\walk\\denied\\inside.txt", false);
    OldOwned("C:\\walk\\later", true);
    OldOwned("C:\\walk\\later\\file.txt", false);
    ASSERT_TRUE(winsim::FailureAdd("FindFirstFileW", ERROR_ACCESS_DENIED, 1, "\\\\?\\C:\\walk\\denied\\*.*"));
    EXPECT_EQ(Walk("C:\\walk", kSimulatedWalk), 0u);
    EXPECT_EQ(Shown(),
              Found("\\\\?\\C:\\walk\\denied") +
                  "4 Win API call FindFirstFile returned 5 for \\\\?\\C:\\walk\\denied\\*.*, attr=0x10\n" +
                  Found("\\\\?\\C:\\walk\\later") + Found("\\\\?\\C:\\walk\\later\\file.txt"));
}

// Without failure rules: the root's descriptor read through \\?\c:, and a folder whose listing its DACL denies.
TEST_F(PathWalkTest, TheRootAndADeniedListingAsTheMachineGivesThem)
{
    // An entry of the old domain that the root alone has.
    ASSERT_EQ(SetFileSddl("C:\\", DACL_SECURITY_INFORMATION, "D:PAI(A;OICI;FA;;;BA)(A;;FR;;;S-1-5-21-10-20-30-1001)"),
              0u);
    OldOwned("C:\\walk\\denied", true);
    OldOwned("C:\\walk\\denied\\inside.txt", false);
    OldOwned("C:\\walk\\later", true);
    ASSERT_EQ(SetFileSddl("C:\\walk\\denied", DACL_SECURITY_INFORMATION, "D:P(A;;0x1f01fe;;;BA)"), 0u);
    EXPECT_EQ(Walk("c:", kSimulatedWalk), 0u);
    EXPECT_EQ(Shown(), Found("\\\\?\\c:") + Found("\\\\?\\c:\\walk\\denied") +
                           "4 Win API call FindFirstFile returned 5 for \\\\?\\c:\\walk\\denied\\*.*, attr=0x10\n" +
                           Found("\\\\?\\c:\\walk\\later"));
}

}  // namespace
