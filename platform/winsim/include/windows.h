// The Windows master header: the stand-in's declarations of the Win32 interface.
#pragma once

#include <windef.h>
#include <winerror.h>
#include <winbase.h>
#include <winnls.h>
#include <jobapi2.h>
#include <winsim_machine_api.h>
#include <processthreadsapi.h>
#include <winsvc.h>
#include <winsim_system_api.h>
#include <winres_api.h>
#include <eventlog_api.h>
