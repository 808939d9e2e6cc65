// A service whose answer to the stop control is chosen by its first argument (in its service command line):
//   stop-after=N      stop pending at the stop control, stopped N seconds later
//   stop-pending      stop pending at the stop control, and so for ever
//   unexpected-state  reports paused (7) at the stop control
//   refuse-stop       stays start pending, so the manager refuses the stop control
//   hold              not a service: a program that runs until it is ended (its image stays in use)
// The N seconds pass on the machine's virtual clock when it is on (kernel32/virtual_clock.h), else in real time.
// Whatever its behaviour, it stops when the test that started it has gone (test_owner.h).
#include <windows.h>
#include <winsvc.h>

#include "kernel32/virtual_clock.h"
#include "test_owner.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::string mode;
SERVICE_STATUS_HANDLE status_handle;
SERVICE_STATUS status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
std::mutex state_lock;
std::condition_variable stopped_signal;
bool stopped = false;

void Report(DWORD state, DWORD accepted)
{
    status.dwCurrentState = state;
    status.dwControlsAccepted = accepted;
    status.dwCheckPoint = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ? 1 : 0;
    status.dwWaitHint = status.dwCheckPoint != 0 ? 1000 : 0;
    SetServiceStatus(status_handle, &status);
}

void Stop()
{
    Report(SERVICE_STOPPED, 0);
    std::lock_guard<std::mutex> guard(state_lock);
    stopped = true;
    stopped_signal.notify_all();
}

// Stops `seconds` after the stop control. The virtual timer is taken before the handler returns, so a caller that
// sleeps after its stop control finds the service stopped exactly once the time has passed.
void StopLater(unsigned seconds)
{
    long long timer = 0;
    if (winsim::VirtualTimerStart(seconds * 1000, &timer)) {
        std::thread([timer] {
            winsim::VirtualTimerWait(timer);
            Stop();
            winsim::VirtualTimerServed(timer);
        }).detach();
        return;
    }
    std::thread([seconds] {
        Sleep(seconds * 1000);
        Stop();
    }).detach();
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID)
{
    if (control == SERVICE_CONTROL_INTERROGATE) {
        SetServiceStatus(status_handle, &status);
        return NO_ERROR;
    }
    if (control != SERVICE_CONTROL_STOP) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    if (mode == "unexpected-state") {
        Report(SERVICE_PAUSED, SERVICE_ACCEPT_STOP);
        return NO_ERROR;
    }
    Report(SERVICE_STOP_PENDING, 0);
    if (mode.rfind("stop-after=", 0) == 0) {
        StopLater(static_cast<unsigned>(atoi(mode.c_str() + strlen("stop-after="))));
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPWSTR*)
{
    status_handle = RegisterServiceCtrlHandlerExW(TEXT(""), Handler, nullptr);
    if (status_handle == nullptr) {
        return;
    }
    Report(SERVICE_START_PENDING, 0);
    if (mode != "refuse-stop") {
        Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
    }
    std::unique_lock<std::mutex> guard(state_lock);
    stopped_signal.wait(guard, [] { return stopped; });
}

}  // namespace

int main(int argc, char** argv)
{
    mode = argc > 1 ? argv[1] : "";
    std::thread([] {
        if (WaitForTestOwnerEnd()) {
            if (mode == "hold") {
                _exit(0);
            }
            Stop();
        }
    }).detach();
    if (mode == "hold") {
        Sleep(INFINITE);
    }
    if (mode != "stop-pending" && mode != "unexpected-state" && mode != "refuse-stop" &&
        mode.rfind("stop-after=", 0) != 0) {
        fprintf(stderr, "stop-test-service: unknown behaviour \"%s\"\n", mode.c_str());
        return 2;
    }
    WCHAR name[] = TEXT("");
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        fprintf(stderr, "stop-test-service: dispatcher: %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    return 0;
}
