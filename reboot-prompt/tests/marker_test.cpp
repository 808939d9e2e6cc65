// The prompt's wait for the reboot marker on the virtual clock: the icon and its balloon at the first tick that
// finds the marker, nothing before, nothing more after, and no icon again once the shell has lost it (a restart, or
// an add that failed).
#include "prompt_fixture.h"

#include "core/failure_injection.h"

namespace {

void ExpectTheIcon(const std::vector<winsim::NotifyIcon>& icons, HWND dialog)
{
    ASSERT_EQ(icons.size(), 1u);
    const winsim::NotifyIcon& icon = icons[0];
    EXPECT_EQ(icon.hwnd, dialog);
    EXPECT_EQ(icon.id, 0u);
    EXPECT_EQ(icon.callback, static_cast<UINT>(WM_USER));
    EXPECT_EQ(icon.version, static_cast<UINT>(NOTIFYICON_VERSION));
    EXPECT_EQ(icon.icon, "32x32 32 bpp, group 101");
    EXPECT_EQ(icon.tip, "Reboot is required");
    EXPECT_EQ(icon.info, "The machine needs to be rebooted to complete Quorlane Guest Tools installation.");
    EXPECT_EQ(icon.info_title, "Reboot is required");
    EXPECT_EQ(icon.info_flags, static_cast<DWORD>(NIIF_WARNING));
    EXPECT_TRUE(icon.balloon_shown);
    EXPECT_EQ(icon.balloons, 1);
}

}  // namespace

TEST_F(PromptTest, MarkerPresentAtStartShowsTheIconAndBalloonAtTheFirstTick)
{
    struct Case {
        const char* what;
        bool folder;
        const char* user;
        DWORD session;
    } const cases[] = {
        {"a file, the elevated Administrator", false, "Administrator", 1},
        {"a folder, an administrator's filtered token", true, "alice", 2},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        CreateMarker(test.folder);
        RunningPrompt prompt = Start(test.user, test.session);
        ASSERT_NE(prompt.dialog, nullptr);
        Sleep(999);
        EXPECT_TRUE(Icons(test.session).empty());
        Sleep(1);
        ExpectTheIcon(Icons(test.session), prompt.dialog);
        EXPECT_EQ(ShownWindows(test.session), 0);  // the dialog waits hidden for a click
        RemoveMarker();
    }
}

TEST_F(PromptTest, MarkerCreatedLaterIsFoundAtTheNextTickAndItsRemovalChangesNothing)
{
    RunningPrompt prompt = Start("Administrator", 1);
    ASSERT_NE(prompt.dialog, nullptr);
    PassSeconds(3);
    Sleep(500);
    EXPECT_TRUE(Icons(1).empty());
    EXPECT_EQ(ShownWindows(1), 0);
    EXPECT_EQ(winsim::UserClickNotifyIcon(prompt.dialog, 0), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(winsim::UserPressKey(prompt.dialog, VK_RETURN), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    CreateMarker(false);
    Sleep(499);
    EXPECT_TRUE(Icons(1).empty());
    Sleep(1);
    ExpectTheIcon(Icons(1), prompt.dialog);

    RemoveMarker();
    PassSeconds(5);
    ExpectTheIcon(Icons(1), prompt.dialog);
    EXPECT_EQ(ShownWindows(1), 0);
    EXPECT_TRUE(StillRunning(prompt));
}

TEST_F(PromptTest, IconDoesNotComeBackOnceTheShellHasLostIt)
{
    struct Case {
        const char* what;
        bool add_fails;  // else the shell restarts after the add
        const char* user;
        DWORD session;
    } const cases[] = {
        {"the shell restarted", false, "Administrator", 1},
        {"the add failed, unnoticed", true, "alice", 2},
    };
    CreateMarker(false);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        RunningPrompt prompt = Start(test.user, test.session);
        ASSERT_NE(prompt.dialog, nullptr);
        if (test.add_fails) {
            ASSERT_TRUE(winsim::FailureAdd("Shell_NotifyIconW", ERROR_TIMEOUT, 1, nullptr));
        }
        Sleep(1000);
        if (!test.add_fails) {
            ASSERT_EQ(Icons(test.session).size(), 1u);
            ASSERT_EQ(winsim::ShellRestart(test.session), static_cast<DWORD>(ERROR_SUCCESS));
        }
        PassSeconds(5);  // the marker is still there, but the prompt has stopped looking
        EXPECT_TRUE(Icons(test.session).empty());
        EXPECT_EQ(winsim::UserClickNotifyIcon(prompt.dialog, 0), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_EQ(ShownWindows(test.session), 0);
        EXPECT_TRUE(StillRunning(prompt));
    }
}
