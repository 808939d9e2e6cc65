// Starting a service and sending it controls.
#include <windows.h>
#include <winsvc.h>

#include "service_channel.h"
#include "service_db.h"
#include "service_handles.h"
#include "service_supervisor.h"

#include "core/failure_injection.h"

#include <string.h>

namespace winsim {
namespace {

// The access a control needs; 0 for a control that ControlService does not send.
DWORD ControlAccess(DWORD control)
{
    // Maps each control to the access right ControlService checks on the handle. A result of zero
    // makes ControlService reject the control with ERROR_INVALID_PARAMETER before it looks at the
    // handle.
    switch (control) {
    case SERVICE_CONTROL_STOP:
        return SERVICE_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_PARAMCHANGE:
    case SERVICE_CONTROL_NETBINDADD:
    case SERVICE_CONTROL_NETBINDREMOVE:
    case SERVICE_CONTROL_NETBINDENABLE:
    case SERVICE_CONTROL_NETBINDDISABLE:
        return SERVICE_PAUSE_CONTINUE;
    case SERVICE_CONTROL_INTERROGATE:
        return SERVICE_INTERROGATE;
    default:
        // User-defined controls span 128 to 255. For example, 200 needs
        // SERVICE_USER_DEFINED_CONTROL, while 300 maps to 0 and is refused.
        return control >= 128 && control <= 255 ? SERVICE_USER_DEFINED_CONTROL : 0;
    }
}

// Whether the service's accepted controls let this one through.
bool ControlAccepted(DWORD control, DWORD accepted)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
        return accepted & SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
        return accepted & SERVICE_ACCEPT_PAUSE_CONTINUE;
    case SERVICE_CONTROL_PARAMCHANGE:
        return accepted & SERVICE_ACCEPT_PARAMCHANGE;
    case SERVICE_CONTROL_INTERROGATE:
        return true;
    default:
        // This branch is reached by the four NETBIND controls and by user-defined codes.
        // User-defined codes pass whatever the accepted mask says, and NETBIND controls need
        // SERVICE_ACCEPT_NETBINDCHANGE.
        return control >= 128 || (accepted & SERVICE_ACCEPT_NETBINDCHANGE);
    }
}

// Reads the status in a transaction of its own and commits it. The commit matters because
// ScmReadRuntime may have recorded a crash while reading.
bool ReadStatus(const std::string& fold, SERVICE_STATUS_PROCESS* status)
{
    StoreTransaction transaction;
    ServiceRuntime runtime;
    if (!ScmBegin(&transaction)) {
        return false;
    }
    DWORD error = ScmReadRuntime(transaction.db, fold, &runtime);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    transaction.Commit();
    *status = runtime.status;
    return true;
}

