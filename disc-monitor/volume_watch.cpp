// The watch of the CD-ROM volumes present at the service start: each is opened and registered for device
// notifications and kept in `cdRomList`; a media arrival on one of them starts, on a thread of its own, the
// installer from a tools disc, hidden, and reports its exit code in the event log.
#include "discwarden.h"

#include "wide_text.h"

#include <initguid.h>

#include <dbt.h>
#include <ioevent.h>
#include <winfmt.h>

#include <stdlib.h>
#include <string.h>

namespace {

struct CdRomEntry {
    WCHAR volume[DISCWARDEN_PATH_CHARS];  // volume GUID path without its trailing backslash
    HANDLE handle;
    HDEVNOTIFY notify;
};

struct CdRomList {
    CdRomEntry* entries;  // allocated with the first entry
    DWORD capacity;
    DWORD count;
};

CdRomList cdRomList = {nullptr, 4, 0};
CRITICAL_SECTION cdRomListLock;

const WCHAR kToolsLabel[] = TEXT("ql-tools-win");
// A medium that is not ready yet, as is usual just after it arrived, is read this many times in all, this far apart.
const DWORD kLabelReads = 5;
const DWORD kLabelRetryMs = 1000;

// Whether `path` is a drive-letter root such as D:\ (an uppercase letter).
bool IsDriveLetterRoot(const WCHAR* path)
{
    return WideLength(path) == 3 && path[0] >= 'A' && path[0] <= 'Z' && path[1] == ':' && path[2] == '\\';
}

// Chooses the root the installer starts from: the volume's drive-letter root if it has one, else `volumeRoot`
// (its GUID path with the trailing backslash). `root` holds DISCWARDEN_PATH_CHARS characters.
void ChooseStartRoot(const WCHAR* volumeRoot, WCHAR* root)
{
    WideCopy(root, DISCWARDEN_PATH_CHARS, volumeRoot);
    WCHAR paths[DISCWARDEN_PATH_CHARS];
    DWORD returned = 0;
    if (!GetVolumePathNamesForVolumeNameW(volumeRoot, paths, DISCWARDEN_PATH_CHARS, &returned)) {
        DebugLog(TEXT("Failed to get volume's drive letter (error: %lu). Falling back to using the volume name."),
                 GetLastError());
        return;
    }
    DWORD used = 0;
    while (used < returned && paths[used] != 0) {
        const WCHAR* path = paths + used;
        DebugLog(TEXT("Found volume path: %s"), path);
        if (IsDriveLetterRoot(path)) {
            DebugLog(TEXT("This is a drive with assigned letter, using it."));
            WideCopy(root, DISCWARDEN_PATH_CHARS, path);
            return;
        }
        used += static_cast<DWORD>(WideLength(path)) + 1;
    }
    DebugLog(TEXT("No drive letter was found for the volume. Falling back to using the volume name."));
}

// Waits for the installer to end and reports its exit code in the event log.
void ReportInstallerExit(HANDLE process, const WCHAR* program)
{
    if (WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) {
        // Nothing says the installer has ended: its exit code would read STILL_ACTIVE, which it never returned.
        WriteToEventLog(EVENT_ERROR, TEXT("GuestToolsInstall: Failed to wait for %s (error %u)"), program,
                        GetLastError());
        return;
    }
    DebugLog(TEXT("%s finished."), program);
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process, &exitCode)) {
        WriteToEventLog(EVENT_ERROR, TEXT("GuestToolsInstall: Failed to get the process exit code (error %u)"),
                        GetLastError());
        return;
    }
    if (exitCode == 0) {
        WriteToEventLog(EVENT_INFO, TEXT("Guest Tools were updated successfully"));
    } else {
        WriteToEventLog(EVENT_ERROR, TEXT("GuestToolsInstall: The installer exited with non-zero code %u"), exitCode);
    }
    DebugLog(TEXT("Exit code is %u."), exitCode);
}

// Runs the program hidden, waits for it and reports its exit code in the event log.
void RunInstaller(WCHAR* program)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEOFFFEEDBACK;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, program, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process)) {
        WriteToEventLog(EVENT_ERROR, TEXT("GuestToolsInstall: Failed to create process %s (error %u)"), program,
                        GetLastError());
        return;
    }
    DebugLog(TEXT("Started %s, waiting..."), program);
    ReportInstallerExit(process.hProcess, program);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
}

// Reads the label of the volume at `root` into `label` (DISCWARDEN_PATH_CHARS characters); a medium that is not
// ready yet is read again. ERROR_SUCCESS, or the error of the last read.
DWORD ReadLabel(const WCHAR* root, WCHAR* label)
{
    for (DWORD read = 1;; ++read) {
        if (GetVolumeInformationW(root, label, DISCWARDEN_PATH_CHARS, nullptr, nullptr, nullptr, nullptr, 0)) {
            return ERROR_SUCCESS;
        }
        DWORD error = GetLastError();
        if (error != ERROR_NOT_READY || read == kLabelReads) {
            return error;
        }
        Sleep(kLabelRetryMs);
    }
}

