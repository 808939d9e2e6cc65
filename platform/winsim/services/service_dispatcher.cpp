// The service side: the control dispatcher of a service process, its handler registration and status reports.
//
// The supervisor starts a service process with WINSIM_SERVICE=<name>:<generation> in its environment; a process
// without it was not started by the manager, and StartServiceCtrlDispatcherW fails there with 1063 as on Windows.
// The dispatcher runs the service main function on a thread of its own and, on the calling thread, serves the
// control channel: each control is handed to the registered handler there. It returns once the service has
// reported SERVICE_STOPPED.
#include <windows.h>
#include <winsvc.h>

#include "service_channel.h"
#include "service_db.h"
#include "service_dispatcher.h"

#include "core/failure_injection.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace winsim {
namespace {

constexpr const char* kServiceVariable = "WINSIM_SERVICE";

struct Dispatcher {
    std::mutex lock;
    bool active = false;
    std::string fold;
    long long generation = 0;
    WideString name;
    LPHANDLER_FUNCTION_EX handler = nullptr;
    LPVOID context = nullptr;
    int wake_fd = -1;  // signalled when the service reports SERVICE_STOPPED
};

Dispatcher& TheDispatcher()
{
    static Dispatcher* dispatcher = new Dispatcher;
    return *dispatcher;
}

// The status handle is the dispatcher itself: there is one service per process.
SERVICE_STATUS_HANDLE StatusHandle()
{
    return reinterpret_cast<SERVICE_STATUS_HANDLE>(&TheDispatcher());
}

// Takes the manager's mark from the environment; false when the process was not started by the manager.
bool TakeServiceMark(std::string* fold, long long* generation)
{
    const char* mark = getenv(kServiceVariable);
    if (mark == nullptr) {
        return false;
    }
    std::string text = mark;
    unsetenv(kServiceVariable);  // the service's own children are not services
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return false;
    }
    *fold = text.substr(0, colon);
    *generation = strtoll(text.c_str() + colon + 1, nullptr, 10);
    return true;
}

