// Failure injection: a test makes a named stand-in call fail with a given Win32 error, return a chosen NTSTATUS, or
// succeed with a warning value.
//
// Rules live in the machine store (table failures), so they reach every process of the machine. A rule names a call
// ("CreateFileW", or "CreateFile" for both the A and W forms), its kind and code, how many times it fires (then it
// is removed; 0 for every time), optionally one argument, compared without case (for path calls: the path as
// given or as a full Windows path; for the native calls on a key handle: the key's full name, \REGISTRY\MACHINE\...),
// and how many matching calls it lets through before it fires (a step after others on the same file).
//
// A check costs a few memory reads while the machine has no rule: the number of rules is kept in
// <root>/run/failure-rules (8 bytes), which every process maps; only a nonzero number sends a check to the store.
#pragma once

#include <windows.h>

#include <string>

namespace winsim {

enum class FailureKind {
    kError,    // the call fails with this Win32 error (the last error)
    kStatus,   // a native call returns this NTSTATUS
    kWarning,  // the call does its work and reports this success code (e.g. RPC_S_UUID_LOCAL_ONLY from UuidCreate)
};

// Called first thing by a stand-in call. True when an error rule fires: the last error is then the rule's error and
// the call returns its failure value. Otherwise the last error is left as it was.
bool FailureInjected(const char* call, const std::string& argument = std::string(),
                     const std::string& full_path = std::string());
bool FailureInjected(const char* call, LPCWSTR argument);

// Called first thing by a native call: true when a status rule fires, with its NTSTATUS in `status`.
bool FailureInjectedStatus(const char* call, const std::string& argument, NTSTATUS* status);

// Called by a call that can succeed with a warning: true when a warning rule fires, with its code in `warning`; the
// call then does its work and returns (or reports) that code.
bool FailureInjectedWarning(const char* call, const std::string& argument, DWORD* warning);

// Adds a rule; times 0 means every time, argument null means any; the code must be nonzero; the first `after`
// matching calls pass before it fires. False with the last error set.
bool FailureAddRule(const char* call, FailureKind kind, DWORD code, unsigned times, const char* argument,
                    unsigned after = 0);
// Adds an error rule.
bool FailureAdd(const char* call, DWORD error, unsigned times, const char* argument, unsigned after = 0);

}  // namespace winsim
