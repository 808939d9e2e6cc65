// Runs a program for a test: standard input from a file or a byte string, output captured.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int exit_code = -1;     // exit status, or 128 + signal number
    std::string out;        // standard output
    std::string err;        // standard error
};

struct ProcessInput {
    std::string bytes;      // written to standard input when `path` is empty
    std::string path;       // opened as standard input when set (may be a directory or a device)
};

// Runs `argv` (argv[0] is the program's path) with the extra environment entries NAME=VALUE.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessInput& input = {},
                         const std::vector<std::string>& env = {});
