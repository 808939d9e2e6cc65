// Where a test makes its temporary files: the folder TMPDIR names (the test runner gives each run one of its own,
// and fails on what is left in it), else /tmp.
#pragma once

#include <stdlib.h>

#include <string>

// "<temporary folder>/<prefix>XXXXXX", a pattern for mkdtemp or mkstemp.
inline std::string TemporaryPattern(const std::string& prefix)
{
    const char* folder = getenv("TMPDIR");
    return std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") + "/" + prefix + "XXXXXX";
}
