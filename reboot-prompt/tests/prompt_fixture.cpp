/*
 * Runs the prompt on a simulated machine with a virtual clock. The constructor logs on "alice" in
 * session 2 and "bob" in session 3. Start runs the program under a session token, polls the
 * session's screen until its dialog appears, then checks the message loop answers. Each process
 * handle goes into started_, and TearDown kills and closes any still running. StartNotified builds
 * on Start by creating the marker and moving one second so the first tick shows the icon; the free
 * helpers read the session's screen and notification area.
 */
#include "prompt_fixture.h"

#include "core/text_conversion.h"
#include "ntdll/privileges.h"
#include "testing/session_users.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

// Both limits are real time, not virtual time: kStartLimit bounds the wait for the dialog, and
// kEndLimitMs bounds WaitForEnd.
constexpr auto kStartLimit = std::chrono::seconds(20);
constexpr DWORD kEndLimitMs = 20000;

// The token a logon start gives the user's programs: an administrator other than the built-in one gets the filtered
// token.
HANDLE SessionToken(const char* user, DWORD session, bool shutdown_right)
{
    winsim::TokenContents token = UserTokenContents(user, session, false);
    // Walks backward so that erasing an entry does not skip the one after it; with shutdown_right
    // set, the loop condition is false at once and nothing is erased.
    for (size_t i = token.privileges.size(); i-- > 0 && !shutdown_right;) {
        const LUID& luid = token.privileges[i].luid;
        if (luid.LowPart == winsim::kSeShutdownPrivilege && luid.HighPart == 0) {
            token.privileges.erase(token.privileges.begin() + static_cast<long>(i));
        }
    }
    return winsim::TokenHandleCreate(token, TOKEN_ALL_ACCESS, false);
}

// The prompt's dialog in the session, once the process has made it.
HWND FindDialog(DWORD session, DWORD pid)
{
    std::vector<winsim::ScreenWindow> windows;
    if (winsim::ScreenWindows(session, &windows)) {
        for (const winsim::ScreenWindow& window : windows) {
            // Only a top-level window of this process with the dialog's caption matches, so the
            // dialog's controls (which have a parent) and windows of other prompts are skipped.
            if (window.record.pid == pid && window.record.parent == nullptr && window.record.text == kDialogCaption) {
                return window.record.hwnd;
            }
        }
    }
    return nullptr;
}

}  // namespace

PromptTest::PromptTest()
{
    machine_.UseVirtualClock();
    machine_.PlaceProgram("Pealwick", kPromptPath);
    AddUser("alice", true);
    Logon("alice", 2);
    AddUser("bob", false);
    Logon("bob", 3);
}

void PromptTest::TearDown()
{
    for (HANDLE process : started_) {
        // A process that has already ended is only closed; one still running is terminated and
        // waited for before its handle is closed.
        if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, INFINITE);
        }
        CloseHandle(process);
    }
    started_.clear();
}

