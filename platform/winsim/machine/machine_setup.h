// Creating a new simulated machine that a person or a test can use at once: its folders, its store, drive C: with
// the usual Windows folders, the stand-in Windows tools, the machine Environment key and the administrator.
#pragma once

#include "kernel32/machine_environment.h"

#include <string>

namespace winsim {

struct MachineOptions {
    std::string version = "10.0.19045";  // major.minor.build of the simulated Windows
    std::string architecture = "amd64";   // amd64 or x86
    std::string computer_name = "WINSIM";
    std::string ansi_code_page = "1252";  // 1252 or 65001 (UTF-8)
    // The Linux program that stands in for the Windows tools (win-tool-standin of the build); empty: none placed.
    std::string tool_standin;
    // A domain SID S-1-5-21-a-b-c: the machine is a clone of the machine of that SID; empty: none.
    std::string clone_of_domain;
    // What a scenario puts on the new machine once it has its own contents and before they are adopted (a clone's
    // leftovers of its old domain SID, testing/clone_machine.h); null: nothing. False with a message in `error`.
    bool (*populate)(std::string* error) = nullptr;
};

// The Windows tools placed in C:\Windows\System32 as copies of the stand-in.
constexpr const char* kStandInTools[] = {"certutil.exe", "msiexec.exe",  "powershell.exe",
                                         "sc.exe",       "schtasks.exe", "cmd.exe"};

// Creates <root> with machine.db (every module's part), run/ and drive C: with Windows\System32, Windows\Temp,
// Program Files, ProgramData, Users\Public, Users\Default and (on amd64) Windows\SysWOW64 and Program Files (x86);
// places the stand-in tools; writes the Environment key (Path, PATHEXT, ComSpec, TEMP, TMP, windir, OS,
// PROCESSOR_ARCHITECTURE, NUMBER_OF_PROCESSORS) and makes the keys every Windows has (the Run key of
// SOFTWARE\Microsoft\Windows\CurrentVersion, SOFTWARE\Microsoft\Ole); gives the machine its domain SID, the
// Administrator (with C:\Users\Administrator) and sessions 0 and 1; fills a clone with what its old domain SID left;
// adopts what it put on the drives (MachineAdopt); and makes it this process's machine (WINSIM_ROOT). False with a
// message in `error`; an existing machine is left alone.
bool MachineCreate(const std::string& root, const MachineOptions& options, std::string* error);

// Gives what was put on the drives of this process's machine from outside it (from Linux) what every module keeps
// of the entries the machine makes (MachineModule::adopt): its security, as if the machine had just made it. False
// with a message in `error`.
bool MachineAdopt(std::string* error);

}  // namespace winsim
