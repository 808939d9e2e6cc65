// Counting the characters of the libraries' and the tool's wide strings.
#pragma once

#include <windows.h>

// The characters before the terminating 0.
DWORD qlsrvWideChars(LPCWSTR text);
