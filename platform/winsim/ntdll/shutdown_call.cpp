// ZwShutdownSystem: the native shutdown, recorded as the effect "shutdown" with "native" and the action
// ("no-reboot" 0, "restart" 1, "power-off" 2). Programs declare the call themselves, as they do on Windows.
#include <windows.h>

#include "native_call.h"
#include "shutdown_record.h"

#include <ntstatus.h>
#include <winternl.h>

using namespace winsim;

extern "C" NTSTATUS NTAPI ZwShutdownSystem(int Action)
{
    NativeCallScope scope;
    NTSTATUS status;
    static const char* const kActions[] = {"no-reboot", "restart", "power-off"};
    if (NativeCallFails("ZwShutdownSystem", std::string(), &status)) {
        return status;
    }
    if (Action < 0 || Action > 2) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!ShutdownPrivilegeEnabled()) {
        return STATUS_PRIVILEGE_NOT_HELD;
    }
    return RecordShutdown(std::string("native ") + kActions[Action]) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
