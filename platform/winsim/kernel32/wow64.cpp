// IsWow64Process: a 32-bit image on an amd64 machine runs under the 32-bit emulation layer.
#include <windows.h>

#include "core/failure_injection.h"
#include "core/machine_settings.h"
#include "ntdll/handle_table.h"

// Defined only by programs that link kernel32/bits32/image_bits32.cpp.
extern "C" const int winsim_image_bits __attribute__((weak));

extern "C" BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process)
{
    if (winsim::FailureInjected("IsWow64Process")) {
        return FALSE;
    }
    // Only the program's own process is known to be a 32-bit image.
    if (hProcess != GetCurrentProcess() || Wow64Process == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool image32 = &winsim_image_bits != nullptr && winsim_image_bits == 32;
    std::string architecture = winsim::MachineSetting(winsim::kSettingArchitecture, winsim::kDefaultArchitecture);
    *Wow64Process = image32 && architecture == "amd64";
    return TRUE;
}
