// A machine with Discwarden and the prompt stand-in in the install folder, and what the tests read back from it.
#pragma once

#include <windows.h>

#include "../../platform/winsim/testing/sim_machine.h"
#include "run_process.h"

#include <gtest/gtest.h>

#include <string>

const char kFolder[] = "C:\\Program Files\\Qemu-ga";
const char kProgram[] = "C:\\Program Files\\Qemu-ga\\Discwarden.exe";
const char kServiceKey[] = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Discwarden";
const char kLog[] = "C:\\Program Files\\Qemu-ga\\Discwarden.log";

class DiscwardenMachine : public SimMachine {
public:
    DiscwardenMachine()
    {
        PlaceProgram("Discwarden", kProgram);
        PlaceProgram("discwarden_prompt_probe", std::string(kFolder) + "\\Pealwick.exe");
    }

    // Runs Discwarden with these arguments as a person would from a console.
    ProcessResult RunMonitor(const std::string& arguments) const
    {
        return Run("\"" + std::string(kProgram) + "\"" + (arguments.empty() ? "" : " " + arguments));
    }

    void SetDebugLog(DWORD value)
    {
        SetRegistryValue(kServiceKey, "DebugLog", REG_DWORD, std::string(reinterpret_cast<char*>(&value), 4));
    }

    // `winsim events`: one line per event.
    std::string Events() const
    {
        return RunProcess({BuildProgram("winsim"), "events", root()}).out;
    }
};

// Polls the service every 50 ms until it reports `state`; false when it has not after 10 s.
inline bool WaitForState(SC_HANDLE service, DWORD state)
{
    SERVICE_STATUS status = {};
    for (int i = 0; i < 200; ++i) {
        if (QueryServiceStatus(service, &status) && status.dwCurrentState == state) {
            return true;
        }
        Sleep(50);
    }
    return false;
}

// UTF-16LE bytes of ASCII text.
inline std::string Utf16(const std::string& text)
{
    std::string bytes;
    for (char c : text) {
        bytes.push_back(c);
        bytes.push_back(0);
    }
    return bytes;
}
