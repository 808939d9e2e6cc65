/*
 * Splits a Windows command line into arguments and joins arguments back into one. SplitCommandLine
 * reads the program name under simple quote rules and then each further argument under the
 * run-time's backslash and quote rules. JoinCommandLine quotes and escapes each argument so that
 * SplitCommandLine gives back the same list.
 */
#include "command_line.h"

namespace winsim {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& command_line)
{
    std::vector<std::string> arguments;
    size_t at = 0;
    size_t size = command_line.size();
    std::string program;
    // A quoted program name is taken as written, with no backslash rules; without a closing quote
    // it runs to the end of the line.
    if (at < size && command_line[at] == '"') {
        size_t close = command_line.find('"', at + 1);
        program = command_line.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1);
        at = close == std::string::npos ? size : close + 1;
    }
    // Characters after the closing quote, up to a blank, join the name: "a b"c gives a bc.
    while (at < size && !IsBlank(command_line[at])) {
        program += command_line[at++];
    }
    // The program name is always the first element, even when it is empty because the line is
    // empty or starts with a blank.
    arguments.push_back(program);
    for (;;) {
        while (at < size && IsBlank(command_line[at])) {
            ++at;
        }
        if (at >= size) {
            return arguments;
        }
        std::string argument;
        bool quoted = false;
        while (at < size && (quoted || !IsBlank(command_line[at]))) {
            size_t backslashes = 0;
            while (at < size && command_line[at] == '\\') {
                ++backslashes;
                ++at;
            }
            // An even run of backslashes before a quote gives half as many backslashes and toggles
            // quoting; an odd run gives half as many and a literal quote. For example, three
            // backslashes and a quote give one backslash and a quote.
            if (at < size && command_line[at] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else if (quoted && at + 1 < size && command_line[at + 1] == '"') {
                    argument += '"';
                    ++at;
                } else {
                    quoted = !quoted;
                }
                ++at;
            } else {
                // Backslashes not followed by a quote are kept literally.
                argument.append(backslashes, '\\');
                if (at < size && (quoted || !IsBlank(command_line[at]))) {
                    argument += command_line[at++];
                }
            }
        }
        arguments.push_back(argument);
    }
}

std::string JoinCommandLine(const std::vector<std::string>& arguments)
{
    std::string line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (i > 0) {
            line += ' ';
        }
        // An empty argument has to be quoted, or it would vanish when the line is split.
        bool needs_quotes = argument.empty() || argument.find_first_of(" \t\"") != std::string::npos;
        if (i == 0) {
            // The program name is wrapped in quotes with no escaping, matching how
            // SplitCommandLine reads it.
            line += needs_quotes ? "\"" + argument + "\"" : argument;
            continue;
        }
        if (!needs_quotes) {
            line += argument;
            continue;
        }
        line += '"';
        size_t backslashes = 0;
        for (char c : argument) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            // Backslashes before a quote are doubled and one more is added to escape the quote:
            // a\"b is written as "a\\\"b".
            line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return line;
}

}  // namespace winsim
