// Linux errno values as the Win32 errors Windows reports for the same situation.
#pragma once

#include <windows.h>

namespace winsim {

DWORD Win32ErrorFromErrno(int error);

// SetLastError(Win32ErrorFromErrno(errno)); returns false for use in return statements.
bool FailFromErrno();

// The errno value the C run-time reports for a Win32 error (EINVAL for those it has no value for).
int ErrnoFromWin32Error(DWORD error);

}  // namespace winsim
