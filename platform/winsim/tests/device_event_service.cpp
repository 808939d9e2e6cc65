// A service for the device-notification tests. Arguments: its name, then the volume it opens and registers for
// ("\\.\D:" or a volume GUID path without the backslash), or "none" to register for nothing; "refusals" as the third
// argument first tries the registrations the stand-in refuses, "keep" leaves the registration at the stop. It writes
// one line per outcome and per device event to C:\svc\<name>.txt:
//   register <error>           0 for success
//   refuse <case> <error>      for each refused registration
//   event <type> <device type> arrival|removal|other handle=own|other notify=own|other
//   unregister <error>         at the stop
// A running service also stops when the test that started it has gone (test_owner.h).
#include <windows.h>
#include <winsvc.h>

#include <dbt.h>
#include <ioevent.h>

#include "test_owner.h"

#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

// Comes from argv[1] and names the file C:\svc\<name>.txt that Note appends to.
std::string name;
std::string volume_path;
// Set only when argv[3] is "refusals"; TryRefusals then runs before the real registration, so its
// lines come first in the file.
bool try_refusals = false;
bool keep = false;
SERVICE_STATUS_HANDLE status_handle;
// The service starts out stopped and accepts no controls; Report changes only the state and the
// accepted controls.
SERVICE_STATUS status = {SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
// INVALID_HANDLE_VALUE for "none" or when the open failed; EventLine compares each event's handle
// with it to print own or other.
HANDLE volume = INVALID_HANDLE_VALUE;
// Stays null for "none" or a failed registration, and then the stop writes no unregister line.
HDEVNOTIFY notify = nullptr;
// Guards the file appends in Note as well as stop_requested. It is a plain std::mutex, so no
// caller of Note may hold it.
std::mutex lock;
std::condition_variable stop_signal;
bool stop_requested = false;

// The file is opened and closed for each line, so every line is on disk when Note returns. A
// failed open drops the line without a report.
void Note(const std::string& line)
{
    std::lock_guard<std::mutex> guard(lock);
    FILE* file = nullptr;
    std::string path = "C:\\svc\\" + name + ".txt";
    if (fopen_s(&file, path.c_str(), "a") == 0 && file != nullptr) {
        fprintf(file, "%s\n", line.c_str());
        fclose(file);
    }
}

// Only the running state accepts a stop. Start-pending and stop-pending accept no controls.
void Report(DWORD state)
{
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(status_handle, &status);
}

// The event type is printed in hex (DBT_CUSTOMEVENT shows as 8006). The event GUID is sorted into
// media arrival, media removal or other.
std::string EventLine(DWORD type, const DEV_BROADCAST_HANDLE* record)
{
    const char* kind = memcmp(&record->dbch_eventguid, &GUID_IO_MEDIA_ARRIVAL, sizeof(GUID)) == 0   ? "arrival"
                       : memcmp(&record->dbch_eventguid, &GUID_IO_MEDIA_REMOVAL, sizeof(GUID)) == 0 ? "removal"
                                                                                                    : "other";
    char line[160];
    snprintf(line, sizeof line, "event %lx %lu %s handle=%s notify=%s", static_cast<unsigned long>(type),
             static_cast<unsigned long>(record->dbch_devicetype), kind,
             record->dbch_handle == volume ? "own" : "other", record->dbch_hdevnotify == notify ? "own" : "other");
    return line;
}

// Receives the service manager's controls; the owner watcher in ServiceMain also calls it directly
// to stop. Any other control answers ERROR_CALL_NOT_IMPLEMENTED.
DWORD WINAPI Handler(DWORD control, DWORD type, LPVOID data, LPVOID)
{
    switch (control) {
    case SERVICE_CONTROL_INTERROGATE:
        return NO_ERROR;
    // Stop-pending is reported first. The flag is then set under the lock and ServiceMain is woken
    // to finish the stop.
    case SERVICE_CONTROL_STOP: {
        Report(SERVICE_STOP_PENDING);
        std::lock_guard<std::mutex> guard(lock);
        stop_requested = true;
        stop_signal.notify_all();
        return NO_ERROR;
    }
    // data is read as a handle record because the only registration this service makes is by
    // handle.
    case SERVICE_CONTROL_DEVICEEVENT:
        Note(EventLine(type, static_cast<const DEV_BROADCAST_HANDLE*>(data)));
        return NO_ERROR;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// Builds a handle filter with the given size and returns 0 on success or GetLastError on refusal,
// so each outcome can be written as a number.
DWORD Register(HANDLE recipient, HANDLE handle, DWORD size, DWORD flags, HDEVNOTIFY* result)
{
    DEV_BROADCAST_HANDLE filter = {};
    filter.dbch_size = size;
    filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
    filter.dbch_handle = handle;
    *result = RegisterDeviceNotificationW(recipient, &filter, flags);
    return *result != nullptr ? 0 : GetLastError();
}

// Each case changes one argument of the valid registration: the flags, the filter size, the
// recipient, or the handle.
void TryRefusals()
{
    // A plain file rather than a volume, used by the file-handle case.
    HANDLE file = CreateFileW(TEXT("C:\\svc\\plain.txt"), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    HDEVNOTIFY ignored = nullptr;
    struct Case {
        const char* name;
        HANDLE recipient;
        HANDLE handle;
        DWORD size;
        DWORD flags;
    } cases[] = {
        {"window-recipient", status_handle, volume, sizeof(DEV_BROADCAST_HANDLE), DEVICE_NOTIFY_WINDOW_HANDLE},
        {"short-filter", status_handle, volume, sizeof(DEV_BROADCAST_HDR), DEVICE_NOTIFY_SERVICE_HANDLE},
        {"other-recipient", volume, volume, sizeof(DEV_BROADCAST_HANDLE), DEVICE_NOTIFY_SERVICE_HANDLE},
        {"file-handle", status_handle, file, sizeof(DEV_BROADCAST_HANDLE), DEVICE_NOTIFY_SERVICE_HANDLE},
        {"closed-handle", status_handle, reinterpret_cast<HANDLE>(0x7ff0), sizeof(DEV_BROADCAST_HANDLE),
         DEVICE_NOTIFY_SERVICE_HANDLE},
    };
    for (const Case& c : cases) {
        Note(std::string("refuse ") + c.name + " " + std::to_string(Register(c.recipient, c.handle, c.size, c.flags,
                                                                             &ignored)));
    }
    // Cleared so that the logged code comes from the unregister call alone.
    SetLastError(0);
    BOOL unregistered = UnregisterDeviceNotification(reinterpret_cast<HDEVNOTIFY>(0x7ff0));
    Note("refuse unknown-notification " + std::to_string(unregistered ? 0 : GetLastError()));
    CloseHandle(file);
}

void WINAPI ServiceMain(DWORD, LPWSTR*)
{
    status_handle = RegisterServiceCtrlHandlerExW(TEXT("devsvc"), Handler, nullptr);
    if (status_handle == nullptr) {
        return;
    }
    // Running is reported only after the register line is written, so a test that has waited for
    // running already finds that line.
    Report(SERVICE_START_PENDING);
    if (volume_path != "none") {
        std::u16string path(volume_path.begin(), volume_path.end());
        // Access 0 asks for no read or write rights. All share modes are given, so other services
        // can open the same volume.
        volume = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
        if (try_refusals) {
            TryRefusals();
        }
        // A failed open writes CreateFileW's error in place of a registration result.
        Note("register " + std::to_string(volume == INVALID_HANDLE_VALUE
                                               ? GetLastError()
                                               : Register(status_handle, volume, sizeof(DEV_BROADCAST_HANDLE),
                                                          DEVICE_NOTIFY_SERVICE_HANDLE, &notify)));
    }
    Report(SERVICE_RUNNING);
    // Detached: when WaitForTestOwnerEnd returns true, the service stops through the same path as
    // a stop control.
    std::thread([] {
        if (WaitForTestOwnerEnd()) {
            Handler(SERVICE_CONTROL_STOP, 0, nullptr, nullptr);
        }
    }).detach();
    std::unique_lock<std::mutex> guard(lock);
    // The predicate covers a stop that arrives before the wait starts, as well as spurious
    // wakeups.
    stop_signal.wait(guard, [] { return stop_requested; });
    // Released before Note, which locks the same mutex.
    guard.unlock();
    // With keep, the registration is left in place and the process ends without unregistering.
    if (notify != nullptr && !keep) {
        Note("unregister " + std::to_string(UnregisterDeviceNotification(notify) ? 0 : GetLastError()));
    }
    CloseHandle(volume);
    Report(SERVICE_STOPPED);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        return 2;
    }
    name = argv[1];
    volume_path = argv[2];
    // Only the third argument is looked at, so refusals and keep cannot both be chosen.
    try_refusals = argc > 3 && strcmp(argv[3], "refusals") == 0;
    keep = argc > 3 && strcmp(argv[3], "keep") == 0;
    WCHAR table_name[] = TEXT("");
    SERVICE_TABLE_ENTRYW table[] = {{table_name, ServiceMain}, {nullptr, nullptr}};
    // Blocks while ServiceMain runs and returns once the service stops. It fails when the process
    // was not started by the service manager, giving exit code 1.
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