// Checks the service's state for a control: ERROR_SUCCESS when it may be delivered now.
DWORD CheckControl(const SERVICE_STATUS_PROCESS& status, DWORD control)
{
    DWORD state = status.dwCurrentState;
    // Checks run in this order. A STOP sent to a service in START_PENDING gets
    // ERROR_SERVICE_CANNOT_ACCEPT_CTRL even if it does not accept STOP. The same STOP sent to a
    // running service without SERVICE_ACCEPT_STOP gets ERROR_INVALID_SERVICE_CONTROL.
    if (state == SERVICE_STOPPED) {
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    // INTERROGATE still goes through while a start or stop is pending; every other control is
    // refused then.
    if (control != SERVICE_CONTROL_INTERROGATE && (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING)) {
        return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    }
    return ControlAccepted(control, status.dwControlsAccepted) ? ERROR_SUCCESS : ERROR_INVALID_SERVICE_CONTROL;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

// Arguments for the service main function are not passed on: it gets the service name alone.
extern "C" BOOL WINAPI StartServiceW(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCWSTR* lpServiceArgVectors)
{
    (void)dwNumServiceArgs;
    (void)lpServiceArgVectors;
    if (FailureInjected("StartServiceW")) {
        return FALSE;
    }
    ScHandleRecord* record = ScServiceWithAccess(hService, SERVICE_START);
    if (record == nullptr) {
        return FALSE;
    }
    // The folded name is copied out before the handle record is released, so nothing below touches
    // the record.
    std::string fold = record->fold;
    ObjectRelease(&record->header);

    long long generation;
    {
        StoreTransaction transaction;
        if (!ScmBegin(&transaction)) {
            return FALSE;
        }
        ServiceConfig config;
        ServiceRuntime runtime;
        DWORD error = ScmReadConfig(transaction.db, fold, &config, nullptr);
        if (error == ERROR_SUCCESS) {
            error = ScmReadRuntime(transaction.db, fold, &runtime);
        }
        if (error == ERROR_SUCCESS) {
            // Precedence: a service marked for deletion reports that error even when it is also
            // disabled or already running.
            error = runtime.delete_pending                             ? ERROR_SERVICE_MARKED_FOR_DELETE
                    : config.start_type == SERVICE_DISABLED            ? ERROR_SERVICE_DISABLED
                    : runtime.status.dwCurrentState != SERVICE_STOPPED ? ERROR_SERVICE_ALREADY_RUNNING
                                                                       : ERROR_SUCCESS;
        }
        if (error == ERROR_SUCCESS) {
            // Each start gets a new generation, which is later handed to ScmStartSupervisor. A
            // supervisor of an earlier start can use it to recognise that it no longer owns the
            // service.
            runtime.generation++;
            runtime.status =
                SERVICE_STATUS_PROCESS{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0, 0, 0};
            runtime.process_start = 0;
            runtime.supervisor_pid = 0;  // until the new supervisor takes over
            error = ScmRecordStatus(transaction.db, runtime, kSourceStart);
        }
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return FALSE;
        }
        if (!transaction.Commit()) {
            return FALSE;
        }
        // The generation is taken only after the commit succeeded, so the supervisor is started
        // for a generation that is already stored.
        generation = runtime.generation;
    }
    // Runs after the transaction's scope has ended.
    DWORD error = ScmStartSupervisor(fold, generation);
    if (error == ERROR_SERVICE_NO_THREAD || error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_NO_SYSTEM_RESOURCES) {
        ScmMarkStartFailed(fold, generation, error);  // no supervisor did it
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}

extern "C" BOOL WINAPI ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus)
{
    if (FailureInjected("ControlService")) {
        return FALSE;
    }
    // The control is checked before the handle, so an unknown control fails with
    // ERROR_INVALID_PARAMETER even when the handle is bad.
    DWORD access = ControlAccess(dwControl);
    if (access == 0 || lpServiceStatus == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ScHandleRecord* record = ScServiceWithAccess(hService, access);
    if (record == nullptr) {
        return FALSE;
    }
    std::string fold = record->fold;
    ObjectRelease(&record->header);

    SERVICE_STATUS_PROCESS status;
    if (!ReadStatus(fold, &status)) {
        return FALSE;
    }
    DWORD error = CheckControl(status, dwControl);
    DWORD result = ERROR_SUCCESS;
    if (error == ERROR_SUCCESS) {
        // Controls sent from here carry no event type and no event data.
        error = ControlChannelSend(fold, ControlRequest{dwControl, 0, {}}, &result);
    }
    if (error == ERROR_SUCCESS) {
        // The handler's own result becomes the call's error, so a handler that returns a nonzero
        // code makes ControlService fail.
        error = result;
    }
    // The status is read again after delivery so the caller sees what the handler reported. It is
    // returned even when the control failed.
    if (!ReadStatus(fold, &status)) {
        return FALSE;
    }
    // Copies only the SERVICE_STATUS prefix; the first seven fields of SERVICE_STATUS_PROCESS
    // share that layout.
    memcpy(lpServiceStatus, &status, sizeof *lpServiceStatus);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    return TRUE;
}
