// The SID change library: ownership of files whose security the process may not read.
#pragma once

#include <windows.h>

// Makes the process token's default owner the owner of a file or folder (a long path); nothing else of its
// descriptor changes. 0, or the Win32 error.
DWORD takeFileOwnership(LPCWSTR path);
