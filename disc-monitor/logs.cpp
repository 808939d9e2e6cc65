// The event log under the source "Discwarden" and the optional UTF-16 debug log beside the executable.
#include "discwarden.h"

#include <winfmt.h>

#include <errno.h>

namespace {

// INVALID_HANDLE_VALUE means no debug log is open; WriteToDebugLog checks this under logLock and
// writes nothing while it holds.
HANDLE logFile = INVALID_HANDLE_VALUE;
CRITICAL_SECTION logLock;
// Set once OpenDebugLog has initialized logLock. Until then CloseDebugLog, WriteToDebugLog and
// DebugLog return at once and never touch the uninitialized critical section.
bool logLockReady = false;

// The debug log writer's own failure, raised and caught inside WriteToDebugLog only.
struct DbgLogException {
    WCHAR buffer[DISCWARDEN_MESSAGE_CHARS];
    const WCHAR* text;

    DbgLogException(const WCHAR* format, ...)
    {
        va_list arguments;
        va_start(arguments, format);
        // If formatting fails, the raw format string is kept as the text, so the event still says
        // which step failed.
        text = WinFormatVW(buffer, DISCWARDEN_MESSAGE_CHARS, format, arguments) >= 0 ? buffer : format;
        va_end(arguments);
    }
};

// The run-time library's error number for a formatting failure.
int FormatErrno(int result)
{
    return result == WINFMT_DID_NOT_FIT ? ERANGE : EINVAL;
}

WORD EventType(DWORD eventId)
{
    switch (eventId) {
    case EVENT_WARNING:
        return EVENTLOG_WARNING_TYPE;
    case EVENT_ERROR:
        return EVENTLOG_ERROR_TYPE;
    default:
        return EVENTLOG_INFORMATION_TYPE;
    }
}

// Registers the source, reports one event with one string and deregisters; false when the source cannot be
// registered (the error is in the last error).
bool ReportOneEvent(DWORD eventId, const WCHAR* message, bool* reported)
{
    HANDLE source = RegisterEventSourceW(nullptr, TEXT("Discwarden"));
    if (source == nullptr) {
        return false;
    }
    LPCWSTR strings[1] = {message};
    *reported = ReportEventW(source, EventType(eventId), 0, eventId, nullptr, 1, 0, strings, nullptr) != FALSE;
    // DeregisterEventSource may overwrite the last error. Saving and restoring it lets
    // WriteToEventLog read ReportEventW's error after this returns.
    DWORD error = GetLastError();
    DeregisterEventSource(source);
    SetLastError(error);
    return true;
}

void WriteLine(const WCHAR* text)
{
    LARGE_INTEGER zero = {};
    LARGE_INTEGER position = {};
    // The returned position is the file's length before the write. Zero means a new or emptied
    // file, so the line below starts with a byte order mark.
    if (!SetFilePointerEx(logFile, zero, &position, FILE_END)) {
        throw DbgLogException(TEXT("WriteToDebugLog: Failed to go to end of log file (error %u)"), GetLastError());
    }
    SYSTEMTIME now;
    GetLocalTime(&now);
    WCHAR line[DISCWARDEN_MESSAGE_CHARS];
    int length = WinFormatW(line, DISCWARDEN_MESSAGE_CHARS, TEXT("%s[%02d.%02d.%04d %02d:%02d:%02d.%03d] %s\r\n"),
                            position.QuadPart == 0 ? TEXT("\xFEFF") : TEXT(""), now.wDay, now.wMonth, now.wYear,
                            now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, text);
    if (length < 0) {
        throw DbgLogException(TEXT("WriteToDebugLog: Failed to format output line (error %d)"), FormatErrno(length));
    }
    // length counts WCHARs without the terminator, so a 40-character line is 80 bytes. A short
    // write is treated as a failure.
    DWORD meant = static_cast<DWORD>(length) * sizeof(WCHAR);
    DWORD written = 0;
    if (!WriteFile(logFile, line, meant, &written, nullptr) || written != meant) {
        throw DbgLogException(TEXT("WriteToDebugLog: Failed to write to log file (written %d of %d bytes, error %u)"),
                              written, meant, GetLastError());
    }
    // Each line is flushed while the lock is still held, so a reader of the file sees whole lines.
    FlushFileBuffers(logFile);
}

}  // namespace

