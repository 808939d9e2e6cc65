// What the dispatcher of this service process tells other parts of the stand-in.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include <string>

namespace winsim {

// The service (lookup form), start generation and status handle of the service this process's dispatcher runs;
// false before the dispatcher runs or in a process that is no service.
bool DispatcherServiceRun(std::string* fold, long long* generation, SERVICE_STATUS_HANDLE* status);

}  // namespace winsim
