// SvcMain, SvcCtrlHandler and the status reports to the service control manager.
#include "discwarden.h"

#include <winfmt.h>

namespace {

SERVICE_STATUS svcStatus = {SERVICE_WIN32_OWN_PROCESS, 0, 0, 0, 0, 0, 0};
SERVICE_STATUS_HANDLE svcStatusHandle = nullptr;
DWORD nextCheckPoint = 1;
HANDLE stopEvent = nullptr;

// "\"<exeFolder>\Pealwick.exe\"" and `suffix`; false when it does not fit.
bool PromptCommandLine(WCHAR* buffer, const WCHAR* suffix)
{
    return WinFormatW(buffer, DISCWARDEN_PATH_CHARS, TEXT("\"%s\\%s\"%s"), exeFolder, TEXT("Pealwick.exe"), suffix) >=
           0;
}

}  // namespace

void UpdateSvcStatus(DWORD state, DWORD waitHint)
{
    svcStatus.dwCurrentState = state;
    svcStatus.dwWin32ExitCode = 0;
    svcStatus.dwWaitHint = waitHint;
    svcStatus.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
    svcStatus.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : nextCheckPoint++;
    SetServiceStatus(svcStatusHandle, &svcStatus);
}

DWORD WINAPI SvcCtrlHandler(DWORD dwControl, DWORD dwEventType, LPVOID lpEventData, LPVOID lpContext)
{
    (void)lpContext;
    switch (dwControl) {
    case SERVICE_CONTROL_STOP:
        DebugLog(TEXT("SvcCtrlHandler(SERVICE_CONTROL_STOP, ...)"));
        UpdateSvcStatus(SERVICE_STOP_PENDING, 0);
        SetEvent(stopEvent);
        return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    case SERVICE_CONTROL_DEVICEEVENT:
        DeviceEvent(dwEventType, lpEventData);
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI SvcMain(DWORD argc, LPWSTR* argv)
{
    (void)argc;
    (void)argv;
    DebugLog(TEXT("SvcMain() started"));
    svcStatusHandle = RegisterServiceCtrlHandlerExW(TEXT("Discwarden"), SvcCtrlHandler, nullptr);
    if (svcStatusHandle == nullptr) {
        WriteToEventLog(EVENT_ERROR, TEXT("Init: Failed to register service control handler (error %u)"),
                        GetLastError());
        return;
    }
    UpdateSvcStatus(SERVICE_START_PENDING, 3000);
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent == nullptr) {
        WriteToEventLog(EVENT_ERROR, TEXT("Init: Failed to create event for monitoring for stop signal (error %u)"),
                        GetLastError());
        UpdateSvcStatus(SERVICE_STOPPED, 0);
        return;
    }
    if (!CdRomWatchSetUp(svcStatusHandle)) {
        UpdateSvcStatus(SERVICE_STOPPED, 0);
        return;
    }
    WCHAR commandLine[DISCWARDEN_PATH_CHARS];
    bool fits = PromptCommandLine(commandLine, TEXT(""));
    UpdateSvcStatus(SERVICE_START_PENDING, 3000);
    if (fits) {
        StartInAllSessions(commandLine);
    }
    UpdateSvcStatus(SERVICE_RUNNING, 0);

    DebugLog(TEXT("SvcMain: waiting for stop event"));
    WaitForSingleObject(stopEvent, INFINITE);
    DebugLog(TEXT("SvcMain: stop event triggered, terminating"));
    CdRomListFree();
    if (PromptCommandLine(commandLine, TEXT(" exit"))) {
        StartInAllSessions(commandLine);
    }
    DebugLog(TEXT("SvcMain() finished"));
    UpdateSvcStatus(SERVICE_STOPPED, 0);
}

void CloseStopEvent()
{
    if (stopEvent != nullptr) {
        CloseHandle(stopEvent);
        stopEvent = nullptr;
    }
}
