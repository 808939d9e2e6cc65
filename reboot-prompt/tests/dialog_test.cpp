// The dialog as a user meets it: shown by a click on the icon or its balloon, dismissed by Escape, the close button
// or "&Postpone", the reboot asked for by Enter or a click, refused or allowed; and its place in the work area.
#include "prompt_fixture.h"

#include "core/machine_store.h"

#include <stdio.h>

namespace {

constexpr const char* kRebootNow = "&Reboot now";

void ExpectShownWithFocusOnRebootNow(HWND dialog)
{
    winsim::ScreenWindow window = Screen(dialog);
    EXPECT_TRUE(window.shown);
    EXPECT_TRUE(window.foreground);
    EXPECT_TRUE(Screen(winsim::ScreenFindControl(dialog, kRebootNow)).focused);
}

std::string MessageBoxRecord(HWND owner, DWORD error)
{
    char line[160];
    snprintf(line, sizeof line,
             "owner 0x%llx type 0x00000010 caption \"Reboot request\" text \"Failed to initialize reboot (error: "
             "%lu)\\n\"",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(owner)), static_cast<unsigned long>(error));
    return line;
}

}  // namespace

TEST_F(PromptTest, ClicksOnTheBalloonAndTheIconShowTheDialogWithFocusOnRebootNow)
{
    RunningPrompt prompt = StartNotified("Administrator", 1);
    ASSERT_NE(prompt.dialog, nullptr);
    EXPECT_EQ(Screen(winsim::ScreenFindControl(prompt.dialog, "103")).record.text,
              "To complete installation of Quorlane Guest Tools you need to reboot your computer.\n\nReboot now?");
    struct Case {
        const char* what;
        DWORD (*click)(HWND, UINT);
    } const cases[] = {
        {"the balloon", winsim::UserClickBalloon},
        {"the icon", winsim::UserClickNotifyIcon},
        {"the icon again", winsim::UserClickNotifyIcon},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ASSERT_EQ(ShownWindows(1), 0);
        ASSERT_EQ(test.click(prompt.dialog, 0), static_cast<DWORD>(ERROR_SUCCESS));
        ExpectShownWithFocusOnRebootNow(prompt.dialog);
        // The focus moves away before the dialog is hidden, so that the next click must bring it back.
        HWND postpone = winsim::ScreenFindControl(prompt.dialog, "&Postpone");
        ASSERT_EQ(winsim::UserPressKey(prompt.dialog, VK_TAB), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_TRUE(Screen(postpone).focused);
        ASSERT_EQ(winsim::UserClick(postpone), static_cast<DWORD>(ERROR_SUCCESS));
    }
    std::vector<winsim::NotifyIcon> icons = Icons(1);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_FALSE(icons[0].balloon_shown);
    EXPECT_EQ(winsim::UserClickBalloon(prompt.dialog, 0), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PromptTest, EscapeLeavesTheDialogWhileCloseAndPostponeHideIt)
{
    RunningPrompt prompt = StartNotified("Administrator", 1);
    ASSERT_NE(prompt.dialog, nullptr);
    struct Case {
        const char* what;
        DWORD (*act)(HWND dialog);
        bool shown_after;
    } const cases[] = {
        {"Escape", [](HWND dialog) { return winsim::UserPressKey(dialog, VK_ESCAPE); }, true},
        {"the close button", [](HWND dialog) { return winsim::UserClose(dialog); }, false},
        {"Postpone", [](HWND dialog) { return winsim::UserClick(winsim::ScreenFindControl(dialog, "&Postpone")); },
         false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ASSERT_EQ(winsim::UserClickNotifyIcon(prompt.dialog, 0), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(test.act(prompt.dialog), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_EQ(winsim::UserDeliver(prompt.dialog, {}, false), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(Screen(prompt.dialog).shown, test.shown_after);
        EXPECT_EQ(Icons(1).size(), 1u);
        EXPECT_TRUE(StillRunning(prompt));  // hiding never ends the prompt
    }
    EXPECT_TRUE(Effects("exit-windows").empty());
    EXPECT_TRUE(Effects("message-box").empty());
}

TEST_F(PromptTest, RebootAskedByEnterOrTheButtonIsRequestedOrRefusedWithItsMessageBox)
{
    // Without the shutdown right the token lacks the privilege: enabling it assigns nothing, which the start lets
    // pass, and the request is refused with ERROR_PRIVILEGE_NOT_HELD.
    RunningPrompt allowed = StartNotified("Administrator", 1);
    RunningPrompt refused = StartNotified("alice", 2, false);
    ASSERT_NE(allowed.dialog, nullptr);
    ASSERT_NE(refused.dialog, nullptr);
    struct Case {
        const char* what;
        const RunningPrompt* prompt;
        bool enter;  // else a click on "&Reboot now"
        std::vector<std::string> requests;
        std::vector<std::string> message_boxes;
        bool shown_after;
    } const cases[] = {
        {"Enter, allowed", &allowed, true, {kRebootRequest}, {}, false},
        {"the button, allowed", &allowed, false, {kRebootRequest, kRebootRequest}, {}, false},
        {"Enter, refused", &refused, true, {kRebootRequest, kRebootRequest},
         {MessageBoxRecord(refused.dialog, ERROR_PRIVILEGE_NOT_HELD)}, true},
        {"the button, another try refused", &refused, false, {kRebootRequest, kRebootRequest},
         {MessageBoxRecord(refused.dialog, ERROR_PRIVILEGE_NOT_HELD),
          MessageBoxRecord(refused.dialog, ERROR_PRIVILEGE_NOT_HELD)},
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        HWND dialog = test.prompt->dialog;
        if (!Screen(dialog).shown) {
            ASSERT_EQ(winsim::UserClickNotifyIcon(dialog, 0), static_cast<DWORD>(ERROR_SUCCESS));
        }
        DWORD input = test.enter ? winsim::UserPressKey(dialog, VK_RETURN)
                                 : winsim::UserClick(winsim::ScreenFindControl(dialog, kRebootNow));
        ASSERT_EQ(input, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(Effects("exit-windows"), test.requests);
        EXPECT_EQ(Effects("message-box"), test.message_boxes);
        EXPECT_EQ(Screen(dialog).shown, test.shown_after);
        EXPECT_TRUE(StillRunning(*test.prompt));  // the shutdown is left to Windows
        EXPECT_EQ(Icons(test.prompt->session).size(), 1u);
    }
}

TEST_F(PromptTest, DialogIsCentredInTheWorkArea)
{
    {
        winsim::StoreTransaction transaction;
        ASSERT_TRUE(transaction.Begin());
        ASSERT_TRUE(winsim::StoreSetSetting(transaction.db, "work_area", "100 40 1381 1024"));
        ASSERT_TRUE(transaction.Commit());
    }
    RunningPrompt prompt = Start("Administrator", 1);
    ASSERT_NE(prompt.dialog, nullptr);
    // A 422 x 147 window in 1281 x 984: half of 859 and of 837, each cut toward zero, past the work area's origin.
    winsim::ScreenWindow window = Screen(prompt.dialog);
    EXPECT_EQ(window.screen.left, 100 + 429);
    EXPECT_EQ(window.screen.top, 40 + 418);
    EXPECT_EQ(window.screen.right - window.screen.left, 422);
    EXPECT_EQ(window.screen.bottom - window.screen.top, 147);
    EXPECT_FALSE(window.shown);
}
