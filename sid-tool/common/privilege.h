// Switching privileges of the process token.
#pragma once

#include <windows.h>

// Enables or disables the named privilege; 0, or the Win32 error (ERROR_NOT_ALL_ASSIGNED when the token does not
// hold it).
DWORD qlsrvModifyPrivilege(LPCWSTR name, bool enable);
DWORD qlsrvEnablePrivilege(LPCWSTR name);

// Enables what the scans need to read and rewrite any descriptor and to take ownership: SeTakeOwnershipPrivilege,
// SeSecurityPrivilege, SeBackupPrivilege and SeRestorePrivilege, in this order; 0, or the first failure's error.
DWORD qlsrvEnableScanPrivileges();
