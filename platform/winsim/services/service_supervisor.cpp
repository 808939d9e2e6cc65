#include "service_supervisor.h"

#include "service_channel.h"
#include "service_db.h"

#include "core/machine_paths.h"
#include "kernel32/process_object.h"
#include "ntdll/token_builder.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace winsim {
namespace {

constexpr const char* kSuperviseVariable = "WINSIM_SCM_SUPERVISE";   // <name>:<generation>
constexpr const char* kServiceVariable = "WINSIM_SERVICE";           // read by the dispatcher
constexpr int kReportFd = 3;                                         // the supervisor's report pipe
constexpr auto kConnectTimeout = std::chrono::seconds(30);           // for the service to reach its dispatcher
constexpr DWORD kConnectPollMs = 2;

void Report(int* report_fd, DWORD result)
{
    if (*report_fd >= 0) {
        uint32_t value = result;
        ssize_t written = write(*report_fd, &value, sizeof value);
        (void)written;
        close(*report_fd);
        *report_fd = -1;
    }
}

// Service and supervisor output lands in <root>/run/services/<name>.log, or nowhere when the log cannot be opened;
// nothing is tied to the starter's streams (a starter's reader would wait for them to close).
void DetachStandardStreams(const std::string& fold)
{
    std::string log;
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    int log_fd = MachineRunPath("services/" + fold + ".log", &log)
                     ? open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)
                     : -1;
    int output_fd = log_fd >= 0 ? log_fd : null_fd;
    dup2(null_fd, STDIN_FILENO);
    dup2(output_fd, STDOUT_FILENO);
    dup2(output_fd, STDERR_FILENO);
    close(null_fd);
    close(log_fd);
}

// Records this process as the supervisor of the service's current start.
void TakeOver(ServiceRuntime* runtime)
{
    pid_t self = getpid();
    runtime->supervisor_pid = self;
    runtime->supervisor_start = static_cast<long long>(ProcessStartTime(self));
}

// Creates the service process for this generation; its process handle and pid, or nullptr with the error in `error`.
HANDLE CreateServiceProcess(const std::string& fold, long long generation, DWORD* pid, DWORD* error)
{
    ServiceConfig config;
    {
        StoreTransaction transaction;
        if (!ScmBegin(&transaction)) {
            *error = GetLastError();
            return nullptr;
        }
        *error = ScmReadConfig(transaction.db, fold, &config, nullptr);
        if (*error != ERROR_SUCCESS) {
            return nullptr;
        }
        transaction.Commit();
    }
    ControlChannelRemove(fold);  // a crashed process's channel is stale
    std::string mark = fold + ":" + std::to_string(generation);
    setenv(kServiceVariable, mark.c_str(), 1);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    WideString command_line = config.image_path;
    // Services start as LocalSystem in session 0, in the system folder, with the environment of the manager (here:
    // of the starter).
    HANDLE system = TokenHandleCreate(LocalSystemToken(), TOKEN_ALL_ACCESS, false);
    BOOL created = system != nullptr &&
                   CreateProcessAsUserW(system, nullptr, command_line.data(), nullptr, nullptr, FALSE,
                                        CREATE_NO_WINDOW, nullptr, u"C:\\Windows\\System32", &startup, &process);
    *error = created ? ERROR_SUCCESS : GetLastError();
    if (system != nullptr) {
        CloseHandle(system);
    }
    unsetenv(kServiceVariable);
    if (!created) {
        return nullptr;
    }
    CloseHandle(process.hThread);
    *pid = process.dwProcessId;
    StoreTransaction transaction;
    ServiceRuntime runtime;
    if (ScmBegin(&transaction) && ScmReadRuntime(transaction.db, fold, &runtime) == ERROR_SUCCESS &&
        runtime.generation == generation && runtime.status.dwProcessId == 0 &&
        runtime.status.dwCurrentState != SERVICE_STOPPED) {
        runtime.status.dwProcessId = process.dwProcessId;
        runtime.process_start = static_cast<long long>(ProcessStartTime(static_cast<pid_t>(process.dwProcessId)));
        TakeOver(&runtime);
        if (ScmWriteRuntime(transaction.db, runtime) == ERROR_SUCCESS) {
            transaction.Commit();
        }
    }
    return process.hProcess;
}