// Opens one CD-ROM volume (its enumerated name, whose trailing backslash is removed here), registers it and adds it
// to the list; ERROR_SUCCESS, or after its error event the error that failed it.
DWORD WatchVolume(WCHAR* name, SERVICE_STATUS_HANDLE statusHandle)
{
    size_t length = WideLength(name);
    if (length > 0) {
        name[length - 1] = 0;
    }
    HANDLE handle = CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        WriteToEventLog(EVENT_ERROR, TEXT("Init: Failed to open volume %s (error %u)"), name, error);
        return error;
    }
    DEV_BROADCAST_HANDLE filter = {};
    filter.dbch_size = sizeof filter;
    filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
    filter.dbch_handle = handle;
    HDEVNOTIFY notify = RegisterDeviceNotificationW(statusHandle, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);
    if (notify == nullptr) {
        DWORD error = GetLastError();
        WriteToEventLog(EVENT_ERROR, TEXT("Init: Failed to register for device notifications on volume %s (error %u)"),
                        name, error);
        CloseHandle(handle);
        return error;
    }
    if (!CdRomListAdd(name, handle, notify)) {
        WriteToEventLog(EVENT_ERROR, TEXT("Init: Failed to add volume %s to the list (error %u)"), name,
                        ERROR_NOT_ENOUGH_MEMORY);
        UnregisterDeviceNotification(notify);
        CloseHandle(handle);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

}  // namespace

DWORD CdRomWatchSetUp(SERVICE_STATUS_HANDLE statusHandle)
{
    WCHAR name[DISCWARDEN_PATH_CHARS];
    HANDLE search = FindFirstVolumeW(name, DISCWARDEN_PATH_CHARS);
    if (search == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        WriteToEventLog(EVENT_ERROR, TEXT("Init: Failed to enumerate volumes (error %u)"), error);
        return error;
    }
    InitializeCriticalSection(&cdRomListLock);
    cdRomList = {nullptr, 4, 0};
    DWORD error = ERROR_SUCCESS;
    for (;;) {
        if (GetDriveTypeW(name) == DRIVE_CDROM && (error = WatchVolume(name, statusHandle)) != ERROR_SUCCESS) {
            break;
        }
        if (!FindNextVolumeW(search, name, DISCWARDEN_PATH_CHARS)) {
            // Only the end of the list ends the enumeration well: a volume left out would never be watched.
            DWORD ended = GetLastError();
            if (ended != ERROR_NO_MORE_FILES) {
                error = ended;
                WriteToEventLog(EVENT_ERROR, TEXT("Init: Failed to enumerate volumes (error %u)"), error);
            }
            break;
        }
    }
    FindVolumeClose(search);
    return error;
}

bool CdRomListAdd(const WCHAR* volume, HANDLE handle, HDEVNOTIFY notify)
{
    EnterCriticalSection(&cdRomListLock);
    DebugLog(TEXT("Adding CdRom %d to list (volume: %s, handle: %p, notify: %p)"), cdRomList.count, volume, handle,
             notify);
    bool added = true;
    if (cdRomList.entries == nullptr || cdRomList.count == cdRomList.capacity) {
        DWORD capacity = cdRomList.entries == nullptr ? cdRomList.capacity : cdRomList.capacity * 2;
        CdRomEntry* entries = static_cast<CdRomEntry*>(malloc(capacity * sizeof(CdRomEntry)));
        if (entries == nullptr) {
            added = false;
        } else {
            if (cdRomList.count > 0) {
                memcpy(entries, cdRomList.entries, cdRomList.count * sizeof(CdRomEntry));
            }
            free(cdRomList.entries);
            cdRomList.entries = entries;
            cdRomList.capacity = capacity;
        }
    }
    if (added) {
        CdRomEntry* entry = &cdRomList.entries[cdRomList.count];
        WideCopy(entry->volume, DISCWARDEN_PATH_CHARS, volume);
        entry->handle = handle;
        entry->notify = notify;
        ++cdRomList.count;
    }
    LeaveCriticalSection(&cdRomListLock);
    return added;
}

void CdRomListFree()
{
    EnterCriticalSection(&cdRomListLock);
    for (DWORD i = 0; i < cdRomList.count; ++i) {
        const CdRomEntry& entry = cdRomList.entries[i];
        DebugLog(TEXT("Deleting CdRom %d from list (volume: %s, handle: %p, notify: %p)"), i, entry.volume,
                 entry.handle, entry.notify);
        if (!UnregisterDeviceNotification(entry.notify)) {
            DebugLog(TEXT("Failed to unregister from device notification for %p (error %u)"), entry.notify,
                     GetLastError());
        }
        if (!CloseHandle(entry.handle)) {
            DebugLog(TEXT("Failed to close CD-ROM handle %p (error %u)"), entry.handle, GetLastError());
        }
    }
    free(cdRomList.entries);
    cdRomList.entries = nullptr;
    cdRomList.count = 0;
    LeaveCriticalSection(&cdRomListLock);
}

