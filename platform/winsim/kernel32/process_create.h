// The common path of the process-creating calls (CreateProcessW and CreateProcessA, and those that start a process
// for another user or session), with its text in UTF-8.
#pragma once

#include "ntdll/token_object.h"

#include <windows.h>

#include <string>
#include <vector>

namespace winsim {

// What the calls take from STARTUPINFOA / STARTUPINFOW.
struct StartupHandles {
    DWORD flags;  // STARTF_*
    HANDLE input;
    HANDLE output;
    HANDLE error;
};

// Starts a process as CreateProcessW does, running with `token` (its user, groups, privileges and session);
// `directory` null keeps the creator's current folder. Entries of `extra_environment` ("NAME=value") are added to
// the child's environment last. No failure check: the public calls make their own.
BOOL CreateProcessUtf8(const std::string& application, const std::string& command_line, BOOL inherit_handles,
                       DWORD flags, LPVOID environment, const std::string* directory, const StartupHandles* startup,
                       LPPROCESS_INFORMATION information, const TokenContents& token,
                       const std::vector<std::string>& extra_environment);

}  // namespace winsim
