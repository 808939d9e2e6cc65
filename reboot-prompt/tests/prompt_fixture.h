// The reboot prompt on a simulated machine with a virtual clock: the program in the install folder, users logged on
// in three sessions, prompts started in a session as a logon starts them, and what a user at a session's screen sees.
//
// Sessions: 1 the built-in Administrator (elevated), 2 "alice" (an administrator, filtered token), 3 "bob" (a
// standard user). Sleep moves the machine's virtual time and returns once the prompts have handled the timer ticks
// that came due; real waits go through the fixture.
#pragma once

#include "sim_machine.h"

#include <shellapi.h>

#include "shell32/notify_area.h"
#include "user32/desktop_user.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

inline constexpr const char* kPromptPath = "C:\\Program Files\\Qemu-ga\\Pealwick.exe";
inline constexpr const char* kMarkerPath = "C:\\Program Files\\Qemu-ga\\RebootRequired.lock";
inline constexpr const char* kDialogCaption = "Reboot request";
inline constexpr const char* kRebootRequest = "flags 0x00000012 reason 0x00030002";

struct RunningPrompt {
    HANDLE process = nullptr;
    HWND dialog = nullptr;
    DWORD session = 0;
};

// Moves the virtual clock a second at a time: a periodic timer ticks once per move, however long the move.
void PassSeconds(int seconds);

// A window as its session's screen shows it; a window that is gone has a null handle.
winsim::ScreenWindow Screen(HWND window);
std::vector<winsim::NotifyIcon> Icons(DWORD session);
// The number of the session's top-level windows that are shown.
int ShownWindows(DWORD session);

class PromptTest : public ::testing::Test {
protected:
    PromptTest();
    // Ends the prompts that still run.
    void TearDown() override;

    // Starts the prompt as `user` in `session` and returns once its dialog waits for messages, its marker timer set.
    // Without the shutdown right the token lacks SeShutdownPrivilege, as a policy that takes it away leaves it.
    RunningPrompt Start(const char* user, DWORD session, bool shutdown_right = true);
    // Runs the program with one argument (none when empty) as `user` in `session`, to its end.
    ProcessResult Run(const char* user, DWORD session, const char* argument);
    // The prompt's exit code once it has ended; a prompt still running after the time limit fails the test.
    DWORD WaitForEnd(const RunningPrompt& prompt);
    bool StillRunning(const RunningPrompt& prompt);

    // The marker in place, a prompt started and its first tick past: its icon is there, its dialog hidden.
    RunningPrompt StartNotified(const char* user, DWORD session, bool shutdown_right = true);

    void CreateMarker(bool folder);
    void RemoveMarker();

    SimMachine machine_;
    std::vector<HANDLE> started_;
};
