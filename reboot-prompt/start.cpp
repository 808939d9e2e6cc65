// The start steps before the dialog: own path and exit message, the shutdown privilege, the marker's path.
#include "pealwick.h"

#include "discwarden.h"

#include <winfmt.h>

#include <stdio.h>

UINT exitMessage;
WCHAR lockPath[PEALWICK_PATH_CHARS];

void PrintMessage(const WCHAR* format, ...)
{
    WCHAR line[PEALWICK_MESSAGE_CHARS];
    va_list arguments;
    va_start(arguments, format);
    int length = WinFormatVW(line, PEALWICK_MESSAGE_CHARS, format, arguments);
    va_end(arguments);
    char narrow[PEALWICK_MESSAGE_CHARS * 2];
    if (length < 0 || WideCharToMultiByte(CP_ACP, 0, line, -1, narrow, sizeof narrow, nullptr, nullptr) == 0) {
        return;
    }
    fputs(narrow, stdout);
    fflush(stdout);
}

bool basicInit()
{
    exitMessage = RegisterWindowMessageW(TEXT("Discwarden-PealwickExit"));
    // Without its number `exit` reaches no prompt, and a prompt would take message 0 for it.
    return exitMessage != 0 && ReadOwnPath();
}

bool EnableShutdownPrivilege()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &token)) {
        PrintMessage(TEXT("OpenProcessToken failed (%d)\n"), GetLastError());
        return false;
    }
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    bool enabled = false;
    if (!LookupPrivilegeValueW(nullptr, TEXT("SeShutdownPrivilege"), &privileges.Privileges[0].Luid)) {
        PrintMessage(TEXT("LookupPrivilegeValue failed (%d)\n"), GetLastError());
    } else if (!AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) {
        PrintMessage(TEXT("AdjustTokenPrivileges failed (%d)\n"), GetLastError());
    } else {
        enabled = true;  // ERROR_NOT_ALL_ASSIGNED also lands here: the reboot request reports it later
    }
    CloseHandle(token);
    return enabled;
}

void BuildLockPath()
{
    // A path that does not fit stays empty rather than cut, so that no other file is taken for the marker.
    if (WinFormatW(lockPath, PEALWICK_PATH_CHARS, TEXT("%s\\%s"), exeFolder, TEXT("RebootRequired.lock")) < 0) {
        lockPath[0] = 0;
    }
}
