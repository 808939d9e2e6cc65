/*
 * Appends diagnostic messages as single timestamped lines to the log file of the machine that
 * MachineRoot finds, and drops them when there is none. The file is opened, written and closed on
 * every call.
 */
#include "diagnostics.h"

#include "machine_paths.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace winsim {

void LogDiagnostic(const char* format, ...)
{
    // Saved first, because the open, write and close below may change both.
    DWORD last_error = GetLastError();
    int saved_errno = errno;
    std::string root;
    if (MachineRoot(&root)) {
        char message[1024];
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(message, sizeof message, format, arguments);
        va_end(arguments);
        // Line breaks become spaces, so each message stays one log line.
        for (char* c = message; *c != '\0'; ++c) {
            *c = *c == '\n' || *c == '\r' ? ' ' : *c;
        }
        timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        tm utc;
        gmtime_r(&now.tv_sec, &utc);
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &utc);
        char line[1200];
        int length = snprintf(line, sizeof line, "%s.%03ld pid %d (%s): %s\n", stamp, now.tv_nsec / 1000000,
                              static_cast<int>(getpid()), program_invocation_short_name, message);
        // snprintf returns the untruncated length. Clamping it to 1199 keeps a cut line ending in
        // the newline written at index 1198.
        length = length < static_cast<int>(sizeof line) ? length : static_cast<int>(sizeof line) - 1;
        line[length - 1] = '\n';
        // One write with O_APPEND: lines of concurrent processes do not interleave.
        std::string path = root + "/" + kDiagnosticLogName;
        int descriptor = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (descriptor >= 0) {
            ssize_t written = write(descriptor, line, static_cast<size_t>(length));
            (void)written;
            close(descriptor);
        }
    }
    errno = saved_errno;
    SetLastError(last_error);
}

}  // namespace winsim
