// The window system: a dialog laid out from its template, the keyboard and mouse of a dialog as a user gives them,
// registered messages, timers on the virtual clock, and messages across processes and sessions.
#include <windows.h>

#include "core/failure_injection.h"
#include "core/machine_store.h"
#include "core/text_conversion.h"
#include "user32/desktop_user.h"
#include "identity_fixture.h"
#include "window_test_support.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using winsim::ScreenWindow;

namespace {

// Tests the simulated window system through a dialog built from template 102: its layout in
// pixels, user input given through the winsim User calls, registered message numbers, timers
// driven by the virtual clock, and messages reaching probe programs in other processes and
// sessions. DialogThread and RecordingProc from the support header run a dialog on its own thread
// and record the commands it receives, which TakeCommands hands back and clears. The process tests
// copy the probe program to C and wait for its window to appear before sending it anything.
// kProbeLimitMs caps each wait for a probe, in milliseconds.
constexpr DWORD kProbeLimitMs = 20000;

}  // namespace

// Reuses the identity fixture, whose AddUser, Logon, UserToken, Drive and root_ the tests below
// call.
class WindowTest : public IdentityTest {};

TEST_F(WindowTest, DialogIsLaidOutFromItsTemplateInDialogUnits)
{
    // A null instance still finds template 102.
    HWND dialog = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(102), nullptr, RecordingProc, 0);
    ASSERT_NE(dialog, nullptr) << GetLastError();
    WCHAR text[64];
    EXPECT_EQ(GetWindowTextW(dialog, text, 64), 12);
    EXPECT_EQ(winsim::Utf8FromWide(text), "Probe dialog");
    // The template style lacks WS_VISIBLE, so the dialog stays hidden until it is shown.
    EXPECT_FALSE(IsWindowVisible(dialog));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(dialog, GWL_STYLE)),
              static_cast<DWORD>(DS_SETFONT | DS_MODALFRAME | DS_FIXEDSYS | WS_POPUP | WS_CAPTION | WS_SYSMENU));
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(dialog, GWL_EXSTYLE)), static_cast<DWORD>(WS_EX_APPWINDOW));
    RECT window;
    ASSERT_TRUE(GetWindowRect(dialog, &window));
    // 277 x 73 units of a 6 x 13 font: a client area of 416 x 119, with a 3-pixel frame and a 22-pixel caption.
    EXPECT_EQ(window.left, 0);
    EXPECT_EQ(window.top, 0);
    // From the origin 0,0 that gives 416 + 3 + 3 = 422 across and 119 + 22 + 3 + 3 = 147 down.
    EXPECT_EQ(window.right, 422);
    EXPECT_EQ(window.bottom, 147);
    // The screen records below carry the text set here, newlines included, not the template's.
    ASSERT_TRUE(SetDlgItemTextW(dialog, 103, u"Line one\n\nLine two?"));
    // Each expected rect is the client origin (3, 25), that is the frame and the frame plus
    // caption, plus the control's pixel offset; for example the First button at 11, 85 of size 75
    // x 23 spans 14..89 across and 110..133 down.
    struct Control {
        int id;
        const char* class_name;
        const char* text;
        RECT screen;
        DWORD style;
    } const controls[] = {
        {103, "Static", "Line one\n\nLine two?", {3 + 11, 25 + 11, 3 + 11 + 395, 25 + 11 + 65},
         WS_CHILD | WS_VISIBLE | WS_GROUP | SS_LEFT},
        {104, "Button", "&First", {3 + 11, 25 + 85, 3 + 11 + 75, 25 + 85 + 23},
         WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON},
        {105, "Button", "&Second", {3 + 330, 25 + 85, 3 + 330 + 75, 25 + 85 + 23},
         WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON},
    };
    std::vector<ScreenWindow> screen;
    ASSERT_TRUE(winsim::ScreenWindows(1, &screen));
    // Session 1 lists the dialog first and its three controls after it in template order, hence
    // index i + 1.
    ASSERT_EQ(screen.size(), 4u);
    for (size_t i = 0; i < 3; ++i) {
        const Control& expected = controls[i];
        SCOPED_TRACE(expected.id);
        HWND control = GetDlgItem(dialog, expected.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(GetParent(control), dialog);
        EXPECT_EQ(GetDlgCtrlID(control), expected.id);
        EXPECT_EQ(screen[i + 1].record.hwnd, control);
        EXPECT_EQ(screen[i + 1].record.class_name, expected.class_name);
        EXPECT_EQ(screen[i + 1].record.text, expected.text);
        EXPECT_EQ(screen[i + 1].record.style, expected.style);
        RECT rect;
        ASSERT_TRUE(GetWindowRect(control, &rect));
        EXPECT_EQ(rect.left, expected.screen.left);
        EXPECT_EQ(rect.top, expected.screen.top);
        EXPECT_EQ(rect.right, expected.screen.right);
        EXPECT_EQ(rect.bottom, expected.screen.bottom);
    }
    // 106 is no control of the template.
    EXPECT_EQ(GetDlgItem(dialog, 106), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND));
    // A negative top is accepted, and the children move with the dialog: First lands at 301 + 14 =
    // 315 and -60 + 110 = 50.
    ASSERT_TRUE(SetWindowPos(dialog, nullptr, 301, -60, 0, 0, SWP_NOSIZE | SWP_NOZORDER));
    ASSERT_TRUE(GetWindowRect(GetDlgItem(dialog, 104), &window));
    EXPECT_EQ(window.left, 301 + 14);
    EXPECT_EQ(window.top, -60 + 110);
    RECT area;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    // The work area is 1024 by 728 pixels.
    EXPECT_EQ(area.right - area.left, 1024);
    EXPECT_EQ(area.bottom - area.top, 728);
    HWND control = GetDlgItem(dialog, 103);
    // Destroying the dialog destroys its controls too.
    EXPECT_TRUE(DestroyWindow(dialog));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_FALSE(IsWindow(control));
    MSG quit;
    EXPECT_EQ(GetMessageW(&quit, nullptr, 0, 0), FALSE);  // WM_DESTROY posted the quit message
}

