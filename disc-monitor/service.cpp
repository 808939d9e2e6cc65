// SvcMain, SvcCtrlHandler and the status reports to the service control manager.
#include "discwarden.h"

#include <winfmt.h>

namespace {

SERVICE_STATUS svcStatus = {SERVICE_WIN32_OWN_PROCESS, 0, 0, 0, 0, 0, 0};
SERVICE_STATUS_HANDLE svcStatusHandle = nullptr;
DWORD nextCheckPoint = 1;
HANDLE stopEvent = nullptr;
// The prompts started at the service start, which the exit at its stop must reach.
StartedPrograms startedPrompts = {nullptr, 0};

// A refused status report is tried this many times in all, this far apart.
const DWORD kStatusAttempts = 3;
const DWORD kStatusRetryMs = 200;
// How long the stop waits, for all of them, for the prompts it started to be ready for the exit message.
const DWORD kPromptsReadyMs = 5000;

// "\"<exeFolder>\Pealwick.exe\"" and `suffix`; false when it does not fit.
bool PromptCommandLine(WCHAR* buffer, const WCHAR* suffix)
{
    return WinFormatW(buffer, DISCWARDEN_PATH_CHARS, TEXT("\"%s\\%s\"%s"), exeFolder, TEXT("Pealwick.exe"), suffix) >=
           0;
}

// Ends the process with `exitCode`: the dispatcher returns only after the service has reported SERVICE_STOPPED,
// which can no longer be done.
void EndServiceProcess(DWORD exitCode)
{
    CloseServiceProcess();
    ExitProcess(exitCode);
}

// Reports SERVICE_STOPPED with `exitCode` (a failed start's error, or 0); the process ends whether or not the
// manager takes the report.
void ReportStopped(DWORD exitCode)
{
    DWORD error = UpdateSvcStatus(SERVICE_STOPPED, 0, exitCode);
    if (error != ERROR_SUCCESS) {
        EndServiceProcess(error);
    }
}

}  // namespace

DWORD UpdateSvcStatus(DWORD state, DWORD waitHint, DWORD exitCode)
{
    svcStatus.dwCurrentState = state;
    svcStatus.dwWin32ExitCode = exitCode;
    svcStatus.dwWaitHint = waitHint;
    svcStatus.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
    svcStatus.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : nextCheckPoint++;
    DWORD error = ERROR_SUCCESS;
    for (DWORD attempt = 1; attempt <= kStatusAttempts; ++attempt) {
        if (SetServiceStatus(svcStatusHandle, &svcStatus)) {
            return ERROR_SUCCESS;
        }
        error = GetLastError();
        WriteToEventLog(EVENT_WARNING, TEXT("UpdateSvcStatus: Failed to report state %u (error %u), attempt %u of %u"),
                        state, error, attempt, kStatusAttempts);
        if (attempt < kStatusAttempts) {
            Sleep(kStatusRetryMs);
        }
    }
    return error;
}

DWORD WINAPI SvcCtrlHandler(DWORD dwControl, DWORD dwEventType, LPVOID lpEventData, LPVOID lpContext)
{
    (void)lpContext;
    switch (dwControl) {
    case SERVICE_CONTROL_STOP:
        DebugLog(TEXT("SvcCtrlHandler(SERVICE_CONTROL_STOP, ...)"));
        UpdateSvcStatus(SERVICE_STOP_PENDING, 0, ERROR_SUCCESS);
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
    // The dispatcher has connected: only now is this process the service and may replace the debug log's content.
    OpenDebugLog();
    DebugLog(TEXT("======================================================"));
    DebugLog(TEXT("Service started. Product version: 1.2.9"));
    DebugLog(TEXT("SvcMain() started"));
    svcStatusHandle = RegisterServiceCtrlHandlerExW(TEXT("Discwarden"), SvcCtrlHandler, nullptr);
    if (svcStatusHandle == nullptr) {
        DWORD error = GetLastError();
        WriteToEventLog(EVENT_ERROR, TEXT("Init: Failed to register service control handler (error %u)"), error);
        EndServiceProcess(error);
    }
    UpdateSvcStatus(SERVICE_START_PENDING, 3000, ERROR_SUCCESS);
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent == nullptr) {
        DWORD error = GetLastError();
        WriteToEventLog(EVENT_ERROR, TEXT("Init: Failed to create event for monitoring for stop signal (error %u)"),
                        error);
        ReportStopped(error);
        return;
    }
    DWORD watchError = CdRomWatchSetUp(svcStatusHandle);
    if (watchError != ERROR_SUCCESS) {
        ReportStopped(watchError);
        return;
    }
    WCHAR commandLine[DISCWARDEN_PATH_CHARS];
    bool fits = PromptCommandLine(commandLine, TEXT(""));
    UpdateSvcStatus(SERVICE_START_PENDING, 3000, ERROR_SUCCESS);
    if (fits) {
        StartInAllSessions(commandLine, &startedPrompts);
    }
    UpdateSvcStatus(SERVICE_RUNNING, 0, ERROR_SUCCESS);

    DebugLog(TEXT("SvcMain: waiting for stop event"));
    WaitForSingleObject(stopEvent, INFINITE);
    DebugLog(TEXT("SvcMain: stop event triggered, terminating"));
    CdRomListFree();
    // A prompt that has not made its window yet would miss the exit message.
    WaitUntilReadyForInput(&startedPrompts, kPromptsReadyMs);
    if (PromptCommandLine(commandLine, TEXT(" exit"))) {
        StartInAllSessions(commandLine, nullptr);
    }
    DebugLog(TEXT("SvcMain() finished"));
    ReportStopped(ERROR_SUCCESS);
}

void CloseServiceProcess()
{
    DebugLog(TEXT("Service stopped"));
    CloseDebugLog();
    if (stopEvent != nullptr) {
        CloseHandle(stopEvent);
        stopEvent = nullptr;
    }
}
