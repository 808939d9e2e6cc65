// A machine with Discwarden and the prompt stand-in in the install folder, and what the tests read back from it.
#pragma once

#include <windows.h>

#include "testing/sim_machine.h"
#include "run_process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

const char kFolder[] = "C:\\Program Files\\Qemu-ga";
const char kProgram[] = "C:\\Program Files\\Qemu-ga\\Discwarden.exe";
const char kServiceKey[] = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\Discwarden";
const char kSourceKey[] = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Discwarden";
const char kLog[] = "C:\\Program Files\\Qemu-ga\\Discwarden.log";

// ASCII text of UTF-16LE bytes that hold only ASCII.
inline std::string Narrow(const std::string& utf16)
{
    std::string text;
    for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
        text.push_back(utf16[i]);
    }
    return text;
}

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

    // `winsim drive <root> <verb> <letter> [arguments]`.
    void DriveVerb(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> argv = {BuildProgram("winsim"), "drive", root()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ProcessResult result = RunProcess(argv);
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }

    // An installer stand-in at a Windows path that ends with `exitCode`.
    void PlaceInstaller(const std::string& path, int exitCode)
    {
        WriteFile(path, "#!/bin/sh\nexit " + std::to_string(exitCode) + "\n");
        ASSERT_EQ(chmod(HostPath(path).c_str(), 0755), 0);
    }

    // The debug log as ASCII text, or "" when there is none.
    std::string Log() const { return Exists(kLog) ? Narrow(ReadFile(kLog)) : ""; }

    // Waits until the debug log holds `line` `times` times.
    bool WaitForLine(const std::string& line, size_t times) const
    {
        for (int i = 0; i < 800; ++i) {
            if (Count(Log(), "] " + line + "\r\n") >= times) {
                return true;
            }
            Sleep(25);
        }
        return false;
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

// The Discwarden service of the machine, opened with all access while the object lives.
class MonitorService {
public:
    MonitorService()
        : manager_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)),
          service_(OpenServiceW(manager_, u"Discwarden", SERVICE_ALL_ACCESS))
    {
    }
    ~MonitorService()
    {
        if (service_ != nullptr) {
            CloseServiceHandle(service_);
        }
        CloseServiceHandle(manager_);
    }
    MonitorService(const MonitorService&) = delete;
    MonitorService& operator=(const MonitorService&) = delete;

    SC_HANDLE handle() const { return service_; }
    bool Start() const { return StartServiceW(service_, 0, nullptr) != FALSE; }
    bool Stop() const
    {
        SERVICE_STATUS status = {};
        return ControlService(service_, SERVICE_CONTROL_STOP, &status) != FALSE;
    }
    // Stops the service and waits until its process has ended too, after its last debug line; false when either
    // takes longer than 10 s.
    bool StopToTheEnd() const
    {
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, Status().dwProcessId);
        bool stopped = Stop() && WaitForState(service_, SERVICE_STOPPED);
        bool ended = process != nullptr && WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
        if (process != nullptr) {
            CloseHandle(process);
        }
        return stopped && ended;
    }
    SERVICE_STATUS_PROCESS Status() const
    {
        SERVICE_STATUS_PROCESS status = {};
        DWORD size = 0;
        QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &size);
        return status;
    }

private:
    SC_HANDLE manager_;
    SC_HANDLE service_;
};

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
