// wWinMain: the `exit` verb, or the prompt's start steps, its message loop and its end.
#include "pealwick.h"

#include "wide_text.h"

namespace {

bool IsExitVerb()
{
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) {
        return false;
    }
    bool exitVerb = count > 1 && WideEqualIgnoringAsciiCase(arguments[1], TEXT("exit"));
    LocalFree(arguments);
    return exitVerb;
}

// Exit code 0 when another instance holds the session's mutex, 1 when it cannot be created, -1 to go on.
int TakeSessionMutex()
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, TEXT("Local\\QlPealwick"));
    if (mutex == nullptr) {
        PrintMessage(TEXT("Failed to create mutex (error: %u)\n"), GetLastError());
        return 1;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        PrintMessage(TEXT("Another instance is running, exiting.\n"));
        return 0;
    }
    return -1;  // held until the process ends
}

void RunMessageLoop(HWND dialog)
{
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!IsDialogMessageW(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd)
{
    (void)hPrevInstance;
    (void)lpCmdLine;
    (void)nShowCmd;
    if (!basicInit()) {
        PrintMessage(TEXT("Basic initialization failed!\n"));
        return 1;
    }
    if (IsExitVerb()) {
        SendMessageW(HWND_BROADCAST, exitMessage, 0, 0);
        return 0;
    }
    if (!isAdmin()) {
        PrintMessage(TEXT("Current user is not a member of the Administrators group. Exiting.\n"));
        return 1;
    }
    int mutexResult = TakeSessionMutex();
    if (mutexResult >= 0) {
        return mutexResult;
    }
    if (!EnableShutdownPrivilege()) {
        return 1;
    }
    BuildLockPath();
    HWND dialog = CreateDialogParamW(hInstance, MAKEINTRESOURCEW(IDD_REBOOT_REQUEST), nullptr, rebootDlgProc, 0);
    if (dialog == nullptr) {
        PrintMessage(TEXT("CreateWindow failed with %u\n"), GetLastError());
        return 1;
    }
    SetDlgItemTextW(dialog, IDC_REBOOT_TEXT,
                    TEXT("To complete installation of Quorlane Guest Tools you need to reboot your computer.\n\n"
                         "Reboot now?"));
    CentreInWorkArea(dialog);
    HICON icon = static_cast<HICON>(
        LoadImageW(hInstance, MAKEINTRESOURCEW(IDI_PEALWICK), IMAGE_ICON, 0, 0, LR_DEFAULTCOLOR));
    FillTrayIcon(dialog, icon);
    markerTimer = SetTimer(dialog, MARKER_TIMER_ID, MARKER_TIMER_MS, markerTimerProc);
    RunMessageLoop(dialog);
    if (markerTimer != 0) {
        KillTimer(dialog, markerTimer);
        markerTimer = 0;
    }
    Shell_NotifyIconW(NIM_DELETE, &trayIcon);
    if (icon != nullptr) {
        DestroyIcon(icon);
    }
    return 0;
}
