// InstallMonitorService: the `install` and `install-run` verbs.
#include "discwarden.h"

#include <winfmt.h>

#include <stdio.h>

namespace {

// One line of the verbs' output on the standard output stream; only numbers and ASCII names are formatted into them.
void Print(const char* format, ...)
{
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    int length = WinFormatVA(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length >= 0) {
        fputs(line, stdout);
        fflush(stdout);
    }
}

LSTATUS SetString(HKEY key, const WCHAR* name, const WCHAR* text)
{
    DWORD bytes = 0;
    while (text[bytes / sizeof(WCHAR)] != 0) {
        bytes += sizeof(WCHAR);
    }
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes + sizeof(WCHAR));
}

LSTATUS SetDword(HKEY key, const WCHAR* name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

void WriteRunValue()
{
    HKEY key = nullptr;
    LSTATUS result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"), 0,
                                   KEY_SET_VALUE, &key);
    if (result != ERROR_SUCCESS) {
        Print("Warning: Failed to open autorun registry key (error %d)\n", result);
        return;
    }
    WCHAR prompt[DISCWARDEN_PATH_CHARS];
    if (WinFormatW(prompt, DISCWARDEN_PATH_CHARS, TEXT("\"%s\\%s\""), exeFolder, TEXT("Pealwick.exe")) >= 0 &&
        (result = SetString(key, TEXT("QlPealwick"), prompt)) != ERROR_SUCCESS) {
        Print("Warning: Failed to add autorun registry value (error %d)\n", result);
    }
    RegCloseKey(key);
}

// Prints which registration value could not be written; false.
bool ValueNotWritten(const char* name, DWORD error)
{
    Print("Error! Failed to write the registry value %hs (error %u)\n", name, error);
    return false;
}

bool WriteDescription(SC_HANDLE service)
{
    WCHAR description[] = TEXT("Monitors for Guest Tools CD to appear and then automatically starts the installation.");
    SERVICE_DESCRIPTIONW info = {description};
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &info)) {
        DWORD error = GetLastError();
        Print("Warning: Failed to change the service description (error %u)\n", error);
        return ValueNotWritten("Description", error);
    }
    return true;
}

// "DebugLog" 0, only when the value is absent: one set by hand stays.
bool WriteDebugLogDefault()
{
    HKEY key = nullptr;
    LSTATUS result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SYSTEM\\CurrentControlSet\\services\\Discwarden"), 0,
                                   KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    if (result != ERROR_SUCCESS) {
        Print("Warning: Failed to open the service registry key (error %d)\n", result);
        return ValueNotWritten("DebugLog", result);
    }
    result = RegQueryValueExW(key, TEXT("DebugLog"), nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_FILE_NOT_FOUND && (result = SetDword(key, TEXT("DebugLog"), 0)) != ERROR_SUCCESS) {
        Print("Warning: Failed to set debug logging registry value (error %d)\n", result);
    }
    RegCloseKey(key);
    return result == ERROR_SUCCESS || ValueNotWritten("DebugLog", result);
}

// The event source's values, each attempted whatever the others gave.
bool WriteEventSource()
{
    const char* names[3] = {"CategoryCount", "TypesSupported", "EventMessageFile"};
    HKEY key = nullptr;
    LSTATUS result = RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                     TEXT("SYSTEM\\CurrentControlSet\\services\\eventlog\\Application\\Discwarden"), 0,
                                     nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS) {
        Print("Warning: Failed to register the service for Windows Event Log (error %d)\n", result);
        for (const char* name : names) {
            ValueNotWritten(name, result);
        }
        return false;
    }
    WCHAR messageFile[DISCWARDEN_PATH_CHARS];
    LSTATUS results[3] = {SetDword(key, TEXT("CategoryCount"), 0), SetDword(key, TEXT("TypesSupported"), 7),
                          WinFormatW(messageFile, DISCWARDEN_PATH_CHARS, TEXT("%s\\%s"), exeFolder, exeName) >= 0
                              ? SetString(key, TEXT("EventMessageFile"), messageFile)
                              : static_cast<LSTATUS>(ERROR_INSUFFICIENT_BUFFER)};
    RegCloseKey(key);
    LSTATUS last = ERROR_SUCCESS;
    for (LSTATUS one : results) {
        if (one != ERROR_SUCCESS) {
            last = one;
        }
    }
    if (last == ERROR_SUCCESS) {
        return true;
    }
    Print("Warning: Failed to set Event Log registry values (error %d)\n", last);
    for (int i = 0; i < 3; ++i) {
        if (results[i] != ERROR_SUCCESS) {
            ValueNotWritten(names[i], results[i]);
        }
    }
    return false;
}

// The description, "DebugLog" and the event source, written by every verb so that a run that failed on one is
// mended by the next; false when any was not written.
bool WriteRegistration(SC_HANDLE service)
{
    bool description = WriteDescription(service);
    bool debugLog = WriteDebugLogDefault();
    bool eventSource = WriteEventSource();
    return description && debugLog && eventSource;
}

// Creates the service, or points an existing one at this executable; false after the error line.
bool RegisterService(SC_HANDLE manager, const WCHAR* programPath, SC_HANDLE* service)
{
    *service = CreateServiceW(manager, TEXT("Discwarden"), TEXT("Quorlane Guest Tools Updater"), SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, programPath,
                              nullptr, nullptr, nullptr, nullptr, nullptr);
    if (*service != nullptr) {
        Print("Service successfully installed.\n");
        return true;
    }
    DWORD error = GetLastError();
    if (error != ERROR_SERVICE_EXISTS) {
        Print("Error! Failed to create the service (error %u)\n", error);
        return false;
    }
    Print("Service is already installed, updating the path to executable.\n");
    *service = OpenServiceW(manager, TEXT("Discwarden"), SERVICE_ALL_ACCESS);
    if (*service == nullptr) {
        Print("Error! Failed to open the service (error %u)\n", GetLastError());
        return false;
    }
    if (!ChangeServiceConfigW(*service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, programPath, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr)) {
        Print("Error! Failed to update the service executable path (error %u)\n", GetLastError());
        return false;
    }
    return true;
}

}  // namespace

int InstallMonitorService(bool run)
{
    WriteRunValue();
    WCHAR programPath[DISCWARDEN_PATH_CHARS];
    if (WinFormatW(programPath, DISCWARDEN_PATH_CHARS, TEXT("\"%s\\%s\""), exeFolder, exeName) < 0) {
        Print("Error! Failed to create the service (error %u)\n", static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
        return 1;
    }
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr) {
        Print("Error! Failed to connect to SCM (error %u)\n", GetLastError());
        return 1;
    }
    SC_HANDLE service = nullptr;
    bool registered = RegisterService(manager, programPath, &service);
    int result = registered && WriteRegistration(service) ? 0 : 1;
    if (registered && run) {
        if (StartServiceW(service, 0, nullptr)) {
            Print("Service successfully started.\n");
        } else if (GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) {
            Print("Service is already running.\n");
        } else {
            Print("Failed to start the service (error %u)\n", GetLastError());
            result = 1;
        }
    }
    if (service != nullptr) {
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return result;
}
