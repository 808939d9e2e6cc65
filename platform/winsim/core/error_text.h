// The names and texts of the Win32 errors, for the stand-in's own messages (what `winsim` and the machine's builders
// report, the diagnostics log): a failure is named by its symbol and the system's text, never by a bare number.
#pragma once

#include <windows.h>

#include <string>

namespace winsim {

// The documented name of a Win32 error ("ERROR_ACCESS_DENIED"), or null for one the table lacks.
const char* Win32ErrorName(DWORD error);

// "ERROR_ACCESS_DENIED (5): Access is denied."; an error the table lacks is told by its number ("error 12345").
std::string ErrorText(DWORD error);

}  // namespace winsim
