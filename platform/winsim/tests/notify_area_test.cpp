// The notification area, icons from resources, message boxes and ExitWindowsEx: the state the shell keeps and what
// the user's clicks deliver, what a message box records and answers, and the shutdown request's privilege.
#include <windows.h>
#include <shellapi.h>

#include "core/machine_store.h"
#include "shell32/notify_area.h"
#include "testing/machine_effects.h"
#include "user32/desktop_user.h"
#include "user32/icon_images.h"
#include "identity_fixture.h"
#include "window_test_support.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Swaps the shared callback list out under commands_lock, so each check sees only the LPARAMs
// delivered since the previous take and the list starts empty again.
std::vector<LPARAM> TakeCallbacks()
{
    std::lock_guard<std::mutex> guard(commands_lock);
    std::vector<LPARAM> taken;
    taken.swap(callbacks);
    return taken;
}

// Writes one store setting in its own transaction; a failing ASSERT here returns only from this
// helper, not from the calling test.
void SetSetting(const char* name, const char* value)
{
    winsim::StoreTransaction transaction;
    ASSERT_TRUE(transaction.Begin());
    ASSERT_TRUE(winsim::StoreSetSetting(transaction.db, name, value));
    ASSERT_TRUE(transaction.Commit());
}

}  // namespace

class NotifyAreaTest : public IdentityTest {};

