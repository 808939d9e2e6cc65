// Tokens across processes: a child starts with its creator's token as it is then, a program started as a user in
// a session reads that user's token and session, a service runs as LocalSystem in session 0; and the winsim
// tool's user and session verbs and `run --user`.
#include "ntdll/token_builder.h"
#include "services/service_restart.h"
#include "identity_fixture.h"
#include "run_process.h"

#include <chrono>
#include <thread>

namespace {

// Upper bound on one probe run; past it RunProbe reports a failure and kills the child rather than
// hanging the test.
constexpr DWORD kProbeLimitMs = 60000;
// LUID of the privilege these tests toggle; the Administrator's process token holds it disabled at
// start, so its report line reads "privilege 19 0".
constexpr DWORD kShutdown = 19;

// Exit status and combined output of one run of the winsim tool.
struct ToolResult {
    int status;
    // Standard output comes first, so a step expecting text on both streams must list the stdout
    // text before the stderr text.
    std::string output;  // standard output, then standard error
};

// One scripted call of the tool and what it must return; the steps of a list run in order on the
// same machine, so each sees the users and sessions the earlier ones left.
struct ToolStep {
    std::vector<std::string> arguments;  // after the verb's machine folder: {verb, ...}
    int status;
    const char* output;  // the whole output, {domain} standing for the machine's domain SID; or a part of it
    // False turns the check into a prefix match, for output whose tail (a token report, a usage
    // text) the step does not pin down.
    bool whole = true;
};

// Adds the token probe and the winsim tool to IdentityTest; the probe writes a token report and a
// member-administrators line.
class ProcessIdentityTest : public IdentityTest {
protected:
    void SetUp() override
    {
        IdentityTest::SetUp();
        // Places the probe where the path C:\\probe.exe, used by every launch in this file, finds
        // it.
        std::filesystem::copy_file(WINSIM_TOKEN_PROBE, Drive("probe.exe"));
    }

    void TearDown() override
    {
        std::string error;
        // Restarting the service manager runs before MachineTest::TearDown, so the machine is torn
        // down with no service process of this test still running.
        EXPECT_TRUE(winsim::ScmRestart(&error)) << error;  // a service a failed assertion left
        MachineTest::TearDown();
    }

