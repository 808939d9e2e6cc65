// Declarations of the stand-in for the machine's drives, version, clock, loader, mutexes and security.
#pragma once

#include <winbase_local.h>
#include <securitybaseapi.h>
#include <synchapi.h>
#include <sysinfoapi.h>
#include <libloaderapi.h>
#include <wow64apiset.h>
#include <fileapi_volumes.h>

#ifndef STARTF_FORCEOFFFEEDBACK
#define STARTF_FORCEOFFFEEDBACK 0x00000080
#endif