TEST_F(NotifyAreaTest, IconStateAndTheClicksOfAUser)
{
    // The restart broadcast is registered under this name, and its arrival is what later shows up
    // in the callbacks as -1.
    taskbar_created = RegisterWindowMessageW(u"TaskbarCreated");
    DialogThread thread(false);
    // Width and height 0 with LR_DEFAULTCOLOR take the group's default image, which the shell
    // later describes as 32x32.
    HICON image = static_cast<HICON>(LoadImageW(nullptr, MAKEINTRESOURCEW(101), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
    ASSERT_NE(image, nullptr) << GetLastError();
    NOTIFYICONDATAW data = {};
    data.cbSize = NOTIFYICONDATAW_V3_SIZE;
    data.hWnd = thread.dialog();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    data.uCallbackMessage = WM_USER;
    data.hIcon = image;
    memcpy(data.szTip, u"Tip", sizeof u"Tip");
    memcpy(data.szInfo, u"Balloon\ntext", sizeof u"Balloon\ntext");
    memcpy(data.szInfoTitle, u"Title", sizeof u"Title");
    data.uVersion = NOTIFYICON_VERSION;
    data.dwInfoFlags = NIIF_WARNING;
    // NIM_SETVERSION needs an icon that was already added for this window and id, so it fails
    // before NIM_ADD.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_SETVERSION, &data));  // not added yet
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    // A second add for the same window and id is refused rather than creating a duplicate.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));
    std::vector<winsim::NotifyIcon> icons;
    ASSERT_TRUE(winsim::SessionNotifyIcons(1, &icons));
    ASSERT_EQ(icons.size(), 1u);
    // NIM_ADD does not take uVersion, so the icon stays at version 0 until NIM_SETVERSION below.
    EXPECT_EQ(icons[0].version, 0u);
    EXPECT_EQ(icons[0].icon, "32x32 32 bpp, group 101");
    EXPECT_EQ(icons[0].tip, "Tip");
    EXPECT_EQ(icons[0].info, "Balloon\ntext");
    EXPECT_EQ(icons[0].info_title, "Title");
    EXPECT_EQ(icons[0].info_flags, static_cast<DWORD>(NIIF_WARNING));
    // NIF_INFO on the add shows the balloon at once and counts it as the first balloon.
    EXPECT_TRUE(icons[0].balloon_shown);
    EXPECT_EQ(icons[0].balloons, 1);

    // Before NIM_SETVERSION the shell speaks version 0: a click is only the mouse messages, a balloon click nothing.
    ASSERT_EQ(winsim::UserClickNotifyIcon(thread.dialog(), 0), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(TakeCallbacks(), (std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    ASSERT_TRUE(Shell_NotifyIconW(NIM_SETVERSION, &data));
    ASSERT_EQ(winsim::UserClickNotifyIcon(thread.dialog(), 0), static_cast<DWORD>(ERROR_SUCCESS));
    // At NOTIFYICON_VERSION the same click also delivers NIN_SELECT after the button messages.
    EXPECT_EQ(TakeCallbacks(), (std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT}));
    ASSERT_EQ(winsim::UserClickBalloon(thread.dialog(), 0), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(TakeCallbacks(), (std::vector<LPARAM>{NIN_BALLOONUSERCLICK}));
    EXPECT_EQ(winsim::UserClickBalloon(thread.dialog(), 0), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // No icon with id 1 was added for this window.
    EXPECT_EQ(winsim::UserClickNotifyIcon(thread.dialog(), 1), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ASSERT_TRUE(winsim::SessionNotifyIcons(1, &icons));
    EXPECT_EQ(icons[0].version, static_cast<UINT>(NOTIFYICON_VERSION));
    EXPECT_FALSE(icons[0].balloon_shown);
    // Icons belong to session 1, so session 2 lists none.
    EXPECT_TRUE(winsim::SessionNotifyIcons(2, &icons) && icons.empty());

    // A restarted shell forgets the icon and tells the session's windows.
    ASSERT_EQ(winsim::ShellRestart(1), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(TakeCallbacks(), (std::vector<LPARAM>{-1}));
    EXPECT_TRUE(winsim::SessionNotifyIcons(1, &icons) && icons.empty());
    // The restart dropped the icon, so there is nothing left to delete.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
    EXPECT_TRUE(DestroyIcon(image));
    // The handle is gone after the first destroy, so a second destroy fails.
    EXPECT_FALSE(DestroyIcon(image));
    EXPECT_EQ(LoadImageW(nullptr, MAKEINTRESOURCEW(102), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR), nullptr);
    // An explicit 16x16 request picks the 16x16 image from the same group 101.
    HANDLE small = LoadImageW(nullptr, MAKEINTRESOURCEW(101), IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR);
    std::string description;
    EXPECT_TRUE(winsim::IconDescription(static_cast<HICON>(small), &description));
    EXPECT_EQ(description, "16x16 32 bpp, group 101");
}

TEST_F(NotifyAreaTest, MessageBoxesAreRecordedAndAnsweredAsTheTestSays)
{
    // answer_setting is written as message_box_answer, and a null entry writes "0". With "0" the
    // box gives its default button: IDOK for MB_ICONERROR, or IDNO because of MB_DEFBUTTON2. "7"
    // (IDNO) is a YESNO button and is returned as is. "2" (IDCANCEL) is not a YESNO button, so the
    // default IDYES comes back, while OKCANCEL does have it.
    struct Box {
        UINT type;
        const char* answer_setting;  // null: none
        int answer;
    } const boxes[] = {
        {MB_ICONERROR, nullptr, IDOK},
        {MB_YESNO | MB_DEFBUTTON2, nullptr, IDNO},
        {MB_YESNO, "7", IDNO},
        {MB_YESNO, "2", IDYES},  // not one of its buttons: the default
        {MB_OKCANCEL, "2", IDCANCEL},
    };
    for (const Box& box : boxes) {
        SetSetting("message_box_answer", box.answer_setting != nullptr ? box.answer_setting : "0");
        EXPECT_EQ(MessageBoxW(nullptr, u"Failed to initialize reboot (error: 1314)\n", u"Reboot request", box.type),
                  box.answer)
            << box.type;
    }
    // Each box adds one effect. Type 0x00000010 is MB_ICONERROR, and the text's newline is
    // recorded escaped as \n.
    std::vector<std::string> recorded = Effects("message-box");
    ASSERT_EQ(recorded.size(), 5u);
    EXPECT_EQ(recorded[0],
              "owner 0x0 type 0x00000010 caption \"Reboot request\" text \"Failed to initialize reboot (error: "
              "1314)\\n\"");
}

TEST_F(NotifyAreaTest, ExitWindowsNeedsTheShutdownPrivilegeEnabled)
{
    UINT flags = EWX_REBOOT | EWX_FORCEIFHUNG;
    DWORD reason = SHTDN_REASON_MAJOR_SOFTWARE | SHTDN_REASON_MINOR_INSTALLATION;
    // The privilege is not enabled in the token yet, so the call fails and nothing is recorded.
    EXPECT_FALSE(ExitWindowsEx(flags, reason));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));
    EXPECT_TRUE(Effects("exit-windows").empty());
    HANDLE token = OwnToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
    TOKEN_PRIVILEGES enable = {};
    enable.PrivilegeCount = 1;
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, u"SeShutdownPrivilege", &enable.Privileges[0].Luid));
    enable.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &enable, 0, nullptr, nullptr));
    EXPECT_TRUE(ExitWindowsEx(flags, reason));
    // 0x12 is EWX_REBOOT (0x2) | EWX_FORCEIFHUNG (0x10). 0x00030002 is SHTDN_REASON_MAJOR_SOFTWARE
    // (0x00030000) | SHTDN_REASON_MINOR_INSTALLATION (0x2).
    EXPECT_EQ(Effects("exit-windows"), (std::vector<std::string>{"flags 0x00000012 reason 0x00030002"}));
    // Disabling the privilege again keeps later tests from inheriting it; the result of that call
    // is not checked.
    enable.Privileges[0].Attributes = 0;
    AdjustTokenPrivileges(token, FALSE, &enable, 0, nullptr, nullptr);
    CloseHandle(token);
}