RunningPrompt PromptTest::Start(const char* user, DWORD session, bool shutdown_right)
{
    RunningPrompt prompt;
    prompt.session = session;
    HANDLE token = SessionToken(user, session, shutdown_right);
    std::u16string command_line = u"\"" + winsim::WideFromUtf8(kPromptPath) + u"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    bool created = CreateProcessAsUserW(token, nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &process) != FALSE;
    // The token is closed whether or not the process was created.
    CloseHandle(token);
    EXPECT_TRUE(created) << GetLastError();
    if (!created) {
        return prompt;
    }
    CloseHandle(process.hThread);
    started_.push_back(process.hProcess);
    prompt.process = process.hProcess;
    auto limit = std::chrono::steady_clock::now() + kStartLimit;
    // The poll also stops when the process exits, so a start that ends before any window does not
    // wait out the 20-second limit.
    while (prompt.dialog == nullptr && std::chrono::steady_clock::now() < limit &&
           WaitForSingleObject(prompt.process, 0) != WAIT_OBJECT_0) {
        prompt.dialog = FindDialog(session, process.dwProcessId);
        if (prompt.dialog == nullptr) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    EXPECT_NE(prompt.dialog, nullptr) << "no dialog of the prompt in session " << session;
    // Answered from the message loop, so after the timer was set.
    EXPECT_EQ(winsim::UserDeliver(prompt.dialog, {}, false), static_cast<DWORD>(ERROR_SUCCESS));
    return prompt;
}

ProcessResult PromptTest::Run(const char* user, DWORD session, const char* argument)
{
    std::vector<std::string> command = {BuildProgram("winsim"), "run", machine_.root(), "--user", user,
                                        "--session", std::to_string(session), kPromptPath};
    // An empty argument adds nothing, so the program runs as a plain prompt.
    if (argument[0] != 0) {
        command.push_back(argument);
    }
    return RunProcess(command);
}

DWORD PromptTest::WaitForEnd(const RunningPrompt& prompt)
{
    if (WaitForSingleObject(prompt.process, kEndLimitMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the prompt of session " << prompt.session << " still runs";
        // -1 cannot be mistaken for the 0 that a prompt ended by the exit verb returns.
        return static_cast<DWORD>(-1);
    }
    DWORD code = static_cast<DWORD>(-1);
    EXPECT_TRUE(GetExitCodeProcess(prompt.process, &code));
    return code;
}

bool PromptTest::StillRunning(const RunningPrompt& prompt)
{
    // A prompt that takes input answers it: one that has quit its loop does not.
    return WaitForSingleObject(prompt.process, 0) == WAIT_TIMEOUT &&
           winsim::UserDeliver(prompt.dialog, {}, false) == ERROR_SUCCESS;
}

RunningPrompt PromptTest::StartNotified(const char* user, DWORD session, bool shutdown_right)
{
    // An existing marker is left alone, so a folder marker made earlier stays a folder.
    if (!machine_.Exists(kMarkerPath)) {
        CreateMarker(false);
    }
    RunningPrompt prompt = Start(user, session, shutdown_right);
    // One second of virtual time reaches the first tick, which in the marker tests is exactly when
    // the icon appears: nothing at 999 ms, the icon at 1000.
    Sleep(1000);
    EXPECT_EQ(Icons(session).size(), 1u);
    EXPECT_EQ(ShownWindows(session), 0);
    return prompt;
}

void PromptTest::CreateMarker(bool folder)
{
    if (folder) {
        std::filesystem::create_directory(machine_.HostPath(kMarkerPath));
    } else {
        machine_.WriteFile(kMarkerPath, "");
    }
}

void PromptTest::RemoveMarker()
{
    std::filesystem::remove(machine_.HostPath(kMarkerPath));
}

void PassSeconds(int seconds)
{
    for (int i = 0; i < seconds; ++i) {
        // One Sleep per second, since a single long move would tick a periodic timer only once.
        Sleep(1000);
    }
}

winsim::ScreenWindow Screen(HWND window)
{
    std::vector<winsim::ScreenWindow> windows;
    winsim::WindowRecord record;
    if (winsim::WindowRead(window, &record) && winsim::ScreenWindows(record.session, &windows)) {
        for (const winsim::ScreenWindow& shown : windows) {
            if (shown.record.hwnd == window) {
                return shown;
            }
        }
    }
    // A window not found gives a default ScreenWindow, whose handle is null.
    return winsim::ScreenWindow();
}

std::vector<winsim::NotifyIcon> Icons(DWORD session)
{
    std::vector<winsim::NotifyIcon> icons;
    EXPECT_TRUE(winsim::SessionNotifyIcons(session, &icons));
    return icons;
}

int ShownWindows(DWORD session)
{
    std::vector<winsim::ScreenWindow> windows;
    EXPECT_TRUE(winsim::ScreenWindows(session, &windows));
    int shown = 0;
    for (const winsim::ScreenWindow& window : windows) {
        // Controls have a parent and are not counted, so a prompt's shown dialog counts as one.
        shown += window.record.parent == nullptr && window.shown ? 1 : 0;
    }
    return shown;
}
