// Creating a new simulated machine: its folders, its store and drive C:.
#pragma once

#include <string>

namespace winsim {

struct MachineOptions {
    std::string version = "10.0.19045";  // major.minor.build of the simulated Windows
    std::string architecture = "amd64";   // amd64 or x86
    std::string computer_name = "WINSIM";
};

// Creates <root> with machine.db, drives/C (with Windows\System32, Windows\Temp, Program Files, ProgramData and
// Users\Public; Program Files (x86) on amd64) and run/, and makes it this process's machine (WINSIM_ROOT).
// False with a message in `error`; an existing machine is left alone.
bool MachineCreate(const std::string& root, const MachineOptions& options, std::string* error);

}  // namespace winsim
