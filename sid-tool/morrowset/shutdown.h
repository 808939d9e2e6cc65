// The end of a run with b or r: the machine restarted or powered off, through the native call when the request to
// shut down fails.
#pragma once

#include <windows.h>

// Enables SeShutdownPrivilege and asks for a restart (reboot) or a power-off. The run's exit code: runResult after a
// successful request or native fallback; the failing step's error; or the failing native call's NTSTATUS.
DWORD shutdownMachine(bool reboot, DWORD runResult);
