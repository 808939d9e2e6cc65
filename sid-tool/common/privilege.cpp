/*
 * Turns privileges of the process token on or off one at a time, logging and returning the Win32
 * error. Each call opens the token for adjustment only and closes it before returning, so no
 * handle is shared between calls; the scan set is enabled by repeated calls in a fixed order.
 */
#include "privilege.h"

#include "log.h"

DWORD qlsrvModifyPrivilege(LPCWSTR name, bool enable)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
        DWORD error = GetLastError();
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "OpenProcessToken", error);
        return error;
    }
    TOKEN_PRIVILEGES wanted = {};
    wanted.PrivilegeCount = 1;
    // Attributes 0 clears the enabled state, which is how a disable request works.
    wanted.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    DWORD error = ERROR_SUCCESS;
    if (!LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid)) {
        error = GetLastError();
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %ws", "LookupPrivilegeValue", error, name);
    } else {
        // Success with a privilege the token does not hold still sets ERROR_NOT_ALL_ASSIGNED: the last error is
        // the answer.
        AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr);
        error = GetLastError();
        if (error != ERROR_SUCCESS) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %ws", "AdjustTokenPrivileges", error, name);
        }
    }
    CloseHandle(token);
    return error;
}

DWORD qlsrvEnablePrivilege(LPCWSTR name)
{
    return qlsrvModifyPrivilege(name, true);
}

DWORD qlsrvEnableScanPrivileges()
{
    const LPCWSTR names[] = {SE_TAKE_OWNERSHIP_NAME, SE_SECURITY_NAME, SE_BACKUP_NAME, SE_RESTORE_NAME};
    for (LPCWSTR name : names) {
        DWORD error = qlsrvEnablePrivilege(name);
        // Stops at the first failure, so the privileges after it stay as they were.
        if (error != ERROR_SUCCESS) {
            return error;
        }
    }
    return ERROR_SUCCESS;
}
