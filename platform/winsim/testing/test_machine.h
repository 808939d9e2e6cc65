// The one way a test makes a simulated machine, for SimMachine (sim_machine.h) and the per-test fixture MachineTest
// (machine_fixture.h) alike: a new temporary folder, this process pointed at it (WINSIM_ROOT) and named the
// owner of the helpers it starts (test_owner.h), winsim::MachineCreate, and the settings the spec asks for.
#pragma once

#include "core/machine_store.h"
#include "machine/machine_setup.h"
#include "test_owner.h"
#include "clone_machine.h"
#include "temporary_folder.h"

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

struct MachineSpec {
    std::string windows_version = "10.0.19045";
    int product_type = 1;  // 1 workstation, 3 server
    std::string architecture = "amd64";
    std::string clock = "2026-12-17 03:04:05";  // the local time every process sees; empty: the Linux clock
    bool stand_in_tools = true;                 // certutil.exe, msiexec.exe, ... in C:\Windows\System32
    std::string clone_of_domain;                // a clone of the machine of this domain SID (clone_machine.h)
};

// A program of the build: <GT_OUT>/linux/<name> (GT_OUT is "out" when unset).
inline std::string BuildProgram(const std::string& name)
{
    const char* out = getenv("GT_OUT");
    return std::string(out != nullptr ? out : "out") + "/linux/" + name;
}

// Creates a machine in a new folder `root` of the temporary folder (TMPDIR). False with a message in `error`.
inline bool CreateTestMachine(const MachineSpec& spec, std::string* root, std::string* error)
{
    std::string pattern = TemporaryPattern("winsim-machine-");
    if (mkdtemp(pattern.data()) == nullptr) {
        *error = "cannot make a temporary folder";
        return false;
    }
    *root = pattern;
    setenv("WINSIM_ROOT", pattern.c_str(), 1);
    BecomeTestOwner();
    winsim::MachineOptions options;
    options.version = spec.windows_version;
    options.architecture = spec.architecture;
    options.clone_of_domain = spec.clone_of_domain;
    if (!spec.clone_of_domain.empty()) {
        options.populate = winsim::CloneMachinePopulate;
    }
    if (spec.stand_in_tools) {
        options.tool_standin = BuildProgram("win-tool-standin");
    }
    if (!winsim::MachineCreate(*root, options, error)) {
        return false;
    }
    winsim::StoreTransaction transaction;
    if (!transaction.Begin() ||
        !winsim::StoreSetSetting(transaction.db, "product_type", std::to_string(spec.product_type)) ||
        (!spec.clock.empty() && !winsim::StoreSetSetting(transaction.db, "clock", spec.clock)) ||
        !transaction.Commit()) {
        *error = "cannot write the machine settings of the spec";
        return false;
    }
    return true;
}

// Deletes a test machine. Its folder is moved aside first, so that a process of the machine that is still ending (its
// exit record, a counter it maps) finds no machine at its path instead of writing into the folder being deleted.
inline void RemoveTestMachine(const std::string& root)
{
    const std::string removed = root + ".removed";
    std::error_code ignored;
    std::filesystem::remove_all(rename(root.c_str(), removed.c_str()) == 0 ? removed : root, ignored);
}