void DeviceEvent(DWORD dwEventType, LPVOID lpEventData)
{
    DebugLog(TEXT("SvcCtrlHandler(SERVICE_CONTROL_DEVICEEVENT, %08x, %p)"), dwEventType, lpEventData);
    if (lpEventData == nullptr) {
        DebugLog(TEXT("No data, skipping"));
        return;
    }
    if (dwEventType != DBT_CUSTOMEVENT) {
        DebugLog(TEXT("Unknown event type (%08x), skipping"), dwEventType);
        return;
    }
    const DEV_BROADCAST_HDR* header = static_cast<const DEV_BROADCAST_HDR*>(lpEventData);
    if (header->dbch_devicetype != DBT_DEVTYP_HANDLE) {
        DebugLog(TEXT("Unknown event data type (%08x), skipping"), header->dbch_devicetype);
        return;
    }
    const DEV_BROADCAST_HANDLE* event = static_cast<const DEV_BROADCAST_HANDLE*>(lpEventData);
    const GUID& guid = event->dbch_eventguid;
    if (memcmp(&guid, &GUID_IO_MEDIA_ARRIVAL, sizeof(GUID)) != 0) {
        DebugLog(TEXT("DEV_BROADCAST_HANDLE, eventguid: %08x-%04x-%04x-%02x-%02x-%02x-%02x-%02x-%02x-%02x-%02x, ")
                     TEXT("handle: %p, hdevnotify: %p, nameoffset: %d, data: %p"),
                 guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                 guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7], event->dbch_handle,
                 event->dbch_hdevnotify, event->dbch_nameoffset, static_cast<const void*>(event->dbch_data));
        return;
    }
    DebugLog(TEXT("DEV_BROADCAST_HANDLE, event: GUID_IO_MEDIA_ARRIVAL, handle: %p, hdevnotify: %p"),
             event->dbch_handle, event->dbch_hdevnotify);
    HANDLE thread = CreateThread(nullptr, 0, GuestToolsInstall, event->dbch_handle, 0, nullptr);
    if (thread == nullptr) {
        WriteToEventLog(EVENT_ERROR, TEXT("DeviceEvent: Failed to create thread to GuestToolsInstall (error %u)"),
                        GetLastError());
        return;
    }
    CloseHandle(thread);
}

DWORD WINAPI GuestToolsInstall(LPVOID handle)
{
    DebugLog(TEXT("Started processing new medium, handle %p"), handle);
    WCHAR volumeRoot[DISCWARDEN_PATH_CHARS];
    bool registered = false;
    EnterCriticalSection(&cdRomListLock);
    for (DWORD i = 0; i < cdRomList.count && !registered; ++i) {
        if (cdRomList.entries[i].handle == handle) {
            registered = WideCopy(volumeRoot, DISCWARDEN_PATH_CHARS, cdRomList.entries[i].volume);
        }
    }
    LeaveCriticalSection(&cdRomListLock);
    if (!registered) {
        DebugLog(TEXT("Internal error! Received notification for the handle %p which is not registered."), handle);
        return 0;
    }
    DebugLog(TEXT("Volume name is %s"), volumeRoot);
    if (!WideCopy(volumeRoot + WideLength(volumeRoot), DISCWARDEN_PATH_CHARS - WideLength(volumeRoot), TEXT("\\"))) {
        return 0;
    }
    WCHAR label[DISCWARDEN_PATH_CHARS];
    DWORD labelError = ReadLabel(volumeRoot, label);
    if (labelError != ERROR_SUCCESS) {
        // The arrival is dropped: the event says which volume, and why.
        WriteToEventLog(EVENT_WARNING, TEXT("Failed to get label for %s (error %u)"), volumeRoot, labelError);
        return 0;
    }
    DebugLog(TEXT("Disk label is %s"), label);
    if (WideLength(label) != WideLength(kToolsLabel) || memcmp(label, kToolsLabel, sizeof kToolsLabel) != 0) {
        DebugLog(TEXT("This is not a Guest Tools disk, exiting."));
        return 0;
    }
    WCHAR root[DISCWARDEN_PATH_CHARS];
    ChooseStartRoot(volumeRoot, root);
    WCHAR program[DISCWARDEN_PATH_CHARS];
    if (WinFormatW(program, DISCWARDEN_PATH_CHARS, TEXT("%s%s"), root, TEXT("openlark.exe")) < 0) {
        return 0;
    }
    if (GetFileAttributesW(program) == INVALID_FILE_ATTRIBUTES &&
        WinFormatW(program, DISCWARDEN_PATH_CHARS, TEXT("%s%s"), root, TEXT("setup.exe")) < 0) {
        return 0;
    }
    RunInstaller(program);
    return 0;
}
