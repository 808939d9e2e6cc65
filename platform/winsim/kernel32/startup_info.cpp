// GetStartupInfoW: the desktop from the creator and the standard handles.
#include <windows.h>

#include "core/text_conversion.h"
#include "process_startup.h"

#include <stdlib.h>
#include <string.h>

extern "C" void WINAPI GetStartupInfoW(LPSTARTUPINFOW lpStartupInfo)
{
    // The desktop name is filled once and kept, because lpDesktop still points into it after the
    // call returns.
    static WCHAR desktop[MAX_PATH];
    if (desktop[0] == 0) {
        const char* given = getenv(winsim::kDesktopVariable);
        winsim::WideString name = winsim::WideFromUtf8(given != nullptr ? given : "WinSta0\\Default");
        // The name is cut to MAX_PATH - 1 units, so the terminator that memcpy copies still fits
        // the buffer.
        name.resize(name.size() < MAX_PATH - 1 ? name.size() : MAX_PATH - 1);
        memcpy(desktop, name.c_str(), (name.size() + 1) * sizeof(WCHAR));
    }
    *lpStartupInfo = {};
    lpStartupInfo->cb = sizeof *lpStartupInfo;
    lpStartupInfo->lpDesktop = desktop;
    // The standard handles come through GetStdHandle, so each is made on first use and reflects
    // any SetStdHandle.
    lpStartupInfo->hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    lpStartupInfo->hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    lpStartupInfo->hStdError = GetStdHandle(STD_ERROR_HANDLE);
}
