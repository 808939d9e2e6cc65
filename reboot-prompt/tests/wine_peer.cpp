// Test peer of Pealwick's check under Wine: finds the reboot dialog by its caption (waiting up to 30 s), sends it
// the notification icon's click (WM_USER with NIN_SELECT), and writes what the dialog then shows into the file
// named by its first argument, one "name=value" line each in UTF-8:
//   caption, text (control 103, its line breaks as \n), reboot (104), postpone (105), visible (0 or 1),
//   focus (the identifier of the control with the keyboard focus), window and workarea (left top right bottom).
// Exit code 0 when it could read them, 1 otherwise.
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>

namespace {

void WriteLine(FILE* out, const char* name, const WCHAR* text)
{
    char utf8[2048];
    if (WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr) == 0) {
        utf8[0] = 0;
    }
    fprintf(out, "%s=", name);
    for (const char* c = utf8; *c != 0; ++c) {
        if (*c == '\n') {
            fputs("\\n", out);
        } else if (*c == '\r') {
            fputs("\\r", out);
        } else {
            fputc(*c, out);
        }
    }
    fputc('\n', out);
}

void WriteControl(FILE* out, const char* name, HWND dialog, int id)
{
    WCHAR text[512] = {};
    GetDlgItemTextW(dialog, id, text, 512);
    WriteLine(out, name, text);
}

void WriteRect(FILE* out, const char* name, const RECT& rect)
{
    fprintf(out, "%s=%ld %ld %ld %ld\n", name, rect.left, rect.top, rect.right, rect.bottom);
}

HWND FindDialog()
{
    for (int tries = 0; tries < 300; ++tries) {
        HWND dialog = FindWindowW(nullptr, TEXT("Reboot request"));
        if (dialog != nullptr) {
            return dialog;
        }
        Sleep(100);
    }
    return nullptr;
}

// The control with the keyboard focus in the dialog's thread, once it is there (up to 5 s).
int FocusedControl(HWND dialog)
{
    DWORD thread = GetWindowThreadProcessId(dialog, nullptr);
    for (int tries = 0; tries < 50; ++tries) {
        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        if (GetGUIThreadInfo(thread, &info) && info.hwndFocus != nullptr && IsWindowVisible(dialog)) {
            return GetDlgCtrlID(info.hwndFocus);
        }
        Sleep(100);
    }
    return 0;
}

}  // namespace

int wmain(int argc, WCHAR** argv)
{
    if (argc < 2) {
        return 1;
    }
    HWND dialog = FindDialog();
    if (dialog == nullptr) {
        return 1;
    }
    SendMessageW(dialog, WM_USER, 0, NIN_SELECT);
    int focus = FocusedControl(dialog);
    FILE* out = _wfopen(argv[1], TEXT("wb"));
    if (out == nullptr) {
        return 1;
    }
    WCHAR caption[256] = {};
    GetWindowTextW(dialog, caption, 256);
    WriteLine(out, "caption", caption);
    WriteControl(out, "text", dialog, 103);
    WriteControl(out, "reboot", dialog, 104);
    WriteControl(out, "postpone", dialog, 105);
    fprintf(out, "visible=%d\nfocus=%d\n", IsWindowVisible(dialog) ? 1 : 0, focus);
    RECT window = {};
    RECT workArea = {};
    GetWindowRect(dialog, &window);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &workArea, 0);
    WriteRect(out, "window", window);
    WriteRect(out, "workarea", workArea);
    fclose(out);
    return 0;
}
