// Pealwick, the per-session reboot prompt: its process-wide state and the functions its files share.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include "pealwick_resources.h"

#define PEALWICK_PATH_CHARS 260
#define PEALWICK_MESSAGE_CHARS 1024
#define MARKER_TIMER_ID 1
#define MARKER_TIMER_MS 1000

// The message `Pealwick exit` broadcasts and every prompt quits on (registered in basicInit).
extern UINT exitMessage;
// The reboot marker in the program's own folder; anything at this path counts.
extern WCHAR lockPath[PEALWICK_PATH_CHARS];
// The notification-area icon, filled at start and added once the marker exists.
extern NOTIFYICONDATAW trayIcon;
// The one-second timer that looks for the marker; 0 once it has been killed.
extern UINT_PTR markerTimer;

// Start steps (start.cpp): each prints its own failure on the standard output stream.
bool basicInit();
bool EnableShutdownPrivilege();
void BuildLockPath();
// A line on the standard output stream, formatted from a UTF-16 format.
void PrintMessage(const WCHAR* format, ...);

// True when the process token holds the Administrators group, also for deny only (is_admin.cpp).
bool isAdmin();

// The dialog (reboot_dialog.cpp).
INT_PTR CALLBACK rebootDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The top-left corner that centres `window` in `workArea`, each division truncating toward zero.
POINT CentredOrigin(const RECT& workArea, const RECT& window);
void CentreInWorkArea(HWND dialog);

// The notification icon and the marker's timer (tray_icon.cpp).
void FillTrayIcon(HWND dialog, HICON icon);
VOID CALLBACK markerTimerProc(HWND hwnd, UINT message, UINT_PTR idEvent, DWORD time);
