// rebootDlgProc: the reboot dialog's messages; and its place in the middle of the work area.
#include "pealwick.h"

#include <winfmt.h>

namespace {

// On success the dialog hides and the shutdown is left to Windows; on failure it stays shown and a
// message box gives the error code, e.g. ERROR_PRIVILEGE_NOT_HELD for a token without the shutdown
// privilege.
void RequestReboot(HWND dialog)
{
    if (ExitWindowsEx(EWX_REBOOT | EWX_FORCEIFHUNG, SHTDN_REASON_MAJOR_SOFTWARE | SHTDN_REASON_MINOR_INSTALLATION)) {
        ShowWindow(dialog, SW_HIDE);
        return;
    }
    WCHAR text[PEALWICK_MESSAGE_CHARS];
    WinFormatW(text, PEALWICK_MESSAGE_CHARS, TEXT("Failed to initialize reboot (error: %u)\n"), GetLastError());
    MessageBoxW(dialog, text, TEXT("Reboot request"), MB_ICONERROR);
}

void ShowWithFocusOnReboot(HWND dialog)
{
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    // With lParam TRUE, wParam is the handle of the control to focus, so "&Reboot now" gets the
    // focus each time the dialog is shown.
    SendMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dialog, IDC_REBOOT_NOW)), TRUE);
}

}  // namespace

INT_PTR CALLBACK rebootDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // exitMessage is a number obtained at run time, so it cannot be a case label and is checked
    // before the switch.
    if (message == exitMessage || message == WM_DESTROY) {
        PostQuitMessage(0);
        return TRUE;
    }
    switch (message) {
    case WM_CLOSE:
        ShowWindow(hwnd, SW_HIDE);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDC_REBOOT_NOW) {
            RequestReboot(hwnd);
        } else if (LOWORD(wParam) == IDC_POSTPONE) {
            ShowWindow(hwnd, SW_HIDE);
        }
        return TRUE;  // IDCANCEL (Escape) and any other command: nothing
    case WM_USER:
        // Only a click on the icon or on its balloon shows the dialog; other notifications sent to
        // the icon's callback message are ignored.
        if (lParam == NIN_SELECT || lParam == NIN_BALLOONUSERCLICK) {
            ShowWithFocusOnReboot(hwnd);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

POINT CentredOrigin(const RECT& workArea, const RECT& window)
{
    POINT origin;
    // Example: a 1024-wide work area and a 490-wide window give (1024 - 490) / 2 = 267; a 105-wide
    // window in 100 gives -5 / 2 = -2, truncated toward zero.
    origin.x = workArea.left + ((workArea.right - workArea.left) - (window.right - window.left)) / 2;
    origin.y = workArea.top + ((workArea.bottom - workArea.top) - (window.bottom - window.top)) / 2;
    return origin;
}

void CentreInWorkArea(HWND dialog)
{
    RECT workArea;
    RECT window;
    // If either query fails, the dialog stays where it was created.
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0) || !GetWindowRect(dialog, &window)) {
        return;
    }
    POINT origin = CentredOrigin(workArea, window);
    SetWindowPos(dialog, nullptr, origin.x, origin.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}
