// Discwarden, the disc monitor service: its process-wide state and the functions its files share.
#pragma once

#include <windows.h>

#include <dbt.h>

#define DISCWARDEN_PATH_CHARS 260
#define DISCWARDEN_MESSAGE_CHARS 1024

// Event identifiers of the message table (discwarden_messages.mc).
#define EVENT_INFO 0x41000001
#define EVENT_WARNING 0x81000002
#define EVENT_ERROR 0xC1000003

// The folder (without a trailing backslash) and file name of the running executable.
extern WCHAR exeFolder[DISCWARDEN_PATH_CHARS];
extern WCHAR exeName[DISCWARDEN_PATH_CHARS];
// Sets both from the module path; false when it cannot be read or has no backslash (own_path.cpp).
bool ReadOwnPath();

// Service entry and control (service.cpp).
void WINAPI SvcMain(DWORD argc, LPWSTR* argv);
DWORD WINAPI SvcCtrlHandler(DWORD dwControl, DWORD dwEventType, LPVOID lpEventData, LPVOID lpContext);
// Reports `state` with the Win32 exit code `exitCode`; a refused report is logged and tried again. ERROR_SUCCESS, or
// the error of the last refusal.
DWORD UpdateSvcStatus(DWORD state, DWORD waitHint, DWORD exitCode);
// The end of the service process once its service has stopped: the last debug line, the debug log and the stop event
// closed.
void CloseServiceProcess();

// Event log and debug log (logs.cpp).
void OpenDebugLog();
void CloseDebugLog();
void DebugLog(const WCHAR* format, ...);
void WriteToDebugLog(const WCHAR* text);
void WriteToEventLog(DWORD eventId, const WCHAR* format, ...);

// The watch of the CD-ROM volumes (volume_watch.cpp). The set-up registers the volumes for device events sent to
// `statusHandle`; ERROR_SUCCESS, or after its error event the error that failed it.
DWORD CdRomWatchSetUp(SERVICE_STATUS_HANDLE statusHandle);
// Appends one watched volume; false when the list cannot grow.
bool CdRomListAdd(const WCHAR* volume, HANDLE handle, HDEVNOTIFY notify);
// Unregisters and closes every watched volume and empties the list.
void CdRomListFree();
void DeviceEvent(DWORD dwEventType, LPVOID lpEventData);
// The thread of one media arrival; `handle` is the volume handle of the notification.
DWORD WINAPI GuestToolsInstall(LPVOID handle);

// Start of a command line in every user session (sessions.cpp).
// The processes a start kept: their handles, `count` of them.
struct StartedPrograms {
    HANDLE* processes;
    DWORD count;
};
// Starts `commandLine` in every session with a logged-on user; when `started` is not null, keeps the handles of the
// processes there (it must be empty).
void StartInAllSessions(LPWSTR commandLine, StartedPrograms* started);
// Waits, at most `limitMs` for all of them, until each kept program waits for input or has ended; then closes them
// and empties `started`.
void WaitUntilReadyForInput(StartedPrograms* started, DWORD limitMs);

// The install verbs (install.cpp): 0 success, 1 failure.
int InstallMonitorService(bool run);
