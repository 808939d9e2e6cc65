// The install log: every message of the installer, and the output of every command it runs.
#include "kitwright.h"
#include "text_format.h"

#include <share.h>
#include <stdarg.h>
#include <stdio.h>

char windowsFolder[KW_PATH_CHARS];
char logPath[KW_PATH_CHARS];

void LogMessage(const char* format, ...)
{
    // Shared for reading and writing, as the commands' handles are: a program that only watches the log, or a
    // process that still holds a command's handle, keeps no message out of it.
    FILE* file = logPath[0] != '\0' ? _fsopen(logPath, "a", _SH_DENYNO) : nullptr;
    if (file != nullptr) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        char stamp[64];
        FormatText(stamp, sizeof stamp, "[%04hu-%02hu-%02hu %02hu:%02hu:%02hu]\t", now.wYear, now.wMonth, now.wDay,
                   now.wHour, now.wMinute, now.wSecond);
        fputs(stamp, file);
    }

    char message[KW_TEXT_CHARS];
    va_list arguments;
    va_start(arguments, format);
    FormatTextV(message, sizeof message, format, arguments);
    va_end(arguments);

    fputs(message, stdout);
    fflush(stdout);
    if (file != nullptr) {
        fputs(message, file);
        fclose(file);
    }
}

int RunLogged(char* commandLine)
{
    LogMessage("Running %s\n", commandLine);

    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE log = CreateFileA(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (log == INVALID_HANDLE_VALUE) {
        LogMessage("Failed to open log file. Error: %lu\n", GetLastError());
        return 1;
    }
    SetFilePointer(log, 0, nullptr, FILE_END);

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_FORCEOFFFEEDBACK;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = log;
    startup.hStdError = log;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(nullptr, commandLine, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        DWORD error = GetLastError();
        CloseHandle(log);
        LogMessage("Failed to create process. Error: %lu\n", error);
        return 1;
    }

    WaitForSingleObject(process.hProcess, INFINITE);
    // A code that cannot be read counts as a failure, never as success.
    DWORD exitCode = 1;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    CloseHandle(log);
    LogMessage("Exit code %lu\n\n", exitCode);
    return static_cast<int>(exitCode);
}