// As on Windows, the start is complete once the service process has connected to the manager: its dispatcher
// listens on the control channel. A process that ends first, or does not connect in time, fails the start with
// ERROR_SERVICE_REQUEST_TIMEOUT (it is still supervised: its end counts as a crash).
DWORD WaitForDispatcher(const std::string& fold, HANDLE process, DWORD pid)
{
    auto deadline = std::chrono::steady_clock::now() + kConnectTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ControlChannelExists(fold)) {
            return ERROR_SUCCESS;
        }
        if (WaitForSingleObject(process, kConnectPollMs) == WAIT_OBJECT_0) {
            // It may have connected and ended between two looks at the channel: a process that ends without leaving
            // its dispatcher leaves the channel behind, one that leaves it has reported its stop.
            if (ControlChannelExists(fold)) {
                return ERROR_SUCCESS;
            }
            StoreTransaction transaction;
            bool reported = ScmBegin(&transaction) && ScmProcessReported(transaction.db, fold, pid);
            return reported ? ERROR_SUCCESS : ERROR_SERVICE_REQUEST_TIMEOUT;
        }
    }
    return ERROR_SERVICE_REQUEST_TIMEOUT;
}

// After the service process has ended: the delay before a restart, or false when the supervision is over.
bool AfterProcessEnd(const std::string& fold, long long generation, DWORD* restart_delay)
{
    StoreTransaction transaction;
    ServiceRuntime runtime;
    ServiceConfig config;
    if (!ScmBegin(&transaction) || ScmReadRuntime(transaction.db, fold, &runtime) != ERROR_SUCCESS ||
        runtime.generation != generation) {
        return false;
    }
    sqlite3* db = transaction.db;
    bool crashed = runtime.status.dwCurrentState != SERVICE_STOPPED;
    SERVICE_STATUS_PROCESS& status = runtime.status;
    if (crashed) {
        status = SERVICE_STATUS_PROCESS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, ERROR_PROCESS_ABORTED, 0, 0, 0,
                                        0, 0};
    }
    status.dwProcessId = 0;
    runtime.process_start = 0;
    bool restart = false;
    if (crashed && !runtime.delete_pending && ScmReadConfig(db, fold, &config, nullptr) == ERROR_SUCCESS) {
        long long now = ScmNowMs();
        if (runtime.last_failure_ms != 0 &&
            now - runtime.last_failure_ms > static_cast<long long>(config.failure.reset_period_s) * 1000) {
            runtime.failure_count = 0;
        }
        runtime.failure_count++;
        runtime.last_failure_ms = now;
        const std::vector<SC_ACTION>& actions = config.failure.actions;
        if (!actions.empty()) {
            const SC_ACTION& action = actions[std::min<size_t>(runtime.failure_count, actions.size()) - 1];
            restart = action.Type == SC_ACTION_RESTART;
            *restart_delay = action.Delay;
        }
    }
    DWORD error = crashed ? ScmRecordStatus(db, runtime, kSourceCrash) : ScmWriteRuntime(db, runtime);
    if (error == ERROR_SUCCESS) {
        error = ScmFinishPendingDelete(db, fold);
    }
    return error == ERROR_SUCCESS && transaction.Commit() && restart;
}

