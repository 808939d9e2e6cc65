/*
 * Ends a run by restarting or powering off the machine. EnableShutdownPrivilege turns on the
 * shutdown privilege, and InitiateSystemShutdownW then asks for an immediate, forced shutdown.
 * When that request fails, the code waits kFallbackDelayMs and calls ZwShutdownSystem. On success
 * the run's own result is passed through.
 */
#include "shutdown.h"

#include "console_output.h"
#include "native_shutdown.h"

namespace {

constexpr DWORD kFallbackDelayMs = 5000;

// Enables SeShutdownPrivilege in the process token; 0 or the failing call's error, reported.
DWORD EnableShutdownPrivilege()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
        DWORD error = GetLastError();
        printFailure("OpenProcessToken() failed with code %d\n", static_cast<int>(error));
        return error;
    }
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    DWORD error = ERROR_SUCCESS;
    if (!LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) {
        error = GetLastError();
        printFailure("LookupPrivilegeValue() failed with code %d\n", static_cast<int>(error));
    } else if (!AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) {
        error = GetLastError();
        printFailure("AdjustTokenPrivileges() failed with code %d\n", static_cast<int>(error));
    }
    CloseHandle(token);
    return error;
}

}  // namespace

DWORD shutdownMachine(bool reboot, DWORD runResult)
{
    DWORD error = EnableShutdownPrivilege();
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // This is a writable array because InitiateSystemShutdownW takes a non-const message string.
    WCHAR message[] = TEXT("Machine ID changed");
    // A timeout of 0 and TRUE force applications closed at once; the last argument picks restart
    // over power-off.
    if (InitiateSystemShutdownW(nullptr, message, 0, TRUE, reboot ? TRUE : FALSE)) {
        return runResult;
    }
    printFailure("InitiateSystemShutdown() failed with code %d\n", static_cast<int>(GetLastError()));
    // Waits kFallbackDelayMs (5000 ms) before the native call.
    Sleep(kFallbackDelayMs);
    NTSTATUS status = ZwShutdownSystem(reboot ? ShutdownReboot : ShutdownPowerOff);
    // Any nonzero NTSTATUS becomes the exit code itself; for example, 0xC0000022 in the tests.
    if (status != 0) {
        printFailure("ZwShutdownSystem() failed with code %08X\n", static_cast<unsigned>(status));
        return static_cast<DWORD>(status);
    }
    return runResult;
}