void OpenDebugLog()
{
    // The lock is made before the registry is read, so writes are safe to call even when the log
    // stays closed.
    InitializeCriticalSection(&logLock);
    logLockReady = true;
    DWORD value = 0;
    HKEY key = nullptr;
    // The DebugLog value is read as bits. Bit 1 opens the log, and bit 2 keeps the old content.
    // For example, 1 deletes and reopens, 3 appends, 2 keeps the file but logs nothing, and 0 or a
    // missing value leaves the file alone.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("SYSTEM\\CurrentControlSet\\services\\Discwarden"), 0, KEY_QUERY_VALUE,
                      &key) == ERROR_SUCCESS) {
        DWORD size = sizeof value;
        if (RegQueryValueExW(key, TEXT("DebugLog"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS) {
            value = 0;
        }
        RegCloseKey(key);
    }
    WCHAR path[DISCWARDEN_PATH_CHARS];
    if (value == 0 || WinFormatW(path, DISCWARDEN_PATH_CHARS, TEXT("%s\\%s.log"), exeFolder, TEXT("Discwarden")) < 0) {
        return;
    }
    if ((value & 2) == 0) {
        DeleteFileW(path);
    }
    if ((value & 1) == 0) {
        return;
    }
    EnterCriticalSection(&logLock);
    logFile = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    // The error is captured before LeaveCriticalSection, which could change it.
    DWORD error = GetLastError();
    LeaveCriticalSection(&logLock);
    if (logFile == INVALID_HANDLE_VALUE) {
        // This runs after the lock is released. Since logFile is invalid, the warning reaches only
        // the event log.
        WriteToEventLog(EVENT_WARNING, TEXT("Init: Failed to open log file (error %u)"), error);
    }
}

void CloseDebugLog()
{
    if (!logLockReady) {
        return;
    }
    EnterCriticalSection(&logLock);
    HANDLE old = logFile;
    // The shared handle is cleared before it is closed, so a writer waiting on the lock finds no
    // handle rather than a closed one.
    logFile = INVALID_HANDLE_VALUE;
    if (old != INVALID_HANDLE_VALUE) {
        CloseHandle(old);
    }
    LeaveCriticalSection(&logLock);
}

void WriteToDebugLog(const WCHAR* text)
{
    if (!logLockReady) {
        return;
    }
    EnterCriticalSection(&logLock);
    try {
        if (logFile != INVALID_HANDLE_VALUE) {
            WriteLine(text);
        }
    } catch (const DbgLogException& failure) {
        bool reported = false;
        // ReportOneEvent is called here rather than WriteToEventLog, which would call back into
        // WriteToDebugLog. Its outcome is ignored.
        ReportOneEvent(EVENT_ERROR, failure.text, &reported);
    }
    LeaveCriticalSection(&logLock);
}

void DebugLog(const WCHAR* format, ...)
{
    // This unlocked check only skips formatting. WriteToDebugLog checks again under the lock.
    if (!logLockReady || logFile == INVALID_HANDLE_VALUE) {
        return;
    }
    WCHAR message[DISCWARDEN_MESSAGE_CHARS];
    va_list arguments;
    va_start(arguments, format);
    int length = WinFormatVW(message, DISCWARDEN_MESSAGE_CHARS, format, arguments);
    va_end(arguments);
    if (length < 0) {
        WriteToDebugLog(TEXT("DebugLog: Failed to format output line"));
        // The unformatted format string is logged, so the failing call can still be found.
        WriteToDebugLog(format);
        return;
    }
    WriteToDebugLog(message);
}

void WriteToEventLog(DWORD eventId, const WCHAR* format, ...)
{
    WCHAR buffer[DISCWARDEN_MESSAGE_CHARS];
    va_list arguments;
    va_start(arguments, format);
    int length = WinFormatVW(buffer, DISCWARDEN_MESSAGE_CHARS, format, arguments);
    va_end(arguments);
    const WCHAR* message = buffer;
    if (length < 0) {
        DebugLog(TEXT("SvcReportEvent: Failed to format output line (error %d)"), FormatErrno(length));
        message = format;
    }
    // The message goes to the debug log before the event log, so a later registration failure
    // follows it in the debug log.
    WriteToDebugLog(message);
    bool reported = false;
    if (!ReportOneEvent(eventId, message, &reported)) {
        // ReportOneEvent returned before calling ReportEventW, so this is RegisterEventSourceW's
        // error.
        DebugLog(TEXT("WriteToEventLog: Failed to register event source (error %u)"), GetLastError());
    } else if (!reported) {
        DebugLog(TEXT("WriteToEventLog: Failed to report event (error %u)"), GetLastError());
    }
}
