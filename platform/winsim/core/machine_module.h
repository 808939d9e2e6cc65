// A module of the stand-in (the registry, the services, the drives, ...) declares in one record, next to its code,
// what the machine as a whole does with it: its part of the store's schema, its tables, what a restart of the
// machine clears, and its part of `winsim dump`. machine/machine_modules.cpp lists every record and registers the
// list before main; the store, the drives, the restart and the dump go through that list and name no module. (The
// `winsim` tool's verbs are listed in tool/winsim_main.cpp.)
#pragma once

#include <sqlite3.h>
#include <stdio.h>

#include <span>
#include <string>
#include <vector>

namespace winsim {

struct SchemaPart;

struct MachineModule {
    const char* name;                   // how `winsim dump` titles its part
    const SchemaPart* schema = nullptr;  // created with the machine, brought up to date by every process
    const char* const* tables = nullptr;         // its tables, ending with null
    const char* const* reboot_clears = nullptr;  // the tables a restart empties, ending with null
    // What else a restart does (ending processes, carrying out recorded operations), in the order of the list and
    // before the tables are cleared; outside any transaction. What it had to skip goes to `skipped`; false with a
    // message in `error`.
    bool (*reboot)(std::vector<std::string>* skipped, std::string* error) = nullptr;
    // Its part of `winsim dump`, inside a read transaction; null: its tables, row by row. False when the store fails.
    bool (*dump)(sqlite3* db, FILE* out) = nullptr;
    // Gives what was put on the machine's drives from outside the machine (from Linux) the records the module keeps
    // of the entries the machine makes itself: when a machine is made, and before `winsim run` or a test builder
    // starts a program; outside any transaction. False with a message in `error`.
    bool (*adopt)(std::string* error) = nullptr;
    // What a medium's arrival in a drive or its removal (`arrival` false) means to the module, after the drive's
    // record changed and however it changed (`winsim drive`, an eject by DeviceIoControl, a test builder); outside
    // any transaction. False with a message in `error`.
    bool (*media_changed)(char drive, bool arrival, std::string* error) = nullptr;
};

// Every module, in the order the restart and the dump take them; empty in a program that lacks the machine layer's
// list (the store then refuses to open).
std::span<const MachineModule* const> MachineModules();

// Makes `modules` the list; the machine layer calls it once, before main.
void MachineModulesRegister(std::span<const MachineModule* const> modules);

}  // namespace winsim
