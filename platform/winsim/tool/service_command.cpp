// winsim service: lists, queries, starts and stops the services of a machine and shows their status history.
#include "service_command.h"

#include <windows.h>
#include <winsvc.h>

#include "../advapi32/service_db.h"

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
    fprintf(stderr, "winsim service: %s failed: error %lu\n", what, static_cast<unsigned long>(error));
    return 1;
}

const char* StateName(DWORD state)
{
    static const char* const kNames[] = {"STOPPED",          "START_PENDING",  "STOP_PENDING", "RUNNING",
                                         "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
    return state >= SERVICE_STOPPED && state <= SERVICE_PAUSED ? kNames[state - 1] : "UNKNOWN";
}

const char* StartTypeName(DWORD start_type)
{
    static const char* const kNames[] = {"boot", "system", "auto", "demand", "disabled"};
    return start_type <= SERVICE_DISABLED ? kNames[start_type] : "unknown";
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

int List()
{
    std::vector<winsim::WideString> names;
    winsim::StoreTransaction transaction;
    if (!winsim::ScmBegin(&transaction)) {
        return Failed("opening the store", GetLastError());
    }
    DWORD error = winsim::ScmListServices(transaction.db, &names);
    transaction.Commit();
    if (error != ERROR_SUCCESS) {
        return Failed("listing the services", error);
    }
    for (const winsim::WideString& name : names) {
        std::string text = winsim::Utf8FromWide(name.c_str());
        winsim::ServiceConfig config;
        winsim::ServiceRuntime runtime;
        if (ReadService(text.c_str(), &config, &runtime)) {
            printf("%-24s %-16s pid=%-8lu %-8s %s\n", text.c_str(), StateName(runtime.status.dwCurrentState),
                   static_cast<unsigned long>(runtime.status.dwProcessId), StartTypeName(config.start_type),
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
    printf("start type: %lu (%s)\n", static_cast<unsigned long>(config.start_type), StartTypeName(config.start_type));
    printf("state: %lu (%s)%s\n", static_cast<unsigned long>(status.dwCurrentState), StateName(status.dwCurrentState),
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
               StateName(status.dwCurrentState), static_cast<unsigned long>(status.dwControlsAccepted),
               static_cast<unsigned long>(status.dwWin32ExitCode),
               static_cast<unsigned long>(status.dwServiceSpecificExitCode),
               static_cast<unsigned long>(status.dwCheckPoint), static_cast<unsigned long>(status.dwWaitHint));
    }
    return 0;
}

// Starts a service, or stops it and waits until it has stopped, through the Win32 calls.
int StartOrStop(const char* name, bool start)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        return Failed("OpenSCManager", GetLastError());
    }
    SC_HANDLE service =
        OpenServiceW(manager, winsim::WideFromUtf8(name).c_str(), SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS);
    int result = 0;
    SERVICE_STATUS status{};
    if (service == nullptr) {
        result = Failed("OpenService", GetLastError());
    } else if (start) {
        result = StartServiceW(service, 0, nullptr) ? 0 : Failed("StartService", GetLastError());
    } else if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        result = Failed("ControlService", GetLastError());
    } else {
        auto deadline = std::chrono::steady_clock::now() + kStopWait;
        while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (status.dwCurrentState != SERVICE_STOPPED) {
            fprintf(stderr, "winsim service: %s did not stop (state %s)\n", name, StateName(status.dwCurrentState));
            result = 1;
        }
    }
    if (service != nullptr) {
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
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
    "  winsim service <root> delays <percent>\n"
    "      scales the delays of the failure actions (100: as configured)\n";

int ServiceCommand(int argc, char** argv)
{
    if (argc < 2) {
        return Problem("a machine's folder and an action are needed");
    }
    char absolute[PATH_MAX];
    struct stat info;
    if (realpath(argv[0], absolute) == nullptr || stat((std::string(absolute) + "/machine.db").c_str(), &info) != 0) {
        fprintf(stderr, "winsim service: no machine at %s\n", argv[0]);
        return 1;
    }
    setenv("WINSIM_ROOT", absolute, 1);
    const char* action = argv[1];
    if (strcmp(action, "list") == 0 && argc == 2) {
        return List();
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
    if (strcmp(action, "start") == 0 || strcmp(action, "stop") == 0) {
        return StartOrStop(argv[2], strcmp(action, "start") == 0);
    }
    if (strcmp(action, "delays") == 0) {
        return SetDelays(argv[2]);
    }
    return Problem(std::string("unknown action ") + action);
}
