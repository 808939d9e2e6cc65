// InitiateSystemShutdownW: a shutdown or restart of the local machine, recorded as the effect "shutdown" with
// "restart" or "power-off", "force" when applications are closed by force, the time-out in seconds and the message.
// Nothing stops: the machine goes on running for the test that looks at the effect.
#include <windows.h>

#include "core/failure_injection.h"
#include "core/text_conversion.h"
#include "ntdll/shutdown_record.h"

using namespace winsim;

extern "C" BOOL WINAPI InitiateSystemShutdownW(LPWSTR lpMachineName, LPWSTR lpMessage, DWORD dwTimeout,
                                               BOOL bForceAppsClosed, BOOL bRebootAfterShutdown)
{
    if (FailureInjected("InitiateSystemShutdownW")) {
        return FALSE;
    }
    if (lpMachineName != nullptr && lpMachineName[0] != 0) {
        SetLastError(ERROR_BAD_NETPATH);  // only the local machine is there
        return FALSE;
    }
    if (!ShutdownPrivilegeEnabled()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::string detail = std::string(bRebootAfterShutdown ? "restart" : "power-off") +
                         (bForceAppsClosed ? " force" : "") + " timeout=" + std::to_string(dwTimeout) +
                         " message=" + (lpMessage != nullptr ? Utf8FromWide(lpMessage) : std::string());
    if (!RecordShutdown(detail)) {
        SetLastError(ERROR_NOT_READY);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
