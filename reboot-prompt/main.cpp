// wWinMain: the `exit` verb, or the prompt's start steps, its message loop and its end.
#include "pealwick.h"

#include "wide_text.h"

namespace {

// A broadcast waits this long for each window that does not answer.
const UINT kExitSendMs = 5000;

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

// Broadcasts the exit message; false when it could not be sent.
bool SendExit()
{
    return SendMessageTimeoutW(HWND_BROADCAST, exitMessage, 0, 0, SMTO_ABORTIFHUNG, kExitSendMs, nullptr) != 0;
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

// What the prompt leaves behind: its timer, its notification-area icon and the loaded icon.
void EndPrompt(HWND dialog, HICON icon)
{
    if (markerTimer != 0) {
        KillTimer(dialog, markerTimer);
        markerTimer = 0;
    }
    Shell_NotifyIconW(NIM_DELETE, &trayIcon);
    if (icon != nullptr) {
        DestroyIcon(icon);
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
        return SendExit() ? 0 : 1;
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
    if (markerTimer == 0) {
        // Without its timer the prompt would never look for the marker, yet keep the session's later prompts away.
        PrintMessage(TEXT("SetTimer failed with %u\n"), GetLastError());
        EndPrompt(dialog, icon);
        return 1;
    }
    RunMessageLoop(dialog);
    EndPrompt(dialog, icon);
    return 0;
}
