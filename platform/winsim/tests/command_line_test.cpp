// Windows command lines split as the C run-time does, and joined so that they split back.
#include "kernel32/command_line.h"

#include <gtest/gtest.h>

namespace {

// One row of the split table: the raw command line and the argument vector SplitCommandLine must
// return for it.
struct SplitCase {
    const char* line;
    std::vector<std::string> arguments;
};

TEST(CommandLine, SplitsLikeTheRunTime)
{
    // The rows cover quoted blanks, doubled backslashes before a quote, escaped quotes, a doubled
    // quote inside quotes giving one quote, quotes opening and closing mid-argument, and trailing
    // blanks adding no empty argument.
    const SplitCase cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\x.exe\" \"two words\"  tab\tend", {"C:\\Program Files\\x.exe", "two words", "tab", "end"}},
        {"C:\\dir\\prog.exe a\\\\b \"c\\\\\" d", {"C:\\dir\\prog.exe", "a\\\\b", "c\\", "d"}},
        {"p \\\"quoted\\\" \"in \\\"side\\\"\"", {"p", "\"quoted\"", "in \"side\""}},
        {"p \"a\"\"b\" \"\"", {"p", "a\"b", ""}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"\"C:\\a\\\" b", {"C:\\a\\", "b"}},  // no backslash rules in the program name
        {"p   ", {"p"}},
    };
    for (const SplitCase& row : cases) {
        // All rows run in one test, so this names the failing line in the report.
        SCOPED_TRACE(row.line);
        EXPECT_EQ(winsim::SplitCommandLine(row.line), row.arguments);
    }
}

TEST(CommandLine, JoinedArgumentsSplitBack)
{
    // Every kind of escaping is needed here: a blank, an empty argument, an inner quote, trailing
    // backslashes before a closing quote, and backslashes followed by a quote.
    const std::vector<std::string> arguments = {"C:\\Program Files\\x.exe", "plain", "two words", "", "q\"uote",
                                                "trail\\", "trail space\\", "a\\\\\"b"};
    // Whatever JoinCommandLine emits must split back to exactly this vector.
    EXPECT_EQ(winsim::SplitCommandLine(winsim::JoinCommandLine(arguments)), arguments);
}

}  // namespace