    // Runs the probe with the token (null: this process's, through CreateProcessW); what it printed.
    std::string RunProbe(HANDLE token)
    {
        // Inheritable, and both create calls pass TRUE for inheritance, so the child can write
        // through this handle as its standard output and error.
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        // CREATE_ALWAYS empties the file each time, so the report read afterwards holds only this
        // run's output.
        HANDLE output = CreateFileW(u"C:\\report.txt", GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(output, INVALID_HANDLE_VALUE);
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = startup.hStdError = output;
        PROCESS_INFORMATION process = {};
        std::u16string command_line = u"C:\\probe.exe";
        // A null token takes CreateProcessW, whose child gets this process's token; any other
        // handle goes to CreateProcessAsUserW, which checks its type and access.
        BOOL started = token == nullptr
                           ? CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                            &startup, &process)
                           : CreateProcessAsUserW(token, nullptr, command_line.data(), nullptr, nullptr, TRUE, 0,
                                                  nullptr, nullptr, &startup, &process);
        // Only the parent's copy is closed here; the child keeps its inherited handle, and the
        // parent's copy has no further use.
        CloseHandle(output);
        EXPECT_TRUE(started) << GetLastError();
        if (!started) {
            return std::string();
        }
        // After a timeout the child is killed and then waited for without limit, so it has ended
        // before the report is read.
        if (WaitForSingleObject(process.hProcess, kProbeLimitMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the probe did not end";
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, INFINITE);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // The same C:\\report.txt the child wrote, read through the host side of the simulated
        // drive.
        return ReadLinuxFile("report.txt");
    }

    // Runs the winsim tool on this machine: {verb, arguments after the machine's folder...}.
    ToolResult RunTool(const std::vector<std::string>& arguments)
    {
        // The machine folder goes right after the verb: {"session", "logon", "alice"} becomes
        // tool, session, root_, logon, alice, the order the tool's own hint "winsim session <root>
        // logon alice" shows.
        std::vector<std::string> argv = {WINSIM_TOOL, arguments[0], root_};
        argv.insert(argv.end(), arguments.begin() + 1, arguments.end());
        ProcessResult run = RunProcess(argv);
        // Concatenated stdout then stderr, so an expected error message compares against the whole
        // text.
        return ToolResult{run.exit_code, run.out + run.err};
    }

    void ExpectToolSteps(const std::vector<ToolStep>& steps)
    {
        // Looked up once per list and put in for every "{domain}" of each step's expected output.
        std::string domain = DomainSid();
        for (const ToolStep& step : steps) {
            std::string command;
            for (const std::string& argument : step.arguments) {
                command += argument + " ";
            }
            // The step's words, space-joined, label any failure so the failing step in the list
            // can be told apart.
            SCOPED_TRACE(command);
            ToolResult result = RunTool(step.arguments);
            EXPECT_EQ(result.status, step.status);
            std::string expected = Filled(step.output, {{"{domain}", domain}});
            if (step.whole) {
                EXPECT_EQ(result.output, expected);
            } else {
                // rfind with position 0 only matches at the start, so this equals 0 exactly when
                // the output begins with the expected text.
                EXPECT_EQ(result.output.rfind(expected, 0), 0u) << result.output;
            }
        }
    }
};

// A child gets the creator's token as it stands when the child starts, so a privilege enabled
// later shows up only in children started after the change.
TEST_F(ProcessIdentityTest, ChildrenStartWithTheCreatorsTokenAsItIsThen)
{
    HANDLE adjusting = OwnToken(TOKEN_ADJUST_PRIVILEGES);
    HANDLE reading = OwnToken(TOKEN_QUERY);
    // With no token given the child inherits this process's token, so its report equals this
    // process's own report followed by the member-administrators line.
    EXPECT_EQ(RunProbe(nullptr), TokenReport(reading) + "member-administrators 1\n");
    EXPECT_EQ(PrivilegeState(reading, kShutdown), "privilege 19 0");

    // One entry: privilege 19 (LUID high part 0) with SE_PRIVILEGE_ENABLED.
    TOKEN_PRIVILEGES enable = {1, {{{kShutdown, 0}, SE_PRIVILEGE_ENABLED}}};
    ASSERT_TRUE(AdjustTokenPrivileges(adjusting, FALSE, &enable, 0, nullptr, nullptr));
    // AdjustTokenPrivileges returns TRUE even when it cannot assign a privilege; only the last
    // error tells full success from ERROR_NOT_ALL_ASSIGNED.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(PrivilegeState(reading, kShutdown), "privilege 19 2");  // one token behind both handles
    // The token contents the simulator keeps for this process changed as well, which a child
    // started from now on receives.
    EXPECT_TRUE(winsim::TokenPrivilegeEnabled(winsim::ProcessTokenContents(), kShutdown));
    std::string report = RunProbe(nullptr);
    // The second child sees attribute 2, enabled, against the 0 the first child reported.
    EXPECT_NE(report.find("privilege 19 2\n"), std::string::npos) << report;
    EXPECT_EQ(report, TokenReport(reading) + "member-administrators 1\n");
    CloseHandle(reading);
    CloseHandle(adjusting);
}

TEST_F(ProcessIdentityTest, ProgramsRunAsAUserInTheirSessionReadThatToken)
{
    // The second argument makes the user an administrator; carol's plain token is therefore
    // filtered, alice's is a standard user's.
    AddUser("alice", false);
    AddUser("carol", true);
    Logon("alice", 2);
    Logon("carol", 4);
    struct Case {
        const char* user;
        DWORD session;
        bool elevated;
        const char* member_line;
    };
    // carol appears twice: her filtered token reports no Administrators membership, her elevated
    // one does.
    const Case cases[] = {
        {"alice", 2, false, "member-administrators 0\n"},
        {"carol", 4, false, "member-administrators 0\n"},  // filtered: Administrators denies only
        {"carol", 4, true, "member-administrators 1\n"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::string(row.user) + (row.elevated ? " elevated" : ""));
        HANDLE token = UserToken(row.user, row.session, row.elevated);
        std::string report = RunProbe(token);
        EXPECT_EQ(report, TokenReport(token) + row.member_line);
        // Framing the line with newlines keeps "session 2" from matching inside a longer number or
        // word.
        EXPECT_NE(report.find("\nsession " + std::to_string(row.session) + "\n"), std::string::npos) << report;
        CloseHandle(token);
    }

    // The token must be a primary one, on a handle that may assign it.
    HANDLE token = UserToken("alice", 2, false);
    HANDLE impersonation = nullptr;
    HANDLE query_only = nullptr;
    // An impersonation token is refused, since a process needs a primary token.
    ASSERT_TRUE(DuplicateTokenEx(token, 0, nullptr, SecurityImpersonation, TokenImpersonation, &impersonation));
    // A primary token, but the handle lacks the access to assign it, so it is refused as well.
    ASSERT_TRUE(DuplicateTokenEx(token, TOKEN_QUERY, nullptr, SecurityAnonymous, TokenPrimary, &query_only));
    std::u16string command_line = u"C:\\probe.exe";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    struct Refusal {
        HANDLE token;
        DWORD error;
    };
    // The process pseudo-handle is not a token at all, which yields ERROR_INVALID_HANDLE rather
    // than an access error.
    for (const Refusal& row : {Refusal{impersonation, ERROR_BAD_TOKEN_TYPE}, Refusal{query_only, ERROR_ACCESS_DENIED},
                               Refusal{GetCurrentProcess(), ERROR_INVALID_HANDLE}}) {
        EXPECT_FALSE(CreateProcessAsUserW(row.token, nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                          nullptr, &startup, &process));
        EXPECT_EQ(GetLastError(), row.error);
    }
    for (HANDLE handle : {query_only, impersonation, token}) {
        CloseHandle(handle);
    }
}

TEST_F(ProcessIdentityTest, ServicesRunAsLocalSystemInSession0)
{
    // The service probe writes its report into C:\\svc, which has to exist first.
    std::filesystem::create_directories(Drive("svc"));
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr) << GetLastError();
    // The probe, given "service" and an output path, runs as a service and writes its token report
    // to that file.
    SC_HANDLE service = CreateServiceW(manager, u"Probe", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       u"\"C:\\probe.exe\" service C:\\svc\\token.txt", nullptr, nullptr,
                                       nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    SERVICE_STATUS status = {};
    // Polls every 5 ms for at most 20 s; the loop also ends if QueryServiceStatus fails, and the
    // next check then reports the last state read.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    // A LocalSystem token built directly, whose report is what the service's process must have
    // printed.
    HANDLE system = winsim::TokenHandleCreate(winsim::LocalSystemToken(), TOKEN_QUERY, false);
    std::string report = ReadLinuxFile("svc/token.txt");
    EXPECT_EQ(report, TokenReport(system) + "member-administrators 1\n");
    // The fixed part of LocalSystem's report: its own SID as user and primary group,
    // Administrators as owner, session 0.
    EXPECT_NE(report.find("user S-1-5-18\nowner S-1-5-32-544\nprimary-group S-1-5-18\nsession 0\n"),
              std::string::npos)
        << report;
    CloseHandle(system);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

// Each step depends on the state the steps before it left.
TEST_F(ProcessIdentityTest, ToolAddsUsersAndLogsThemOnAndOff)
{
    // Names match without regard to case, so ALICE already exists and "carol" logs on Carol, while
    // the list keeps the spelling given at add time. New users take RIDs from 1000 in order of
    // adding, the first free session after the console is 2, and "logon" for a disconnected user
    // reconnects the session.
    const std::vector<ToolStep> steps = {
        {{"user", "add", "alice"}, 0, ""},
        {{"user", "add", "Carol", "--admin"}, 0, ""},
        {{"user", "add", "ALICE"}, 1, "winsim user: add ALICE: ERROR_USER_EXISTS (1316): The specified account already "
                                      "exists.\n"},
        {{"user", "add", "a/b"}, 1, "winsim user: add a/b: ERROR_INVALID_ACCOUNT_NAME (1315): The name provided is not "
                                    "a properly formed account name.\n"},
        {{"user", "list"}, 0,
         "Administrator {domain}-500 administrator C:\\Users\\Administrator\n"
         "alice {domain}-1000 user C:\\Users\\alice\nCarol {domain}-1001 administrator C:\\Users\\Carol\n"},
        {{"session", "logon", "alice"}, 0, "session 2 (RDP-Tcp#0)\n"},
        {{"session", "logon", "carol", "--id", "5"}, 0, "session 5 (RDP-Tcp#1)\n"},
        {{"session", "disconnect", "2"}, 0, ""},
        {{"session", "list"}, 0,
         "0 Services active -\n1 Console active Administrator\n2 RDP-Tcp#0 disconnected alice\n"
         "5 RDP-Tcp#1 active Carol\n"},
        {{"session", "logon", "alice"}, 0, "session 2 (RDP-Tcp#0)\n"},  // reconnected
        {{"session", "logoff", "5"}, 0, ""},
        {{"session", "logoff", "1"}, 0, ""},
        {{"session", "list"}, 0, "0 Services active -\n1 Console active -\n2 RDP-Tcp#0 active alice\n"},
        {{"session", "logon", "Carol"}, 0, "session 1 (Console)\n"},  // the free console
        {{"session", "logon", "bob"}, 1, "winsim session: logon bob: ERROR_NO_SUCH_USER (1317): The specified account "
                                         "does not exist.\n"},
        {{"session", "logon", "alice", "--id", "0"}, 1, "winsim session: logon alice: ERROR_ACCESS_DENIED (5): Access "
                                                        "is denied.\n"},
        {{"session", "logon", "alice", "--id", "1"}, 1, "winsim session: logon alice: ERROR_ALREADY_EXISTS (183): "
                                                        "Cannot create a file when that file already exists.\n"},
        {{"session", "disconnect", "0"}, 1, "winsim session: disconnect 0: ERROR_ACCESS_DENIED (5): Access is "
                                            "denied.\n"},
        {{"session", "logoff", "7"}, 1, "winsim session: logoff 7: ERROR_NO_SUCH_LOGON_SESSION (1312): A specified "
                                        "logon session does not exist. It may already have been terminated.\n"},
        {{"session", "logoff", "x"}, 2, "winsim session: not a session id: x\n", false},
        {{"user", "remove", "alice"}, 2, "winsim user: unknown use of user\n", false},
    };
    // Logging off session 1 clears the console, which the later logon of Carol without --id takes.
    ExpectToolSteps(steps);
    // The home folder named in the list exists under the spelling given when Carol was added.
    EXPECT_TRUE(std::filesystem::is_directory(Drive("Users/Carol")));
}

TEST_F(ProcessIdentityTest, ToolRunsProgramsAsUsersInSessions)
{
    // alice is a standard user in session 2, carol an administrator in session 3.
    AddUser("alice", false);
    AddUser("carol", true);
    Logon("alice", 2);
    Logon("carol", 3);
    // Without --session the tool runs in the session the user is logged on to (carol, 3). Without
    // --user it runs as the elevated Administrator in session 1. A session the user is not in
    // exits 1, and a misuse of the options exits 2.
    const std::vector<ToolStep> steps = {
        {{"run", "--user", "alice", "--session", "2", "C:\\probe.exe"}, 0,
         "user {domain}-1000\nowner {domain}-1000\nprimary-group {domain}-513\nsession 2\nelevated 0\n", false},
        {{"run", "--user", "carol", "C:\\probe.exe"}, 0,
         "user {domain}-1001\nowner {domain}-1001\nprimary-group {domain}-513\nsession 3\nelevated 0\n", false},
        {{"run", "--elevated", "--user", "carol", "C:\\probe.exe"}, 0,
         "user {domain}-1001\nowner S-1-5-32-544\nprimary-group {domain}-513\nsession 3\nelevated 1\n", false},
        {{"run", "C:\\probe.exe"}, 0,
         "user {domain}-500\nowner S-1-5-32-544\nprimary-group {domain}-513\nsession 1\nelevated 1\n", false},
        {{"run", "--user", "alice", "--session", "3", "C:\\probe.exe"}, 1,
         "winsim: alice is not logged on in session 3 (winsim session <root> logon alice)\n"},
        {{"run", "--session", "2", "C:\\probe.exe"}, 2, "winsim: run: --session and --elevated go with --user\n",
         false},
    };
    ExpectToolSteps(steps);
}

}  // namespace
