// Switching one privilege of the process token.
#pragma once

#include <windows.h>

// Enables or disables the named privilege; 0, or the Win32 error (ERROR_NOT_ALL_ASSIGNED when the token does not
// hold it).
DWORD qlsrvModifyPrivilege(LPCWSTR name, bool enable);
DWORD qlsrvEnablePrivilege(LPCWSTR name);
