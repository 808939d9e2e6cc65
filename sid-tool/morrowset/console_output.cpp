/*
 * Writes morrowset's console text in the Microsoft printf grammar to the standard output or error
 * stream, filtered by the global verbosity. The log callback and the progress and failure writers
 * all funnel into WriteFormatted, which formats into a heap line that grows until the text fits.
 * The log callback also gates each line on a per-level threshold looked up in a table indexed by
 * level.
 */
#include "console_output.h"

#include "common/log.h"

#include <winfmt.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int verbosity = 0;

namespace {

constexpr size_t kFirstLineCapacity = 1024;
// A line longer than this (only a format's own arguments can make one) is written as far as it fits.
constexpr size_t kLongestLine = 1 << 20;

struct LevelRow {
    const char* word;
    int leastVerbosity;  // shown when verbosity is at least this
};

// The lowest int, so these levels pass at any verbosity, however many q options lowered it.
constexpr int kAlways = -2147483647 - 1;

const LevelRow kLevels[] = {
    {"UNKNOWN ", kAlways},  // a level outside 1 to 8
    {"CRITICAL", kAlways},  {"ALERT   ", kAlways}, {"ERROR   ", kAlways}, {"WARN    ", 0},
    {"NOTICE  ", 1},        {"INFO    ", 1},       {"DEBUG   ", 2},       {"TRACE   ", 2},
};

// Writes the format with its arguments to the stream, in the Microsoft printf grammar.
void WriteFormatted(FILE* stream, const char* format, va_list arguments)
{
    // The capacity goes 1024, 4096, 16384, 65536, 262144, 1048576; each try copies the arguments
    // again, because one use of a va_list spends it.
    for (size_t capacity = kFirstLineCapacity;; capacity *= 4) {
        char* line = static_cast<char*>(malloc(capacity));
        if (line == nullptr) {
            return;
        }
        va_list copy;
        va_copy(copy, arguments);
        int length = WinFormatVA(line, capacity, format, copy);
        va_end(copy);
        bool last = length != WINFMT_DID_NOT_FIT || capacity * 4 > kLongestLine;
        if (last && length != WINFMT_BAD_FORMAT) {
            // When no length comes back, the bytes up to the line's 0 are written.
            fwrite(line, 1, length >= 0 ? static_cast<size_t>(length) : strlen(line), stream);
        }
        free(line);
        if (last) {
            return;
        }
    }
}

void WriteTo(FILE* stream, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    WriteFormatted(stream, format, arguments);
    va_end(arguments);
}

}  // namespace

int logToStderr(const char* file, const char* function, int line, int level, void* reserved, const char* format, ...)
{
    (void)reserved;
    // Level 3 picks "ERROR   ", shown always; a level of 0 or 9 falls back to row 0, "UNKNOWN ".
    const LevelRow& row = level >= QLSRV_LOG_CRITICAL && level <= QLSRV_LOG_TRACE ? kLevels[level] : kLevels[0];
    if (verbosity < row.leastVerbosity) {
        return 0;
    }
    WriteTo(stderr, "%s [%s:%d] %s ", row.word, file, line, function);
    va_list arguments;
    va_start(arguments, format);
    WriteFormatted(stderr, format, arguments);
    va_end(arguments);
    fputs("\n", stderr);
    return 0;
}

void printProgress(const char* format, ...)
{
    if (verbosity < 0) {
        return;
    }
    va_list arguments;
    va_start(arguments, format);
    WriteFormatted(stdout, format, arguments);
    va_end(arguments);
    fflush(stdout);
}

void printFailure(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    WriteFormatted(stderr, format, arguments);
    va_end(arguments);
}