TEST_F(WindowTest, UserInputReachesTheDialogAsOnWindows)
{
    // Each step gets a freshly shown dialog, so focus starts on no control. Only First and Second
    // are tab stops, so one Tab focuses First, two focus Second and three wrap back to First;
    // Enter with no focus falls to the default button, First.
    struct Step {
        const char* what;
        std::vector<UINT> keys_before;  // keys pressed first, their commands not counted
        const char* click;              // a control's text to click, or null
        UINT key;                       // else this key, or 0 for the close button
        std::vector<int> commands;
    } const steps[] = {
        {"click", {}, "&Second", 0, {105}},
        {"Enter without focus presses the default button", {}, nullptr, VK_RETURN, {104}},
        {"Tab to the first stop, Enter", {VK_TAB}, nullptr, VK_RETURN, {104}},
        {"Tab twice, Enter presses the focused button", {VK_TAB, VK_TAB}, nullptr, VK_RETURN, {105}},
        {"Tab three times wraps around", {VK_TAB, VK_TAB, VK_TAB}, nullptr, VK_RETURN, {104}},
        {"Escape is IDCANCEL", {}, nullptr, VK_ESCAPE, {IDCANCEL}},
        {"the close button is IDCANCEL", {}, nullptr, 0, {IDCANCEL}},
        {"Space on the focused button", {VK_TAB, VK_TAB}, nullptr, VK_SPACE, {105}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        DialogThread thread(true);
        ASSERT_NE(thread.dialog(), nullptr);
        for (UINT key : step.keys_before) {
            ASSERT_EQ(winsim::UserPressKey(thread.dialog(), key), static_cast<DWORD>(ERROR_SUCCESS));
        }
        // Drops the commands the keys_before produced, so only the last action's commands are
        // compared.
        TakeCommands();
        // Clicks the control found by its text, else presses the key, else uses the close button
        // when key is 0.
        DWORD result = step.click != nullptr
                           ? winsim::UserClick(winsim::ScreenFindControl(thread.dialog(), step.click))
                           : step.key != 0 ? winsim::UserPressKey(thread.dialog(), step.key)
                                           : winsim::UserClose(thread.dialog());
        ASSERT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS));
        winsim::UserDeliver(thread.dialog(), {}, false);  // a posted IDCANCEL is handled too
        EXPECT_EQ(TakeCommands(), step.commands);
    }
    DialogThread hidden(false);
    // A dialog never shown refuses clicks and keys with ERROR_ACCESS_DENIED, though the screen
    // list of session 1 still names it and that of session 2 does not.
    EXPECT_EQ(winsim::UserClick(GetDlgItem(hidden.dialog(), 104)), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(winsim::UserPressKey(hidden.dialog(), VK_RETURN), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(winsim::ScreenFindWindow(1, "Probe dialog"), hidden.dialog());
    EXPECT_EQ(winsim::ScreenFindWindow(2, "Probe dialog"), nullptr);
}

TEST_F(WindowTest, RegisteredMessagesAreOneNumberPerNameOnTheMachine)
{
    // Registered numbers fall in 0xC000..0xFFFF; names differing only in case share one number,
    // distinct names get distinct numbers, and an empty name gives 0 with ERROR_INVALID_PARAMETER.
    UINT first = RegisterWindowMessageW(u"Discwarden-PealwickExit");
    EXPECT_GE(first, 0xC000u);
    EXPECT_LE(first, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessageW(u"DISCWARDEN-pealwickexit"), first);
    UINT other = RegisterWindowMessageW(u"TaskbarCreated");
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, first);
    EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

namespace {

// A dialog's timer of 1000 ms ticks as the virtual clock moves, and only then.
void ExpectTimerTicksOnTheVirtualClock()
{
    {
        // Turns the virtual clock on in the machine store, committed before the dialog thread sets
        // its timer.
        winsim::StoreTransaction transaction;
        ASSERT_TRUE(transaction.Begin());
        ASSERT_TRUE(winsim::StoreSetSetting(transaction.db, "virtual_clock", "1"));
        ASSERT_TRUE(transaction.Commit());
    }
    // timer_ticks is shared by every test, so it is cleared before this timer starts.
    timer_ticks = 0;
    DialogThread thread(false, 1000);
    struct Advance {
        DWORD ms;
        int ticks;
    } const advances[] = {{999, 0}, {1, 1}, {500, 1}, {500, 2}, {5000, 3}, {1000, 4}};
    for (const Advance& advance : advances) {
        Sleep(advance.ms);
        EXPECT_EQ(timer_ticks, advance.ticks) << "after " << advance.ms;
    }
}

}  // namespace

TEST_F(WindowTest, TimersTickOnTheVirtualClock)
{
    ExpectTimerTicksOnTheVirtualClock();
}

// Without the counter that tells the clock moved (its file unusable), the timers are looked at every time.
TEST_F(WindowTest, TimersTickOnTheVirtualClockWithoutItsCounter)
{
    // run/virtual-clock under the machine root is made a directory before the clock is switched
    // on.
    std::filesystem::create_directories(root_ + "/run/virtual-clock");
    ExpectTimerTicksOnTheVirtualClock();
}

TEST_F(WindowTest, BroadcastsReachTheTopLevelWindowsOfTheCallersSessionOnly)
{
    // The probe program goes onto drive C, which the command lines name as C:\probe.exe.
    std::filesystem::copy_file(WINSIM_WINDOW_PROBE, Drive("probe.exe"));
    AddUser("alice", true);
    Logon("alice", 2);
    struct Probe {
        const char* caption;
        DWORD session;
        PROCESS_INFORMATION process;
    } probes[] = {{"one", 1, {}}, {"two", 1, {}}, {"other", 2, {}}};
    for (Probe& probe : probes) {
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        std::u16string command_line = u"C:\\probe.exe " + winsim::WideFromUtf8(probe.caption);
        // Session 1 probes run under the caller's own token; the session 2 probe runs under the
        // token of the user logged on there.
        HANDLE token = probe.session == 1 ? nullptr : UserToken("alice", probe.session, false);
        ASSERT_TRUE(token == nullptr ? CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0,
                                                      nullptr, nullptr, &startup, &probe.process)
                                     : CreateProcessAsUserW(token, nullptr, command_line.data(), nullptr, nullptr,
                                                            FALSE, 0, nullptr, nullptr, &startup, &probe.process));
        std::string caption = std::string("Probe ") + probe.caption;
        // Polls up to 2000 times with 5 ms sleeps, about 10 seconds, until the probe's captioned
        // dialog shows in its session, so the broadcast below can find it.
        for (int i = 0; i < 2000 && winsim::ScreenFindWindow(probe.session, caption) == nullptr; ++i) {
            Sleep(5);
        }
        ASSERT_NE(winsim::ScreenFindWindow(probe.session, caption), nullptr) << caption;
    }
    UINT exit_message = RegisterWindowMessageW(u"winsim-probe-exit");
    // The broadcast carries 7 as wParam, which each probe it reaches ends with as its exit code.
    ASSERT_TRUE(SendMessageW(HWND_BROADCAST, exit_message, 7, 0) == 0);
    for (Probe& probe : probes) {
        SCOPED_TRACE(probe.caption);
        if (probe.session == 1) {
            ASSERT_EQ(WaitForSingleObject(probe.process.hProcess, kProbeLimitMs), WAIT_OBJECT_0);
            DWORD code = 0;
            GetExitCodeProcess(probe.process.hProcess, &code);
            EXPECT_EQ(code, 7u);
        } else {
            // The session 2 probe was not reached and still runs 200 ms later.
            EXPECT_EQ(WaitForSingleObject(probe.process.hProcess, 200), static_cast<DWORD>(WAIT_TIMEOUT));
            HWND other = winsim::ScreenFindWindow(2, "Probe other");
            ASSERT_TRUE(PostMessageW(other, exit_message, 9, 0));  // named, it is reached from any session
            ASSERT_EQ(WaitForSingleObject(probe.process.hProcess, kProbeLimitMs), WAIT_OBJECT_0);
            DWORD code = 0;
            GetExitCodeProcess(probe.process.hProcess, &code);
            EXPECT_EQ(code, 9u);
        }
        CloseHandle(probe.process.hThread);
        CloseHandle(probe.process.hProcess);
    }
    std::vector<ScreenWindow> left;
    ASSERT_TRUE(winsim::ScreenWindows(1, &left));
    // With both session 1 probes ended and the test holding no window, that session has no windows
    // left.
    EXPECT_TRUE(left.empty());
}

