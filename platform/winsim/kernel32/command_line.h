// Windows command lines: splitting them into arguments as the Microsoft C run-time does, and building them.
#pragma once

#include <string>
#include <vector>

namespace winsim {

// Splits a command line (UTF-8): the program name ends at the first blank, or at the closing quote when it starts
// with one, with no backslash rules; the other arguments follow the run-time's rules (2n backslashes and a quote:
// n backslashes and a quote toggle; 2n+1 backslashes and a quote: n backslashes and a literal quote; "" inside
// quotes: a literal quote).
std::vector<std::string> SplitCommandLine(const std::string& command_line);

// Joins arguments into a command line that SplitCommandLine splits back into the same arguments.
std::string JoinCommandLine(const std::vector<std::string>& arguments);

}  // namespace winsim