DWORD CallHandler(const ControlRequest& request)
{
    Dispatcher& dispatcher = TheDispatcher();
    LPHANDLER_FUNCTION_EX handler;
    LPVOID context;
    {
        std::lock_guard<std::mutex> guard(dispatcher.lock);
        handler = dispatcher.handler;
        context = dispatcher.context;
    }
    if (handler == nullptr) {
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    LPVOID data = request.event_data.empty() ? nullptr : const_cast<BYTE*>(request.event_data.data());
    return handler(request.control, request.event_type, data, context);
}

// Serves controls until the service reports stopped.
void ServeControls(int listen_fd, int wake_fd)
{
    for (;;) {
        pollfd entries[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        if (poll(entries, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (entries[1].revents != 0) {
            return;
        }
        int connection = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            continue;
        }
        ControlRequest request;
        if (ControlChannelReadRequest(connection, &request)) {
            ControlChannelWriteReply(connection, CallHandler(request));
        }
        close(connection);
    }
}

}  // namespace

bool DispatcherServiceRun(std::string* fold, long long* generation, SERVICE_STATUS_HANDLE* status)
{
    Dispatcher& dispatcher = TheDispatcher();
    std::lock_guard<std::mutex> guard(dispatcher.lock);
    if (!dispatcher.active) {
        return false;
    }
    *fold = dispatcher.fold;
    *generation = dispatcher.generation;
    *status = StatusHandle();
    return true;
}

}  // namespace winsim

using namespace winsim;

extern "C" BOOL WINAPI StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* lpServiceStartTable)
{
    if (FailureInjected("StartServiceCtrlDispatcherW")) {
        return FALSE;
    }
    if (lpServiceStartTable == nullptr || lpServiceStartTable[0].lpServiceProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Dispatcher& dispatcher = TheDispatcher();
    std::string fold;
    long long generation;
    if (dispatcher.active || !TakeServiceMark(&fold, &generation)) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    ServiceConfig config;
    {
        StoreTransaction transaction;
        ServiceRuntime runtime;
        if (!ScmBegin(&transaction) || ScmReadConfig(transaction.db, fold, &config, nullptr) != ERROR_SUCCESS ||
            ScmReadRuntime(transaction.db, fold, &runtime) != ERROR_SUCCESS || runtime.generation != generation) {
            SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
            return FALSE;
        }
        transaction.Commit();
    }
    int listen_fd = ControlChannelListen(fold);
    if (listen_fd < 0) {
        return FALSE;
    }
    int wake_fd = eventfd(0, EFD_CLOEXEC);
    {
        std::lock_guard<std::mutex> guard(dispatcher.lock);
        dispatcher.active = true;
        dispatcher.fold = fold;
        dispatcher.generation = generation;
        dispatcher.name = config.name;
        dispatcher.wake_fd = wake_fd;
    }
    // The service main function gets the service name as its only argument; it and its thread live on their own.
    std::thread([proc = lpServiceStartTable[0].lpServiceProc, name = config.name]() mutable {
        LPWSTR argv[] = {name.data(), nullptr};
        proc(1, argv);
    }).detach();
    ServeControls(listen_fd, wake_fd);
    close(listen_fd);
    ControlChannelRemove(fold);
    return TRUE;
}

extern "C" SERVICE_STATUS_HANDLE WINAPI RegisterServiceCtrlHandlerExW(LPCWSTR lpServiceName,
                                                                      LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                                      LPVOID lpContext)
{
    if (FailureInjected("RegisterServiceCtrlHandlerExW", lpServiceName)) {
        return nullptr;
    }
    Dispatcher& dispatcher = TheDispatcher();
    std::lock_guard<std::mutex> guard(dispatcher.lock);
    // A process of its own hosts one service: the name is not checked against the table.
    if (!dispatcher.active) {
        SetLastError(ERROR_SERVICE_NOT_IN_EXE);
        return nullptr;
    }
    if (lpHandlerProc == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    dispatcher.handler = lpHandlerProc;
    dispatcher.context = lpContext;
    return StatusHandle();
}

extern "C" BOOL WINAPI SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus)
{
    if (FailureInjected("SetServiceStatus")) {
        return FALSE;
    }
    Dispatcher& dispatcher = TheDispatcher();
    if (hServiceStatus == nullptr || hServiceStatus != StatusHandle() || !dispatcher.active) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpServiceStatus == nullptr || lpServiceStatus->dwCurrentState < SERVICE_STOPPED ||
        lpServiceStatus->dwCurrentState > SERVICE_PAUSED) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    StoreTransaction transaction;
    if (!ScmBegin(&transaction)) {
        return FALSE;
    }
    ServiceRuntime runtime;
    DWORD error = ScmReadRuntime(transaction.db, dispatcher.fold, &runtime);
    if (error == ERROR_SUCCESS && runtime.generation != dispatcher.generation) {
        error = ERROR_INVALID_HANDLE;  // the manager has given the service up (its process was taken for dead)
    }
    bool stopped = lpServiceStatus->dwCurrentState == SERVICE_STOPPED;
    if (error == ERROR_SUCCESS) {
        SERVICE_STATUS_PROCESS& status = runtime.status;
        status.dwCurrentState = lpServiceStatus->dwCurrentState;
        status.dwControlsAccepted = stopped ? 0 : lpServiceStatus->dwControlsAccepted;
        status.dwWin32ExitCode = lpServiceStatus->dwWin32ExitCode;
        status.dwServiceSpecificExitCode = lpServiceStatus->dwServiceSpecificExitCode;
        status.dwCheckPoint = lpServiceStatus->dwCheckPoint;
        status.dwWaitHint = lpServiceStatus->dwWaitHint;
        if (stopped) {
            status.dwProcessId = 0;
            runtime.process_start = 0;
        }
        error = ScmRecordStatus(transaction.db, runtime, kSourceService);
    }
    if (error == ERROR_SUCCESS && stopped) {
        error = ScmFinishPendingDelete(transaction.db, dispatcher.fold);
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    if (!transaction.Commit()) {
        return FALSE;
    }
    if (stopped) {
        uint64_t one = 1;
        ssize_t written = write(dispatcher.wake_fd, &one, sizeof one);
        (void)written;
    }
    return TRUE;
}
