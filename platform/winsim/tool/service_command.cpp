// winsim service: lists, queries, starts and stops the services of a machine and shows their status history.
#include "service_command.h"
#include "machine_root.h"

#include <windows.h>
#include <winsvc.h>

#include "core/error_text.h"
#include "services/service_channel.h"
#include "services/service_db.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr auto kStopWait = std::chrono::seconds(60);

int Problem(const std::string& message)
{
    fprintf(stderr, "winsim service: %s\n%s", message.c_str(), kServiceUsage);
    return 2;
}

int Failed(const char* what, DWORD error)
{
    fprintf(stderr, "winsim service: %s failed: %s\n", what, winsim::ErrorText(error).c_str());
    return 1;
}

// Reads a service's configuration and runtime record; false with the error printed.
bool ReadService(const char* name, winsim::ServiceConfig* config, winsim::ServiceRuntime* runtime)
{
    std::string fold;
    winsim::StoreTransaction transaction;
    DWORD error = ERROR_SUCCESS;
    if (!winsim::ScmFoldName(winsim::WideFromUtf8(name).c_str(), &fold) || !winsim::ScmBegin(&transaction)) {
        error = GetLastError();
    } else if ((error = winsim::ScmReadConfig(transaction.db, fold, config, nullptr)) == ERROR_SUCCESS) {
        error = winsim::ScmReadRuntime(transaction.db, fold, runtime);
    }
    if (error != ERROR_SUCCESS) {
        Failed("reading the service", error);
        return false;
    }
    return transaction.Commit() || Failed("reading the service", GetLastError()) == 0;
}

// The names of the machine's services; false with the error printed.
bool ListNames(std::vector<winsim::WideString>* names)
{
    winsim::StoreTransaction transaction;
    if (!winsim::ScmBegin(&transaction)) {
        return Failed("opening the store", GetLastError()) == 0;
    }
    DWORD error = winsim::ScmListServices(transaction.db, names);
    transaction.Commit();
    return error == ERROR_SUCCESS || Failed("listing the services", error) == 0;
}

int List()
{
    std::vector<winsim::WideString> names;
    if (!ListNames(&names)) {
        return 1;
    }
    for (const winsim::WideString& name : names) {
        std::string text = winsim::Utf8FromWide(name.c_str());
        winsim::ServiceConfig config;
        winsim::ServiceRuntime runtime;
        if (ReadService(text.c_str(), &config, &runtime)) {
            printf("%-24s %-16s pid=%-8lu %-8s %s\n", text.c_str(), winsim::ScmStateName(runtime.status.dwCurrentState),
                   static_cast<unsigned long>(runtime.status.dwProcessId), winsim::ScmStartTypeName(config.start_type),
                   winsim::Utf8FromWide(config.display_name.c_str()).c_str());
        }
    }
    return 0;
}

int Query(const char* name)
{
    winsim::ServiceConfig config;
    winsim::ServiceRuntime runtime;
    if (!ReadService(name, &config, &runtime)) {
        return 1;
    }
    const SERVICE_STATUS_PROCESS& status = runtime.status;
    printf("name: %s\n", winsim::Utf8FromWide(config.name.c_str()).c_str());
    printf("display name: %s\n", winsim::Utf8FromWide(config.display_name.c_str()).c_str());
    printf("image path: %s\n", winsim::Utf8FromWide(config.image_path.c_str()).c_str());
    printf("start type: %lu (%s)\n", static_cast<unsigned long>(config.start_type),
           winsim::ScmStartTypeName(config.start_type));
    printf("state: %lu (%s)%s\n", static_cast<unsigned long>(status.dwCurrentState),
           winsim::ScmStateName(status.dwCurrentState),
           runtime.delete_pending ? ", marked for deletion" : "");
    printf("controls accepted: 0x%lx\n", static_cast<unsigned long>(status.dwControlsAccepted));
    printf("exit code: %lu\n", static_cast<unsigned long>(status.dwWin32ExitCode));
    printf("service exit code: %lu\n", static_cast<unsigned long>(status.dwServiceSpecificExitCode));
    printf("check point: %lu\n", static_cast<unsigned long>(status.dwCheckPoint));
    printf("wait hint: %lu\n", static_cast<unsigned long>(status.dwWaitHint));
    printf("process id: %lu\n", static_cast<unsigned long>(status.dwProcessId));
    printf("failures counted: %lu\n", static_cast<unsigned long>(runtime.failure_count));
    return 0;
}

