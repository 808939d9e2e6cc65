// morrowset's console output: progress lines on the standard output stream while `verbosity` is 0 or more, failure
// lines on the standard error stream always, and the libraries' log lines through logToStderr, filtered by level.
#pragma once

#include <windows.h>

// Each q takes 1 away, each v adds 1; set by the options before the first library call.
extern int verbosity;

// The tool's log callback: "<word> [<source>:<line>] <function> <message>\n" on the standard error stream when the
// level is shown at the current verbosity.
int logToStderr(const char* file, const char* function, int line, int level, void* reserved, const char* format, ...);

// A progress line (the format carries its newline), only while verbosity is 0 or more.
void printProgress(const char* format, ...);
// A failure line (the format carries its newline), whatever the verbosity.
void printFailure(const char* format, ...);
