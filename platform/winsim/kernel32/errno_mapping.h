// Linux errno values as the Win32 errors Windows reports for the same situation.
#pragma once

#include <windows.h>

namespace winsim {

DWORD Win32ErrorFromErrno(int error);

// SetLastError(Win32ErrorFromErrno(errno)); returns false for use in return statements.
bool FailFromErrno();

}  // namespace winsim