int History(const char* name)
{
    // The history outlives the service: a deleted service still shows its last run.
    std::vector<winsim::ServiceHistoryEntry> history;
    std::string fold;
    winsim::StoreTransaction transaction;
    if (!winsim::ScmFoldName(winsim::WideFromUtf8(name).c_str(), &fold) || !winsim::ScmBegin(&transaction)) {
        return Failed("reading the history", GetLastError());
    }
    DWORD error = winsim::ScmReadHistory(transaction.db, fold, &history);
    winsim::ServiceConfig config;
    if (error == ERROR_SUCCESS && history.empty()) {
        error = winsim::ScmReadConfig(transaction.db, fold, &config, nullptr);
    }
    transaction.Commit();
    if (error != ERROR_SUCCESS) {
        return Failed("reading the history", error);
    }
    for (const winsim::ServiceHistoryEntry& entry : history) {
        const SERVICE_STATUS& status = entry.status;
        printf("%s [%s] pid=%lu state=%s controls=0x%lx exit=%lu specific=%lu checkpoint=%lu wait_hint=%lu\n",
               entry.time.c_str(), entry.source.c_str(), static_cast<unsigned long>(entry.pid),
               winsim::ScmStateName(status.dwCurrentState), static_cast<unsigned long>(status.dwControlsAccepted),
               static_cast<unsigned long>(status.dwWin32ExitCode),
               static_cast<unsigned long>(status.dwServiceSpecificExitCode),
               static_cast<unsigned long>(status.dwCheckPoint), static_cast<unsigned long>(status.dwWaitHint));
    }
    return 0;
}

// Waits until the service has stopped; false (with a message) when it has not within the time.
bool WaitStopped(const char* name, SC_HANDLE service)
{
    SERVICE_STATUS status{};
    auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (status.dwCurrentState != SERVICE_STOPPED) {
        fprintf(stderr, "winsim service: %s did not stop (state %s)\n", name,
                winsim::ScmStateName(status.dwCurrentState));
        return false;
    }
    return true;
}

// Runs `work` on an open service; returns the tool's exit code.
template <typename Work>
int WithService(const char* name, Work work)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        return Failed("OpenSCManager", GetLastError());
    }
    SC_HANDLE service = OpenServiceW(manager, winsim::WideFromUtf8(name).c_str(), SERVICE_ALL_ACCESS);
    int result = service != nullptr ? work(service) : Failed("OpenService", GetLastError());
    if (service != nullptr) {
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return result;
}

int Start(const char* name)
{
    return WithService(name, [](SC_HANDLE service) {
        return StartServiceW(service, 0, nullptr) ? 0 : Failed("StartService", GetLastError());
    });
}

// Sends a control; the stop control also waits until the service has stopped.
int Control(const char* name, DWORD control)
{
    return WithService(name, [&](SC_HANDLE service) {
        SERVICE_STATUS status{};
        if (!ControlService(service, control, &status)) {
            return Failed("ControlService", GetLastError());
        }
        if (control == SERVICE_CONTROL_STOP) {
            return WaitStopped(name, service) ? 0 : 1;
        }
        printf("state: %s\n", winsim::ScmStateName(status.dwCurrentState));
        return 0;
    });
}