TEST_F(WindowTest, WaitForInputIdleReturnsOnceTheProgramAsksForAMessage)
{
    std::filesystem::copy_file(WINSIM_WINDOW_PROBE, Drive("probe.exe"));
    struct Case {
        const char* caption;
        bool dialog_fails;  // the probe then ends before it asks for a message
        DWORD result;
    } cases[] = {{"idle", false, 0}, {"ended", true, WAIT_FAILED}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.caption);
        if (test.dialog_fails) {
            // The probe's CreateDialogParamW fails once with ERROR_NOT_ENOUGH_MEMORY, so the probe
            // returns 100 without asking for a message and WaitForInputIdle gives WAIT_FAILED.
            ASSERT_TRUE(winsim::FailureAdd("CreateDialogParamW", ERROR_NOT_ENOUGH_MEMORY, 1, nullptr));
        }
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        std::u16string command_line = u"C:\\probe.exe " + winsim::WideFromUtf8(test.caption);
        ASSERT_TRUE(CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &process));
        EXPECT_EQ(WaitForInputIdle(process.hProcess, kProbeLimitMs), test.result);
        // Idle, its window is there at once; ended, it has none.
        HWND window = winsim::ScreenFindWindow(1, std::string("Probe ") + test.caption);
        EXPECT_EQ(window != nullptr, !test.dialog_fails);
        if (window != nullptr) {
            // Ends the idle probe through its registered message, so the wait below does not run
            // out.
            PostMessageW(window, RegisterWindowMessageW(u"winsim-probe-exit"), 0, 0);
        }
        EXPECT_EQ(WaitForSingleObject(process.hProcess, kProbeLimitMs), WAIT_OBJECT_0);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
}
