// InstallMonitorService: the `install` and `install-run` verbs.
#include "discwarden.h"

#include <winfmt.h>

#include <stdio.h>

namespace {

// One line of the verbs' output on the standard output stream; only numbers are formatted into them.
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

// The description, "DebugLog" 0 and the event source of a service just created.
void DescribeNewService(SC_HANDLE service)
{
    WCHAR description[] = TEXT("Monitors for Guest Tools CD to appear and then automatically starts the installation.");
    SERVICE_DESCRIPTIONW info = {description};
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &info)) {
        Print("Warning: Failed to change the service description (error %u)\n", GetLastError());
    }
    HKEY key = nullptr;
    LSTATUS result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SYSTEM\\CurrentControlSet\\services\\Discwarden"), 0,
                                   KEY_SET_VALUE, &key);
    if (result != ERROR_SUCCESS) {
        Print("Warning: Failed to open the service registry key (error %d)\n", result);
    } else {
        if ((result = SetDword(key, TEXT("DebugLog"), 0)) != ERROR_SUCCESS) {
            Print("Warning: Failed to set debug logging registry value (error %d)\n", result);
        }
        RegCloseKey(key);
    }
    result = RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                             TEXT("SYSTEM\\CurrentControlSet\\services\\eventlog\\Application\\Discwarden"), 0,
                             nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS) {
        Print("Warning: Failed to register the service for Windows Event Log (error %d)\n", result);
        return;
    }
    WCHAR messageFile[DISCWARDEN_PATH_CHARS];
    LSTATUS last = ERROR_SUCCESS;
    LSTATUS results[3] = {SetDword(key, TEXT("CategoryCount"), 0), SetDword(key, TEXT("TypesSupported"), 7),
                          WinFormatW(messageFile, DISCWARDEN_PATH_CHARS, TEXT("%s\\%s"), exeFolder, exeName) >= 0
                              ? SetString(key, TEXT("EventMessageFile"), messageFile)
                              : static_cast<LSTATUS>(ERROR_INSUFFICIENT_BUFFER)};
    for (LSTATUS one : results) {
        if (one != ERROR_SUCCESS) {
            last = one;
        }
    }
    if (last != ERROR_SUCCESS) {
        Print("Warning: Failed to set Event Log registry values (error %d)\n", last);
    }
    RegCloseKey(key);
}

// Creates the service, or points an existing one at this executable; false after the error line.
bool RegisterService(SC_HANDLE manager, const WCHAR* programPath, SC_HANDLE* service)
{
    *service = CreateServiceW(manager, TEXT("Discwarden"), TEXT("Quorlane Guest Tools Updater"), SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, programPath,
                              nullptr, nullptr, nullptr, nullptr, nullptr);
    if (*service != nullptr) {
        Print("Service successfully installed.\n");
        DescribeNewService(*service);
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
    int result = RegisterService(manager, programPath, &service) ? 0 : 1;
    if (result == 0 && run) {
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
