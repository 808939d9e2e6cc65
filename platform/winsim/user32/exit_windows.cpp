// ExitWindowsEx asks for nothing to end: the request is recorded as the effect "exit-windows" with its flags and
// reason. Shutting down, restarting or powering off needs the process token's SeShutdownPrivilege enabled.
#include <windows.h>

#include "core/failure_injection.h"
#include "core/recorded_effects.h"
#include "ntdll/privileges.h"
#include "ntdll/token_object.h"

#include <stdio.h>

extern "C" BOOL WINAPI ExitWindowsEx(UINT uFlags, DWORD dwReason)
{
    if (winsim::FailureInjected("ExitWindowsEx")) {
        return FALSE;
    }
    bool logoff = (uFlags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF)) == 0;
    if (!logoff && !winsim::TokenPrivilegeEnabled(winsim::ProcessTokenContents(), winsim::kSeShutdownPrivilege)) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    char detail[64];
    snprintf(detail, sizeof detail, "flags 0x%08X reason 0x%08X", uFlags, dwReason);
    return winsim::StoreRecordEffectAlone("exit-windows", detail) ? TRUE : FALSE;
}
