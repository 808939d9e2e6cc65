// Failure injection: a test makes a named stand-in call fail with a given Win32 error.
//
// Rules live in the machine store (table failures), so they reach every process of the machine. A rule names a call
// ("CreateFileW", or "CreateFile" for both the A and W forms), the error, how many times it fires (then it is
// removed; 0 for every time) and optionally one argument, compared without case (for path calls: the path as
// given or as a full Windows path).
#pragma once

#include <windows.h>

#include <string>

namespace winsim {

// Called first thing by a stand-in call. True when a rule fires: the last error is then the rule's error and the
// call returns its failure value. Otherwise the last error is left as it was.
bool FailureInjected(const char* call, const std::string& argument = std::string(),
                     const std::string& full_path = std::string());
bool FailureInjected(const char* call, LPCWSTR argument);

// Adds a rule; times 0 means every time, argument null means any. False with the last error set.
bool FailureAdd(const char* call, DWORD error, unsigned times, const char* argument);

}  // namespace winsim
