// Compiled, never run, in every build: the window system's records and constants have the Windows names, values
// and layouts (32 and 64 bits), and a modeless dialog with a notification icon compiles against the real headers.
#include <windows.h>
#include <shellapi.h>

#include <stddef.h>

constexpr size_t kWindowPointer = sizeof(void*);

static_assert(sizeof(POINT) == 8 && sizeof(RECT) == 16);
static_assert(sizeof(MSG) == (kWindowPointer == 8 ? 48 : 28) && offsetof(MSG, pt) == (kWindowPointer == 8 ? 36 : 20));
static_assert(offsetof(NOTIFYICONDATAW, hIcon) == (kWindowPointer == 8 ? 32 : 20));
static_assert(offsetof(NOTIFYICONDATAW, szInfo) == (kWindowPointer == 8 ? 304 : 288));
static_assert(offsetof(NOTIFYICONDATAW, uVersion) == (kWindowPointer == 8 ? 816 : 800));
static_assert(offsetof(NOTIFYICONDATAW, guidItem) == (kWindowPointer == 8 ? 952 : 936));
static_assert(NOTIFYICONDATAW_V3_SIZE == (kWindowPointer == 8 ? 968 : 952));
static_assert(sizeof(NOTIFYICONDATAW) == (kWindowPointer == 8 ? 976 : 956));
static_assert(WM_NEXTDLGCTL == 0x28 && WM_INITDIALOG == 0x110 && WM_COMMAND == 0x111 && WM_TIMER == 0x113 &&
              WM_USER == 0x400 && DM_GETDEFID == 0x400 && BM_CLICK == 0xF5 && SC_CLOSE == 0xF060);
static_assert(NIN_SELECT == 0x400 && NIN_BALLOONUSERCLICK == 0x405 && NOTIFYICON_VERSION == 3);
static_assert((NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO) == 0x17 && NIIF_WARNING == 2);
static_assert((EWX_REBOOT | EWX_FORCEIFHUNG) == 0x12 &&
              (SHTDN_REASON_MAJOR_SOFTWARE | SHTDN_REASON_MINOR_INSTALLATION) == 0x00030002);
static_assert(SPI_GETWORKAREA == 0x30 && IMAGE_ICON == 1 && MB_ICONERROR == 0x10 && DC_HASDEFID == 0x534B);

namespace {

UINT checkMessage;

INT_PTR CALLBACK CheckDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == checkMessage || message == WM_DESTROY) {
        PostQuitMessage(0);
        return TRUE;
    }
    if (message == WM_USER && (lParam == NIN_SELECT || lParam == NIN_BALLOONUSERCLICK)) {
        ShowWindow(hwnd, SW_SHOW);
        SetForegroundWindow(hwnd);
        SendMessageW(hwnd, WM_NEXTDLGCTL, (WPARAM)GetDlgItem(hwnd, 104), TRUE);
        return TRUE;
    }
    if (message == WM_COMMAND && LOWORD(wParam) == 104 &&
        !ExitWindowsEx(EWX_REBOOT | EWX_FORCEIFHUNG, SHTDN_REASON_MAJOR_SOFTWARE | SHTDN_REASON_MINOR_INSTALLATION)) {
        MessageBoxW(hwnd, TEXT("failed"), TEXT("caption"), MB_ICONERROR);
    }
    return FALSE;
}

VOID CALLBACK CheckTimerProc(HWND hwnd, UINT message, UINT_PTR idEvent, DWORD time)
{
    (void)message;
    (void)time;
    KillTimer(hwnd, idEvent);
}

}  // namespace

int ApiCheckDialog(HINSTANCE instance)
{
    checkMessage = RegisterWindowMessageW(TEXT("check"));
    HWND dialog = CreateDialogParamW(instance, MAKEINTRESOURCEW(102), nullptr, CheckDialogProc, 0);
    if (dialog == nullptr) {
        return 1;
    }
    SetDlgItemTextW(dialog, 103, TEXT("text"));
    RECT area;
    RECT window;
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0) && GetWindowRect(dialog, &window)) {
        SetWindowPos(dialog, nullptr, area.left + (area.right - area.left - (window.right - window.left)) / 2,
                     area.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    NOTIFYICONDATAW icon = {};
    icon.cbSize = NOTIFYICONDATAW_V3_SIZE;
    icon.hWnd = dialog;
    icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    icon.uCallbackMessage = WM_USER;
    icon.hIcon = (HICON)LoadImageW(instance, MAKEINTRESOURCEW(101), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR);
    icon.uVersion = NOTIFYICON_VERSION;
    icon.dwInfoFlags = NIIF_WARNING;
    Shell_NotifyIconW(NIM_ADD, &icon);
    Shell_NotifyIconW(NIM_SETVERSION, &icon);
    UINT_PTR timer = SetTimer(dialog, 1, 1000, CheckTimerProc);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    if (timer != 0) {
        KillTimer(dialog, 1);
    }
    Shell_NotifyIconW(NIM_DELETE, &icon);
    DestroyIcon(icon.hIcon);
    return PostMessageW(HWND_BROADCAST, checkMessage, 0, 0) ? 0 : 1;
}
