// The one log call of the tool's libraries: a process-wide callback that the program sets before the first library
// call, and QLSRV_LOG, through which every library function writes with its own source path, name and line.
#pragma once

// Levels of a log line.
#define QLSRV_LOG_CRITICAL 1
#define QLSRV_LOG_ALERT 2
#define QLSRV_LOG_ERROR 3
#define QLSRV_LOG_WARN 4
#define QLSRV_LOG_NOTICE 5
#define QLSRV_LOG_INFO 6
#define QLSRV_LOG_DEBUG 7
#define QLSRV_LOG_TRACE 8

// Source path, function name, line, level, reserved (always null), then a format in the Microsoft printf grammar
// (without a newline) and its arguments. The result is not read.
typedef int (*qlsrvLogCallback)(const char* file, const char* function, int line, int level, void* reserved,
                                const char* format, ...);

// The callback in use; while it is null the libraries write no log at all.
extern qlsrvLogCallback qlsrvLog;

void qlsrvSetLogCallback(qlsrvLogCallback callback);

// Writes one line from the calling function when a callback is set.
#define QLSRV_LOG(level, ...) QLSRV_LOG_AT(__func__, __LINE__, level, __VA_ARGS__)

// The same for a helper that writes on behalf of the function and line that called it.
#define QLSRV_LOG_AT(function, line, level, ...)                                       \
    do {                                                                               \
        if (qlsrvLog != nullptr) {                                                     \
            qlsrvLog(__FILE__, (function), (line), (level), nullptr, __VA_ARGS__);     \
        }                                                                              \
    } while (0)
