// The native shutdown call of ntdll, which the user-mode Windows headers do not declare: a program declares it and
// links ntdll.
#pragma once

#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS

#include <winternl.h>

typedef enum _SHUTDOWN_ACTION {
    ShutdownNoReboot,
    ShutdownReboot,
    ShutdownPowerOff,
} SHUTDOWN_ACTION;

extern "C" NTSTATUS NTAPI ZwShutdownSystem(SHUTDOWN_ACTION Action);