// Takes the service for a restart: a new generation in the start-pending state. False when the service was started,
// deleted or disabled meanwhile.
bool BeginRestart(const std::string& fold, long long* generation)
{
    StoreTransaction transaction;
    ServiceRuntime runtime;
    ServiceConfig config;
    if (!ScmBegin(&transaction) || ScmReadConfig(transaction.db, fold, &config, nullptr) != ERROR_SUCCESS ||
        ScmReadRuntime(transaction.db, fold, &runtime) != ERROR_SUCCESS || runtime.generation != *generation ||
        runtime.status.dwCurrentState != SERVICE_STOPPED || runtime.delete_pending ||
        config.start_type == SERVICE_DISABLED) {
        return false;
    }
    runtime.generation++;
    runtime.status = SERVICE_STATUS_PROCESS{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0, 0, 0};
    TakeOver(&runtime);
    if (ScmRecordStatus(transaction.db, runtime, kSourceRestart) != ERROR_SUCCESS || !transaction.Commit()) {
        return false;
    }
    *generation = runtime.generation;
    return true;
}

void Supervise(const std::string& fold, long long generation, int report_fd)
{
    DetachStandardStreams(fold);
    for (;;) {
        DWORD error;
        DWORD pid = 0;
        HANDLE process = CreateServiceProcess(fold, generation, &pid, &error);
        if (process == nullptr) {
            ScmMarkStartFailed(fold, generation, error);
            Report(&report_fd, error);
            return;
        }
        if (report_fd >= 0) {
            Report(&report_fd, WaitForDispatcher(fold, process, pid));
        }
        WaitForSingleObject(process, INFINITE);
        CloseHandle(process);
        DWORD delay = 0;
        if (!AfterProcessEnd(fold, generation, &delay)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ScmScaledDelay(delay)));
        if (!BeginRestart(fold, &generation)) {
            return;
        }
    }
}

// Supervisor mode, entered before main when the starter re-executed its image for it.
__attribute__((constructor)) void SupervisorEntry()
{
    const char* mark = getenv(kSuperviseVariable);
    if (mark == nullptr) {
        return;
    }
    std::string text = mark;
    unsetenv(kSuperviseVariable);
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        _exit(1);
    }
    // Detach: the starter waits for this first process only; the supervisor lives on in a session of its own.
    pid_t child = fork();
    if (child != 0) {
        _exit(child < 0 ? 1 : 0);
    }
    setsid();
    fcntl(kReportFd, F_SETFD, FD_CLOEXEC);  // the service process does not inherit it
    Supervise(text.substr(0, colon), strtoll(text.c_str() + colon + 1, nullptr, 10), kReportFd);
    _exit(0);
}

}  // namespace

void ScmMarkStartFailed(const std::string& fold, long long generation, DWORD error)
{
    StoreTransaction transaction;
    ServiceRuntime runtime;
    if (!ScmBegin(&transaction) || ScmReadRuntime(transaction.db, fold, &runtime) != ERROR_SUCCESS ||
        runtime.generation != generation) {
        return;
    }
    runtime.status = SERVICE_STATUS_PROCESS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, error, 0, 0, 0, 0, 0};
    runtime.process_start = 0;
    if (ScmRecordStatus(transaction.db, runtime, kSourceStartFailed) == ERROR_SUCCESS &&
        ScmFinishPendingDelete(transaction.db, fold) == ERROR_SUCCESS) {
        transaction.Commit();
    }
}

DWORD ScmStartSupervisor(const std::string& fold, long long generation)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return ERROR_NO_SYSTEM_RESOURCES;
    }
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (strncmp(*entry, kSuperviseVariable, strlen(kSuperviseVariable)) != 0) {
            variables.emplace_back(*entry);
        }
    }
    variables.push_back(std::string(kSuperviseVariable) + "=" + fold + ":" + std::to_string(generation));
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    char name[] = "winsim-service-supervisor";
    char* argv[] = {name, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], kReportFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kReportFd + 1);
    pid_t starter;
    int spawned = posix_spawn(&starter, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    if (spawned != 0) {
        close(report[0]);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    int status;
    while (waitpid(starter, &status, 0) < 0 && errno == EINTR) {
    }
    uint32_t result = ERROR_SERVICE_NO_THREAD;  // the supervisor ended without a word
    ssize_t got;
    do {
        got = read(report[0], &result, sizeof result);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got != sizeof result) {
        result = ERROR_SERVICE_NO_THREAD;
    }
    return result;
}

}  // namespace winsim
