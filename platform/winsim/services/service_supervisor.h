// The supervisor of a started service: the stand-in's counterpart of the manager's process monitor.
//
// There is no resident manager process on Linux. StartServiceW starts one supervisor per start: the calling
// program's own image (every program that can call StartServiceW carries the stand-in) re-executed in supervisor
// mode and detached from its caller. The supervisor creates the service process from the ImagePath with
// CreateProcessW, tells StartServiceW once the process has connected to its dispatcher, waits for the process to
// end, and then applies the failure actions: a process that ended without reporting SERVICE_STOPPED is a crash
// (status stopped with ERROR_PROCESS_ABORTED), counted against the reset period, and a restart action starts the
// service again after its delay (scaled by the machine setting "service_delay_percent"). A supervisor whose
// generation is no longer the service's (the service was started anew meanwhile) ends without touching it.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include <string>

namespace winsim {

// Starts the supervisor for this start generation and waits until the service process has connected to its
// dispatcher. ERROR_SUCCESS; the error of the process creation (the service is then stopped with that exit code);
// or ERROR_SERVICE_REQUEST_TIMEOUT for a process that did not connect.
DWORD ScmStartSupervisor(const std::string& fold, long long generation);

// Records a start that failed before a service process existed.
void ScmMarkStartFailed(const std::string& fold, long long generation, DWORD error);

}  // namespace winsim
