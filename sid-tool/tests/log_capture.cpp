/*
 * Collects the library's log lines in one static vector for the test to inspect. LibraryTest
 * installs CaptureLogLine as the log callback; it formats each line and appends it. CapturedText
 * and CapturedFunctions render the vector, and ClearCapturedLines empties it between steps. The
 * vector is shared by every test in the process, which is why LibraryTest clears it in SetUp.
 */
#include "log_capture.h"

#include <winfmt.h>

#include <stdarg.h>

#include <fstream>

namespace {

std::vector<CapturedLine>& Lines()
{
    // A function-local static, so the vector exists before the first callback, whenever that
    // comes.
    static std::vector<CapturedLine> lines;
    return lines;
}

}  // namespace

const std::vector<CapturedLine>& CapturedLines()
{
    return Lines();
}

void ClearCapturedLines()
{
    Lines().clear();
}

int CaptureLogLine(const char* file, const char* function, int line, int level, void* reserved, const char* format,
                   ...)
{
    char message[1024];
    va_list arguments;
    va_start(arguments, format);
    // A negative length from the formatter is recorded as "[format n]" and not as text. A line
    // longer than the 1024-byte buffer is cut off by it.
    int length = WinFormatVA(message, sizeof message, format, arguments);
    va_end(arguments);
    Lines().push_back({file, function, line, level, reserved == nullptr, format,
                       length < 0 ? "[format " + std::to_string(length) + "]" : std::string(message, length)});
    return 0;
}

std::string CapturedText(const std::string& leftOut)
{
    static const char* const kLevels[] = {"?", "CRITICAL", "ALERT", "ERROR", "WARN",
                                          "NOTICE", "INFO", "DEBUG", "TRACE"};
    std::string text;
    for (const CapturedLine& line : Lines()) {
        // Lines whose format string starts with leftOut are left out. A level outside 1 to 8
        // prints as "?".
        if (!leftOut.empty() && line.format.rfind(leftOut, 0) == 0) {
            continue;
        }
        text += (line.level >= 1 && line.level <= 8 ? kLevels[line.level] : "?");
        text += " " + line.message + "\n";
    }
    return text;
}

std::string CapturedFunctions()
{
    std::string text;
    for (const CapturedLine& line : Lines()) {
        text += line.function + "\n";
    }
    return text;
}

std::string SourceLine(const std::string& file, int line)
{
    std::ifstream source(file);
    std::string text;
    for (int number = 1; std::getline(source, text); ++number) {
        if (number == line) {
            return text;
        }
    }
    return std::string();
}
