// The simulated service control manager on a machine of its own: registration in the registry, handles and access,
// the lifecycle of a real service process with its control channel, crash restarts and deletion.
#include <windows.h>
#include <winsvc.h>

#include "kernel32/process_object.h"
#include "services/service_db.h"
#include "services/service_restart.h"
#include "machine_fixture.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using winsim::WideString;
namespace fs = std::filesystem;

struct HistoryEntry {
    std::string source;
    DWORD state;
    DWORD win32_exit;
    DWORD checkpoint;
    bool operator==(const HistoryEntry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const HistoryEntry& entry)
{
    return out << "{" << entry.source << " state=" << entry.state << " exit=" << entry.win32_exit
               << " checkpoint=" << entry.checkpoint << "}";
}

class Scm : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        {
            winsim::StoreTransaction transaction;
            ASSERT_TRUE(transaction.Begin());
            ASSERT_TRUE(winsim::StoreSetSetting(transaction.db, winsim::kDelayPercentSetting, "1"));
            ASSERT_TRUE(transaction.Commit());
        }
        fs::create_directories(Drive("svc"));
        fs::copy_file(SCM_TEST_SERVICE, Drive("svc/testsvc.exe"));
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr) << GetLastError();
    }

    void TearDown() override
    {
        // Services still running end with their supervisors, also after a failed assertion.
        std::string error;
        EXPECT_TRUE(winsim::ScmRestart(&error)) << error;
        CloseServiceHandle(manager_);
        MachineTest::TearDown();
    }

    SC_HANDLE Create(LPCWSTR name, const char* mode, DWORD access = SERVICE_ALL_ACCESS)
    {
        WideString path = u"\"C:\\svc\\testsvc.exe\" " + winsim::WideFromUtf8(mode);
        return CreateServiceW(manager_, name, nullptr, access, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                              SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    }

    static void SetRestarts(SC_HANDLE service, std::vector<DWORD> delays, DWORD reset_period_s = 86400)
    {
        std::vector<SC_ACTION> actions;
        for (DWORD delay : delays) {
            // A delay of 0 stands for "no action" here.
            actions.push_back(SC_ACTION{delay != 0 ? SC_ACTION_RESTART : SC_ACTION_NONE, delay});
        }
        SERVICE_FAILURE_ACTIONSW failure = {reset_period_s, nullptr, nullptr, static_cast<DWORD>(actions.size()),
                                            actions.data()};
        ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) << GetLastError();
    }

    static SERVICE_STATUS_PROCESS Status(SC_HANDLE service)
    {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                         sizeof status, &needed))
            << GetLastError();
        return status;
    }

    // Polls until the service reaches the state (the manager's records change from other processes).
    static SERVICE_STATUS_PROCESS WaitFor(SC_HANDLE service, DWORD state)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        SERVICE_STATUS_PROCESS status = Status(service);
        while (status.dwCurrentState != state && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            status = Status(service);
        }
        EXPECT_EQ(status.dwCurrentState, state);
        return status;
    }

    static std::vector<HistoryEntry> History(const char* fold)
    {
        std::vector<winsim::ServiceHistoryEntry> rows;
        winsim::StoreTransaction transaction;
        EXPECT_TRUE(winsim::ScmBegin(&transaction));
        EXPECT_EQ(winsim::ScmReadHistory(transaction.db, fold, &rows), static_cast<DWORD>(ERROR_SUCCESS));
        std::vector<HistoryEntry> entries;
        for (const winsim::ServiceHistoryEntry& row : rows) {
            entries.push_back(HistoryEntry{row.source, row.status.dwCurrentState, row.status.dwWin32ExitCode,
                                           row.status.dwCheckPoint});
        }
        return entries;
    }

    // Waits until the service's supervisor has ended, so that nothing of it still writes into the machine when the
    // test goes on to delete the service or the machine.
    static void WaitForSupervisorEnd(const char* fold)
    {
        winsim::ServiceRuntime runtime;
        {
            winsim::StoreTransaction transaction;
            ASSERT_TRUE(winsim::ScmBegin(&transaction));
            ASSERT_EQ(winsim::ScmReadRuntime(transaction.db, fold, &runtime), static_cast<DWORD>(ERROR_SUCCESS));
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (winsim::ProcessAlive(runtime.supervisor_pid, runtime.supervisor_start) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(winsim::ProcessAlive(runtime.supervisor_pid, runtime.supervisor_start));
    }

    static bool KeyExists(const WideString& name)
    {
        winsim::StoreTransaction transaction;
        winsim::RegKeyId key;
        EXPECT_TRUE(winsim::ScmBegin(&transaction));
        return winsim::RegStoreOpenKey(transaction.db, WideString(winsim::kServicesKeyPath) + u"\\" + name, &key) ==
               ERROR_SUCCESS;
    }

    SC_HANDLE manager_ = nullptr;
};

const HistoryEntry kStart = {"start", SERVICE_START_PENDING, 0, 0};
const HistoryEntry kRestart = {"restart", SERVICE_START_PENDING, 0, 0};
const HistoryEntry kStartPending = {"service", SERVICE_START_PENDING, 0, 1};
const HistoryEntry kRunning = {"service", SERVICE_RUNNING, 0, 0};
const HistoryEntry kStopPending = {"service", SERVICE_STOP_PENDING, 0, 2};
const HistoryEntry kStopped = {"service", SERVICE_STOPPED, 0, 0};
const HistoryEntry kCrash = {"crash", SERVICE_STOPPED, ERROR_PROCESS_ABORTED, 0};

TEST_F(Scm, RegistrationLivesInTheRegistry)
{
    SC_HANDLE service = CreateServiceW(manager_, u"Demo", u"Demo Service", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                       u"\"C:\\svc\\testsvc.exe\"", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    SERVICE_DESCRIPTIONW description = {const_cast<LPWSTR>(u"What it does.")};
    ASSERT_TRUE(ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &description));
    SetRestarts(service, {1000, 5000});
    ASSERT_TRUE(ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     u"\"C:\\new\\testsvc.exe\"", nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr));

    CloseServiceHandle(service);
    winsim::StoreTransaction transaction;
    ASSERT_TRUE(winsim::ScmBegin(&transaction));
    winsim::RegKeyId key;
    ASSERT_EQ(winsim::RegStoreOpenKey(transaction.db, u"HKLM\\SYSTEM\\CurrentControlSet\\Services\\DEMO", &key),
              ERROR_SUCCESS);
    std::vector<winsim::RegValue> values;
    ASSERT_EQ(winsim::RegStoreValues(transaction.db, key, &values), ERROR_SUCCESS);
    std::vector<std::tuple<std::string, std::string, std::string>> seen;
    for (const winsim::RegValue& value : values) {
        seen.emplace_back(winsim::Utf8FromWide(value.name.c_str()), winsim::RegTypeName(value.type),
                          winsim::RegDataText(value));
    }
    std::vector<std::tuple<std::string, std::string, std::string>> expected = {
        {"Type", "REG_DWORD", "16 (0x00000010)"},
        {"Start", "REG_DWORD", "2 (0x00000002)"},
        {"ErrorControl", "REG_DWORD", "1 (0x00000001)"},
        {"ImagePath", "REG_EXPAND_SZ", "\"C:\\new\\testsvc.exe\""},
        {"DisplayName", "REG_SZ", "Demo Service"},
        {"ObjectName", "REG_SZ", "LocalSystem"},
        {"Description", "REG_SZ", "What it does."},
        {"FailureActions", "REG_BINARY",
         "80 51 01 00 00 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 "
         "01 00 00 00 e8 03 00 00 01 00 00 00 88 13 00 00"},
    };
    EXPECT_EQ(seen, expected);
}

