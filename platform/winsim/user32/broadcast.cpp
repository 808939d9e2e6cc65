// SendMessageTimeoutA: the machine has no windows; a broadcast is recorded as an effect ("broadcast") that tests
// read, with the message, its text argument for WM_SETTINGCHANGE, the flags and the time-out.
#include <windows.h>

#include "core/failure_injection.h"
#include "core/recorded_effects.h"

#include <stdio.h>

using namespace winsim;

extern "C" LRESULT WINAPI SendMessageTimeoutA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                                              UINT uTimeout, PDWORD_PTR lpdwResult)
{
    (void)wParam;
    if (FailureInjected("SendMessageTimeoutA")) {
        return 0;
    }
    if (hWnd != HWND_BROADCAST) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    char head[96];
    snprintf(head, sizeof head, "message 0x%04X flags %u timeout %u", Msg, fuFlags, uTimeout);
    std::string detail = head;
    if (Msg == WM_SETTINGCHANGE && lParam != 0) {
        detail += std::string(" text ") + reinterpret_cast<const char*>(lParam);
    }
    if (!StoreRecordEffectAlone("broadcast", detail)) {
        return 0;
    }
    if (lpdwResult != nullptr) {
        *lpdwResult = 0;
    }
    return 1;
}