// The machine shuts down: every running service that accepts it gets the shutdown control, then the tool waits for
// them to stop.
int Shutdown()
{
    std::vector<winsim::WideString> names;
    if (!ListNames(&names)) {
        return 1;
    }
    int result = 0;
    for (const winsim::WideString& name : names) {
        std::string text = winsim::Utf8FromWide(name.c_str());
        winsim::ServiceConfig config;
        winsim::ServiceRuntime runtime;
        if (!ReadService(text.c_str(), &config, &runtime) || runtime.status.dwCurrentState != SERVICE_RUNNING ||
            (runtime.status.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN) == 0) {
            continue;
        }
        DWORD handler_result = ERROR_SUCCESS;
        DWORD error = winsim::ControlChannelSend(runtime.fold, winsim::ControlRequest{SERVICE_CONTROL_SHUTDOWN, 0, {}},
                                                &handler_result);
        if (error != ERROR_SUCCESS) {
            result = Failed(("the shutdown control of " + text).c_str(), error);
            continue;
        }
        result |= WithService(text.c_str(), [&](SC_HANDLE service) { return WaitStopped(text.c_str(), service) ? 0 : 1; });
    }
    return result;
}

int SetDelays(const char* percent)
{
    char* end = nullptr;
    unsigned long value = strtoul(percent, &end, 10);
    if (*percent == '\0' || *end != '\0' || value > 100000) {
        return Problem(std::string("not a percentage: ") + percent);
    }
    winsim::StoreTransaction transaction;
    if (!transaction.Begin() ||
        !winsim::StoreSetSetting(transaction.db, winsim::kDelayPercentSetting, std::to_string(value)) ||
        !transaction.Commit()) {
        return Failed("storing the setting", GetLastError());
    }
    return 0;
}

}  // namespace

const char kServiceUsage[] =
    "  winsim service <root> list\n"
    "      lists the services with their state, process, start type and display name\n"
    "  winsim service <root> query|start|stop|history <name>\n"
    "      shows a service's configuration and status, starts it, stops it (waiting until it has stopped), or\n"
    "      shows every status change with its source (start, service, crash, restart, start failed)\n"
    "  winsim service <root> control <name> <code>\n"
    "      sends a control (4: interrogate, 128-255: user-defined, ...) and shows the state that follows\n"
    "  winsim service <root> shutdown\n"
    "      the machine shuts down: running services that accept it get the shutdown control; waits for them\n"
    "  winsim service <root> delays <percent>\n"
    "      scales the delays of the failure actions (100: as configured)\n";

int ServiceCommand(int argc, char** argv)
{
    if (argc < 2) {
        return Problem("a machine's folder and an action are needed");
    }
    std::string root_error;
    if (!UseMachine(argv[0], &root_error)) {
        fprintf(stderr, "winsim service: %s\n", root_error.c_str());
        return 1;
    }
    const char* action = argv[1];
    if (strcmp(action, "list") == 0 && argc == 2) {
        return List();
    }
    if (strcmp(action, "shutdown") == 0 && argc == 2) {
        return Shutdown();
    }
    if (strcmp(action, "control") == 0 && argc == 4) {
        char* end = nullptr;
        unsigned long control = strtoul(argv[3], &end, 0);
        if (*argv[3] == '\0' || *end != '\0' || control > 0xFFFFFFFFul) {
            return Problem(std::string("not a control code: ") + argv[3]);
        }
        return Control(argv[2], static_cast<DWORD>(control));
    }
    if (argc != 3) {
        return Problem(std::string("unknown action or wrong arguments: ") + action);
    }
    if (strcmp(action, "query") == 0) {
        return Query(argv[2]);
    }
    if (strcmp(action, "history") == 0) {
        return History(argv[2]);
    }
    if (strcmp(action, "start") == 0) {
        return Start(argv[2]);
    }
    if (strcmp(action, "stop") == 0) {
        return Control(argv[2], SERVICE_CONTROL_STOP);
    }
    if (strcmp(action, "delays") == 0) {
        return SetDelays(argv[2]);
    }
    return Problem(std::string("unknown action ") + action);
}