TEST_F(Scm, NamesHandlesAndAccess)
{
    SC_HANDLE service = Create(u"Demo", "normal");
    ASSERT_NE(service, nullptr);
    struct Case {
        const char16_t* name;
        DWORD error;
    };
    for (const Case& c : {Case{u"demo", ERROR_SERVICE_EXISTS}, Case{u"", ERROR_INVALID_NAME},
                          Case{u"a\\b", ERROR_INVALID_NAME}, Case{u"a/b", ERROR_INVALID_NAME}}) {
        EXPECT_EQ(Create(c.name, "normal"), nullptr);
        EXPECT_EQ(GetLastError(), c.error) << winsim::Utf8FromWide(c.name);
    }
    EXPECT_EQ(CreateServiceW(manager_, u"Other", u"DEMO", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"x.exe", nullptr, nullptr, nullptr, nullptr,
                             nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DUPLICATE_SERVICE_NAME));
    EXPECT_EQ(OpenServiceW(manager_, u"missing", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

    SC_HANDLE query_only = OpenServiceW(manager_, u"DEMO", SERVICE_QUERY_STATUS);
    ASSERT_NE(query_only, nullptr);
    SERVICE_STATUS status;
    EXPECT_TRUE(QueryServiceStatus(query_only, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_FALSE(ControlService(query_only, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(StartServiceW(query_only, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(DeleteService(query_only));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SC_ACTION restart = {SC_ACTION_RESTART, 1000};
    SERVICE_FAILURE_ACTIONSW failure = {60, nullptr, nullptr, 1, &restart};
    SC_HANDLE config_only = OpenServiceW(manager_, u"Demo", SERVICE_CHANGE_CONFIG);
    EXPECT_FALSE(ChangeServiceConfig2W(config_only, SERVICE_CONFIG_FAILURE_ACTIONS, &failure));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));  // a restart action needs SERVICE_START
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    DWORD needed = 0;
    EXPECT_FALSE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                                      sizeof status, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, sizeof(SERVICE_STATUS_PROCESS));
    EXPECT_FALSE(CloseServiceHandle(reinterpret_cast<SC_HANDLE>(GetCurrentProcess())));
    for (SC_HANDLE handle : {config_only, query_only, service}) {
        EXPECT_TRUE(CloseServiceHandle(handle));
    }
}

TEST_F(Scm, ServiceSideOutsideAServiceProcess)
{
    WCHAR name[] = u"";
    SERVICE_TABLE_ENTRYW table[] = {{name, [](DWORD, LPWSTR*) {}}, {nullptr, nullptr}};
    EXPECT_FALSE(StartServiceCtrlDispatcherW(table));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
    EXPECT_EQ(RegisterServiceCtrlHandlerExW(u"x", [](DWORD, DWORD, LPVOID, LPVOID) -> DWORD { return 0; }, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_IN_EXE));
}

TEST_F(Scm, StartControlAndStop)
{
    SC_HANDLE service = Create(u"Demo", "normal");
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
    SERVICE_STATUS_PROCESS running = WaitFor(service, SERVICE_RUNNING);
    EXPECT_NE(running.dwProcessId, 0u);
    EXPECT_EQ(running.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
    EXPECT_FALSE(StartServiceW(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));

    struct Case {
        DWORD control;
        BOOL result;
        DWORD error;
    };
    for (const Case& c : {Case{SERVICE_CONTROL_INTERROGATE, TRUE, 0}, Case{200, FALSE, 1234},
                          Case{SERVICE_CONTROL_PAUSE, FALSE, ERROR_INVALID_SERVICE_CONTROL},
                          Case{SERVICE_CONTROL_SHUTDOWN, FALSE, ERROR_INVALID_PARAMETER}}) {
        SERVICE_STATUS status{};
        SetLastError(0);
        EXPECT_EQ(ControlService(service, c.control, &status), c.result) << c.control;
        EXPECT_EQ(GetLastError(), c.error) << c.control;
    }
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
    // The status after the handler ran: the service may have finished stopping already.
    EXPECT_TRUE(status.dwCurrentState == SERVICE_STOP_PENDING || status.dwCurrentState == SERVICE_STOPPED);
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(GetLastError() == ERROR_SERVICE_CANNOT_ACCEPT_CTRL || GetLastError() == ERROR_SERVICE_NOT_ACTIVE);
    SERVICE_STATUS_PROCESS stopped = WaitFor(service, SERVICE_STOPPED);
    EXPECT_EQ(stopped.dwProcessId, 0u);
    EXPECT_EQ(History("demo"), (std::vector<HistoryEntry>{kStart, kStartPending, kRunning,
                                                          HistoryEntry{"service", SERVICE_RUNNING, 0, 0},
                                                          kStopPending, kStopped}));
    CloseServiceHandle(service);
}

TEST_F(Scm, StartsThatDoNotRun)
{
    // A program that never connects to the dispatcher fails the start; its end then counts as a crash.
    struct Case {
        const char* image_mode;
        DWORD start_error;
        HistoryEntry last;
    };
    const Case cases[] = {
        {"early-stop", ERROR_SUCCESS, kStopped},
        {"no-dispatch", ERROR_SERVICE_REQUEST_TIMEOUT, kCrash},
    };
    for (const Case& c : cases) {
        SC_HANDLE service = Create(u"Demo", c.image_mode);
        ASSERT_NE(service, nullptr);
        SetRestarts(service, {});
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(StartServiceW(service, 0, nullptr), c.start_error == ERROR_SUCCESS ? TRUE : FALSE) << c.image_mode;
        EXPECT_EQ(GetLastError(), c.start_error) << c.image_mode;
        WaitFor(service, SERVICE_STOPPED);
        // The supervisor ends with the process; nothing restarts a clean stop or a service without actions.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::vector<HistoryEntry> history = History("demo");
        EXPECT_EQ(history.back(), c.last) << c.image_mode;
        EXPECT_EQ(std::count(history.begin(), history.end(), kRestart), 0) << c.image_mode;
        ASSERT_TRUE(DeleteService(service));
        CloseServiceHandle(service);
    }
    SC_HANDLE missing = CreateServiceW(manager_, u"Missing", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                       SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\none\\x.exe", nullptr,
                                       nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(StartServiceW(missing, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    SERVICE_STATUS_PROCESS status = Status(missing);
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    CloseServiceHandle(missing);
}

TEST_F(Scm, CrashesAreRestartedByTheFailureActions)
{
    SC_HANDLE service = Create(u"Demo", "crash=2");
    ASSERT_NE(service, nullptr);
    SetRestarts(service, {1000, 5000});
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    // Two crashes, two restarts; the third run stays.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<HistoryEntry> expected = {kStart,   kStartPending, kRunning, kCrash,        kRestart,
                                          kStartPending, kRunning, kCrash,  kRestart, kStartPending, kRunning};
    while (History("demo").size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(History("demo"), expected);
    EXPECT_EQ(Status(service).dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    SERVICE_STATUS status;
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    WaitFor(service, SERVICE_STOPPED);
    CloseServiceHandle(service);
}

TEST_F(Scm, TheResetPeriodClearsTheFailureCount)
{
    // Actions: restart, then nothing. Within the reset period the second crash takes the second action; with a
    // reset period of 0 every crash counts as the first.
    struct Case {
        DWORD reset_period_s;
        std::vector<HistoryEntry> expected;
    };
    const Case cases[] = {
        {86400, {kStart, kStartPending, kRunning, kCrash, kRestart, kStartPending, kRunning, kCrash}},
        {0, {kStart, kStartPending, kRunning, kCrash, kRestart, kStartPending, kRunning, kCrash, kRestart,
             kStartPending, kRunning}},
    };
    for (const Case& c : cases) {
        fs::remove(Drive("svc/runs.txt"));
        SC_HANDLE service = Create(u"Demo", "crash=2");
        ASSERT_NE(service, nullptr);
        SetRestarts(service, {1000, 0}, c.reset_period_s);
        ASSERT_TRUE(StartServiceW(service, 0, nullptr));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (History("demo").size() < c.expected.size() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing more follows
        EXPECT_EQ(History("demo"), c.expected) << c.reset_period_s;
        if (Status(service).dwCurrentState == SERVICE_RUNNING) {
            SERVICE_STATUS status;
            ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
            WaitFor(service, SERVICE_STOPPED);
        }
        WaitForSupervisorEnd("demo");
        ASSERT_TRUE(DeleteService(service));
        CloseServiceHandle(service);
        // The history outlives the service: start the next case on a clean one.
        winsim::StoreTransaction transaction;
        ASSERT_TRUE(winsim::ScmBegin(&transaction));
        ASSERT_TRUE(winsim::StoreExec(transaction.db, "DELETE FROM service_status_history"));
        ASSERT_TRUE(transaction.Commit());
    }
}

TEST_F(Scm, AServiceWithoutItsSupervisorIsTakenForCrashed)
{
    SC_HANDLE service = Create(u"Demo", "normal");
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    DWORD pid = WaitFor(service, SERVICE_RUNNING).dwProcessId;
    winsim::ServiceRuntime runtime;
    {
        winsim::StoreTransaction transaction;
        ASSERT_TRUE(winsim::ScmBegin(&transaction));
        ASSERT_EQ(winsim::ScmReadRuntime(transaction.db, "demo", &runtime), static_cast<DWORD>(ERROR_SUCCESS));
    }
    ASSERT_NE(runtime.supervisor_pid, 0);
    ASSERT_EQ(kill(static_cast<pid_t>(runtime.supervisor_pid), SIGKILL), 0);
    // Once the supervisor has ended (a zombie counts as ended), the next look at the service notices.
    SERVICE_STATUS_PROCESS status = WaitFor(service, SERVICE_STOPPED);
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_PROCESS_ABORTED));
    EXPECT_EQ(History("demo").back(), kCrash);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    EXPECT_TRUE(process == nullptr || WaitForSingleObject(process, 20000) == WAIT_OBJECT_0);
    if (process != nullptr) {
        CloseHandle(process);
    }
    CloseServiceHandle(service);
}

TEST_F(Scm, DeletionWaitsForTheStopAndTheLastHandle)
{
    SC_HANDLE service = Create(u"Demo", "normal");
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceW(service, 0, nullptr));
    WaitFor(service, SERVICE_RUNNING);
    SC_HANDLE second = OpenServiceW(manager_, u"Demo", SERVICE_QUERY_STATUS);
    ASSERT_TRUE(DeleteService(service));
    EXPECT_FALSE(DeleteService(service));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(OpenServiceW(manager_, u"Demo", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
    EXPECT_EQ(Create(u"Demo", "normal"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));

    SERVICE_STATUS status;
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    WaitFor(service, SERVICE_STOPPED);
    WaitForSupervisorEnd("demo");
    CloseServiceHandle(service);
    EXPECT_TRUE(KeyExists(u"Demo"));  // `second` still holds it
    CloseServiceHandle(second);
    EXPECT_FALSE(KeyExists(u"Demo"));
    EXPECT_EQ(OpenServiceW(manager_, u"Demo", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    SC_HANDLE again = Create(u"Demo", "normal");
    EXPECT_NE(again, nullptr);
    CloseServiceHandle(again);
}

}  // namespace
