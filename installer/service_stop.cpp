// Stops a service through the service control manager and waits for it to stop.
#include "install_steps.h"

#define STOP_POLLS 30
#define STOP_POLL_MILLISECONDS 1000

static BOOL QueryState(SC_HANDLE service, SERVICE_STATUS_PROCESS* status)
{
    DWORD needed = 0;
    if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(status), sizeof *status,
                             &needed)) {
        return TRUE;
    }
    LogMessage("Failed to query service state (error: %lu), aborting\n", GetLastError());
    return FALSE;
}

// Sends the stop control unless a stop is already pending, and waits up to STOP_POLLS polls: 0 or 1.
static int StopAndWait(SC_HANDLE service)
{
    SERVICE_STATUS_PROCESS status = {};
    if (!QueryState(service, &status)) {
        return 1;
    }
    if (status.dwCurrentState == SERVICE_STOPPED) {
        LogMessage("Service is not running, continuing\n");
        return 0;
    }
    if (status.dwCurrentState != SERVICE_STOP_PENDING) {
        SERVICE_STATUS reported = {};
        if (!ControlService(service, SERVICE_CONTROL_STOP, &reported)) {
            DWORD error = GetLastError();
            if (error == ERROR_SERVICE_NOT_ACTIVE) {
                LogMessage("Service stopped immediately\n");
                return 0;
            }
            LogMessage("Failed to send the stop signal to the service (error: %lu)\n", error);
            return 1;
        }
        status.dwCurrentState = reported.dwCurrentState;
    }
    for (int polls = 0; status.dwCurrentState != SERVICE_STOPPED;) {
        if (++polls > STOP_POLLS) {
            LogMessage("Service did not respond to stop signal for %d seconds, aborting\n", STOP_POLLS);
            return 1;
        }
        if (status.dwCurrentState != SERVICE_STOP_PENDING && status.dwCurrentState != SERVICE_RUNNING) {
            LogMessage("Unexpected service state reported (%lu), aborting\n", status.dwCurrentState);
            return 1;
        }
        Sleep(STOP_POLL_MILLISECONDS);
        if (!QueryState(service, &status)) {
            return 1;
        }
    }
    LogMessage("Service stopped successfully\n");
    return 0;
}

int StopExistingService(const char* serviceName)
{
    LogMessage("Stopping the existing service %s\n", serviceName);
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        LogMessage("Failed to connect to SCM (error: %lu)\n", GetLastError());
        return 1;
    }
    SC_HANDLE service = OpenServiceA(manager, serviceName, SERVICE_ALL_ACCESS);
    if (service == nullptr) {
        DWORD error = GetLastError();
        CloseServiceHandle(manager);
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
            LogMessage("Service was not previously installed, continuing\n");
            return 0;
        }
        LogMessage("Failed to open the service (error: %lu)\n", error);
        return 1;
    }
    int result = StopAndWait(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return result;
}
