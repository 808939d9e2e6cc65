// The notification-area icon and the timer that adds it once the reboot marker exists.
#include "pealwick.h"

#include "wide_text.h"

#include <iterator>

NOTIFYICONDATAW trayIcon;
UINT_PTR markerTimer;

void FillTrayIcon(HWND dialog, HICON icon)
{
    trayIcon = {};
    trayIcon.cbSize = NOTIFYICONDATAW_V3_SIZE;
    trayIcon.hWnd = dialog;
    trayIcon.uID = 0;
    trayIcon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    trayIcon.uCallbackMessage = WM_USER;
    trayIcon.hIcon = icon;
    WideCopy(trayIcon.szTip, std::size(trayIcon.szTip), TEXT("Reboot is required"));
    WideCopy(trayIcon.szInfo, std::size(trayIcon.szInfo),
             TEXT("The machine needs to be rebooted to complete Quorlane Guest Tools installation."));
    trayIcon.uVersion = NOTIFYICON_VERSION;
    WideCopy(trayIcon.szInfoTitle, std::size(trayIcon.szInfoTitle), TEXT("Reboot is required"));
    trayIcon.dwInfoFlags = NIIF_WARNING;
}

VOID CALLBACK markerTimerProc(HWND hwnd, UINT message, UINT_PTR idEvent, DWORD time)
{
    (void)message;
    (void)idEvent;
    (void)time;
    if (GetFileAttributesW(lockPath) == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    // Neither result counts: a failed add goes unnoticed, and the marker is not looked at again.
    Shell_NotifyIconW(NIM_ADD, &trayIcon);
    Shell_NotifyIconW(NIM_SETVERSION, &trayIcon);
    KillTimer(hwnd, markerTimer);
    markerTimer = 0;
}
