// A windowed program of the window tests: shows dialog 102 captioned "Probe <first argument>" and runs its loop
// until the registered message "winsim-probe-exit" (or the dialog's end); the exit code is the message's wParam.
#include <windows.h>

#include <string>

namespace {

UINT exitMessage;

INT_PTR CALLBACK ProbeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)hwnd;
    (void)lParam;
    if (message == exitMessage) {
        PostQuitMessage(static_cast<int>(wParam));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show)
{
    (void)previous;
    (void)show;
    exitMessage = RegisterWindowMessageW(u"winsim-probe-exit");
    HWND dialog = CreateDialogParamW(instance, MAKEINTRESOURCEW(102), nullptr, ProbeProc, 0);
    if (exitMessage == 0 || dialog == nullptr) {
        return 100;
    }
    std::u16string caption = std::u16string(u"Probe ") + command_line;
    SetWindowTextW(dialog, caption.c_str());
    MSG msg;
    BOOL got;
    while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        if (!IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return got == 0 ? static_cast<int>(msg.wParam) : 101;
}
