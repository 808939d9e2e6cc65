// The service: its status reports, its answers to controls, the prompts it starts in the user sessions at start
// and the `exit` it sends them at stop, and its debug log.
#include "discwarden_machine.h"

#include "advapi32/logon_sessions.h"
#include "services/service_db.h"
#include "testing/session_users.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace {

const char kPromptRuns[] = "C:\\Users\\Public\\prompt-runs.txt";

void SessionChange(DWORD (*change)(sqlite3*, DWORD), DWORD session)
{
    winsim::StoreTransaction transaction;
    ASSERT_TRUE(winsim::AccountsBegin(&transaction));
    ASSERT_EQ(change(transaction.db, session), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(transaction.Commit());
}

// The prompt runs, sorted: "<user> <session> <desktop> <argument>".
std::vector<std::string> PromptRuns(const DiscwardenMachine& machine)
{
    std::vector<std::string> runs;
    std::istringstream lines(machine.Exists(kPromptRuns) ? machine.ReadFile(kPromptRuns) : "");
    for (std::string line; std::getline(lines, line);) {
        runs.push_back(line.substr(0, line.find('\r')));
    }
    std::sort(runs.begin(), runs.end());
    return runs;
}

TEST(Service, ReportsControlsPromptsInUserSessionsAndDebugLog)
{
    DiscwardenMachine machine;
    winsim::UserAccount user;
    ASSERT_EQ(winsim::UserAdd("alice", false, &user), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(winsim::UserAdd("bob", true, &user), static_cast<DWORD>(ERROR_SUCCESS));
    SessionChange(winsim::SessionLogoff, 1);  // the console without a user
    Logon("alice", 2);
    Logon("bob", 3);
    SessionChange(winsim::SessionDisconnect, 3);  // still logged on
    ASSERT_EQ(machine.RunMonitor("install").exit_code, 0);
    machine.SetDebugLog(1);

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = OpenServiceW(manager, u"Discwarden", SERVICE_ALL_ACCESS);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    ASSERT_TRUE(WaitForState(service, SERVICE_RUNNING));
    for (int i = 0; i < 100 && PromptRuns(machine).size() < 2; ++i) {  // the prompts are not waited for
        Sleep(50);
    }
    EXPECT_EQ(PromptRuns(machine),
              (std::vector<std::string>{"alice 2 winsta0\\default ", "bob 3 winsta0\\default "}));

    struct Control {
        DWORD code;
        bool accepted;
        DWORD error;
    } controls[] = {
        {SERVICE_CONTROL_INTERROGATE, true, 0},
        {128, false, ERROR_CALL_NOT_IMPLEMENTED},             // user-defined: answered by the handler
        {SERVICE_CONTROL_PAUSE, false, ERROR_INVALID_SERVICE_CONTROL},  // not among the accepted controls
    };
    for (const Control& control : controls) {
        SERVICE_STATUS status = {};
        EXPECT_EQ(ControlService(service, control.code, &status) != FALSE, control.accepted) << control.code;
        if (!control.accepted) {
            EXPECT_EQ(GetLastError(), control.error) << control.code;
        }
    }
    SERVICE_STATUS status = {};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    ASSERT_TRUE(WaitForState(service, SERVICE_STOPPED));
    for (int i = 0; i < 100 && PromptRuns(machine).size() < 4; ++i) {
        Sleep(50);
    }
    EXPECT_EQ(PromptRuns(machine),
              (std::vector<std::string>{"alice 2 winsta0\\default ", "alice 2 winsta0\\default exit",
                                        "bob 3 winsta0\\default ", "bob 3 winsta0\\default exit"}));

    std::vector<winsim::ServiceHistoryEntry> history;
    {
        winsim::StoreTransaction transaction;
        ASSERT_TRUE(winsim::ScmBegin(&transaction));
        std::string fold;
        ASSERT_TRUE(winsim::ScmFoldName(u"Discwarden", &fold));
        ASSERT_EQ(winsim::ScmReadHistory(transaction.db, fold, &history), static_cast<DWORD>(ERROR_SUCCESS));
    }
    std::vector<std::string> reports;
    for (const winsim::ServiceHistoryEntry& entry : history) {
        if (entry.source == winsim::kSourceService) {
            reports.push_back(std::to_string(entry.status.dwCurrentState) + " " +
                              std::to_string(entry.status.dwCheckPoint) + " " +
                              std::to_string(entry.status.dwWaitHint) + " " +
                              std::to_string(entry.status.dwControlsAccepted) + " " +
                              std::to_string(entry.status.dwWin32ExitCode));
        }
    }
    EXPECT_EQ(reports, (std::vector<std::string>{"2 1 3000 0 0", "2 2 3000 0 0", "4 0 0 1 0", "3 3 0 1 0",
                                                 "1 0 0 0 0"}));  // the manager keeps no controls of a stopped one

    std::string log = machine.ReadFile(kLog);
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(Count(log, "\xFF\xFE"), 1u);
    const char* lines[] = {
        "======================================================",
        "Service started. Product version: 1.2.9",
        "SvcMain() started",
        "Attempting to start '\"C:\\Program Files\\Qemu-ga\\Pealwick.exe\"' in all sessions",
        "Found 4 active sessions",
        "Session #0: id=0, name=Services, username=",
        "Session #2: id=2, name=RDP-Tcp#0, username=alice",
        "Pealwick started successfully.",
        "SvcMain: waiting for stop event",
        "SvcCtrlHandler(SERVICE_CONTROL_STOP, ...)",
        "SvcMain: stop event triggered, terminating",
        "Attempting to start '\"C:\\Program Files\\Qemu-ga\\Pealwick.exe\" exit' in all sessions",
        "SvcMain() finished",
        "Service stopped",
    };
    size_t at = 0;
    for (const char* line : lines) {
        size_t found = log.find(Utf16(std::string("] ") + line + "\r\n"), at);
        EXPECT_NE(found, std::string::npos) << line;
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(log.substr(2, 2 * 26), Utf16("[17.12.2026 03:04:05.000] "));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

}  // namespace
