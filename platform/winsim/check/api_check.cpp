// Compiled, never run, in every build: code written against the stand-in's headers must compile against the real
// Windows headers too, and the records the stand-in declares must have the Windows layout.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stddef.h>
#include <stdio.h>

#include <winfmt.h>

static_assert(sizeof(WCHAR) == 2 && sizeof(DWORD) == 4 && sizeof(LONG) == 4 && sizeof(WORD) == 2);
static_assert(sizeof(ULONG_PTR) == sizeof(void*) && sizeof(LONGLONG) == 8 && sizeof(BOOL) == 4);
static_assert(sizeof(FILETIME) == 8 && sizeof(LARGE_INTEGER) == 8);
static_assert(sizeof(WIN32_FIND_DATAW) == 592 && offsetof(WIN32_FIND_DATAW, cFileName) == 44);
static_assert(sizeof(WIN32_FIND_DATAA) == 320);
static_assert(sizeof(SECURITY_ATTRIBUTES) == (sizeof(void*) == 8 ? 24 : 12));
static_assert(sizeof(PROCESS_INFORMATION) == (sizeof(void*) == 8 ? 24 : 16));
static_assert(sizeof(STARTUPINFOW) == (sizeof(void*) == 8 ? 104 : 68));
static_assert(offsetof(STARTUPINFOW, dwFlags) == (sizeof(void*) == 8 ? 60 : 44));
static_assert(offsetof(STARTUPINFOW, hStdInput) == (sizeof(void*) == 8 ? 80 : 56));
static_assert(sizeof(OVERLAPPED) == (sizeof(void*) == 8 ? 32 : 20));

DWORD ApiCheckRunLogged(LPCWSTR log_path, LPWSTR command_line)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE log = CreateFileW(log_path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION process = {};
    DWORD code = STILL_ACTIVE;
    if (CreateProcessW(nullptr, command_line, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                       &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(log);
    return code;
}

BOOL ApiCheckFiles(LPCWSTR folder)
{
    WCHAR pattern[MAX_PATH];
    WCHAR image[MAX_PATH];
    if (WinFormatW(pattern, MAX_PATH, TEXT("%s\\*.txt"), folder) < 0 || GetModuleFileNameW(nullptr, image, MAX_PATH) == 0) {
        return FALSE;
    }
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern, &found);
    if (find != INVALID_HANDLE_VALUE) {
        while (FindNextFileW(find, &found)) {
        }
        FindClose(find);
    }
    DWORD attributes = GetFileAttributesW(folder);
    SetFileAttributesW(folder, attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    CopyFileW(image, pattern, FALSE);
    MoveFileExW(pattern, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return MoveFileExW(image, pattern, MOVEFILE_REPLACE_EXISTING) && DeleteFileW(pattern) &&
           CreateDirectoryW(folder, nullptr) && RemoveDirectoryW(folder);
}

int ApiCheckStreams(LPCWSTR path)
{
    FILE* file = nullptr;
    if (_wfopen_s(&file, path, TEXT("w")) != 0) {
        return -1;
    }
    char line[64];
    int length = WinFormatA(line, sizeof line, "%ws %lu %hs\n", path, GetLastError(), "text");
    fputs(line, file);
    fclose(file);
    _setmode(_fileno(stdin), _O_BINARY);
    return fopen_s(&file, "C:\\Windows\\x.log", "rb") == 0 ? (fclose(file), length) : length;
}
