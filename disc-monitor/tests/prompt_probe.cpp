// Stands in for the reboot prompt (Linux build only): appends "<USERNAME> <session> <desktop> <argument>" of each
// start to C:\Users\Public\prompt-runs.txt.
#include <windows.h>

#include <winfmt.h>

#include <stdlib.h>

int wmain(int argc, WCHAR** argv)
{
    const char* user = getenv("USERNAME");  // a test program of the Linux build only
    HANDLE token = nullptr;
    DWORD session = 0xFFFFFFFF;
    DWORD size = 0;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        GetTokenInformation(token, TokenSessionId, &session, sizeof session, &size);
        CloseHandle(token);
    }
    STARTUPINFOW startup;
    GetStartupInfoW(&startup);
    char line[512];
    int length = WinFormatA(line, sizeof line, "%hs %lu %ws %ws\r\n", user != nullptr ? user : "-", session,
                            startup.lpDesktop, argc > 1 ? argv[1] : TEXT(""));
    HANDLE file = CreateFileW(TEXT("C:\\Users\\Public\\prompt-runs.txt"), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    if (file == INVALID_HANDLE_VALUE || length < 0 || !WriteFile(file, line, length, &written, nullptr)) {
        return 1;
    }
    CloseHandle(file);
    return 0;
}
