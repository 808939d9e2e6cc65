// A machine with morrowset in C:\Tools and a SAM whose account domain is kOldDomain, with the keys a run needs.
#pragma once

#include <windows.h>

#include "core/machine_store.h"
#include "core/text_conversion.h"
#include "ntdll/registry_store.h"
#include "testing/sim_machine.h"
#include "run_process.h"

#include <gtest/gtest.h>
#include <sddl.h>
#include <stdio.h>

#include <filesystem>
#include <string>
#include <vector>

const char kOldDomain[] = "S-1-5-21-1111-2222-3333";
const char kProgram[] = "C:\\Tools\\morrowset.exe";
const char kLanmanKey[] = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\Parameters";

// A SID's bytes from its string form.
inline std::string SidBytes(const std::string& text)
{
    PSID sid = nullptr;
    EXPECT_TRUE(ConvertStringSidToSidA(text.c_str(), &sid)) << text;
    std::string bytes(static_cast<const char*>(sid), GetLengthSid(sid));
    LocalFree(sid);
    return bytes;
}

// The SAM's account-domain record "V": a 48-byte header giving the SID's offset behind it (0) and its size (24).
inline std::string SamRecord(const char* domain)
{
    std::string record(48, '\0');
    record[16] = 24;
    return record + SidBytes(domain);
}

// The clone fixture of kOldDomain (see the stand-in's testing/clone_machine.h).
inline MachineSpec CloneOfOldDomain()
{
    MachineSpec spec;
    spec.clone_of_domain = kOldDomain;
    return spec;
}

// morrowset's command line with these arguments.
inline std::string ToolCommandLine(const std::string& arguments)
{
    return std::string(kProgram) + (arguments.empty() ? "" : " " + arguments);
}

// A clone carries its own SAM and keys; any other machine is given the small set a run needs.
class MorrowsetMachine : public SimMachine {
public:
    explicit MorrowsetMachine(const MachineSpec& spec = MachineSpec()) : SimMachine(spec)
    {
        PlaceProgram("morrowset", kProgram);
        if (!spec.clone_of_domain.empty()) {
            return;
        }
        SetRegistryValue("HKLM\\SAM\\SAM\\Domains\\Account", "V", REG_BINARY, SamRecord(kOldDomain));
        for (const char* key : {"HKLM\\SECURITY\\Policy", "HKLM\\SECURITY\\SAM\\Domains",
                                "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                "HKLM\\SYSTEM\\CurrentControlSet\\Services", "HKLM\\SOFTWARE\\Classes\\AppID",
                                "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList"}) {
            SetRegistryString(key, "Planted", REG_SZ, "x");
        }
        SetRegistryValue(kLanmanKey, "Guid", REG_BINARY, std::string(16, '\0'));
    }

    // Runs morrowset with these arguments from a console.
    ProcessResult RunTool(const std::string& arguments) const
    {
        return Run(ToolCommandLine(arguments));
    }

    // Removes a key ("HKLM\\...") with its subtree.
    void DeleteRegistryKey(const std::string& key)
    {
        winsim::StoreTransaction transaction;
        ASSERT_TRUE(transaction.Begin(&winsim::kRegistrySchema));
        winsim::RegKeyId id = 0;
        ASSERT_EQ(winsim::RegStoreOpenKey(transaction.db, winsim::WideFromUtf8(key), &id), 0u) << key;
        ASSERT_EQ(winsim::RegStoreDeleteTree(transaction.db, id), 0u) << key;
        ASSERT_TRUE(transaction.Commit());
    }

    std::string LanmanGuid() const
    {
        unsigned type = 0;
        std::string bytes;
        return ReadRegistryValue(kLanmanKey, "Guid", &type, &bytes) ? bytes : "(absent)";
    }
};

// A file's own descriptor as the stand-in's tool shows it.
inline std::string FileSddl(const SimMachine& machine, const std::string& path)
{
    ProcessResult shown = RunProcess({BuildProgram("winsim"), "security", machine.root(), "show", path});
    return shown.exit_code == 0 ? shown.out : "(missing)";
}

// A chain of 257 folders below a folder ("D:\\", "C:\\Deep"): the walk of its drive ends with the depth limit's code.
inline void PlantTooDeepTree(const SimMachine& machine, const std::string& folder)
{
    std::string deep = machine.HostPath(folder);
    for (int level = 0; level < 257; ++level) {
        deep += "/d";
    }
    std::filesystem::create_directories(deep);
}

// The exit code as the 8-bit status shows it and, beyond 8 bits, as the stand-in's line in `err`, the text the run's
// standard error went to (its err, or its out when both streams were joined).
inline void ExpectExitCode(const ProcessResult& result, const std::string& err, DWORD code, const std::string& label)
{
    EXPECT_EQ(result.exit_code, static_cast<int>(code & 0xFF)) << label << "\n" << err;
    if (code > 255) {
        char line[64];
        snprintf(line, sizeof line, "winsim: exit code %u (0x%08X)\n", code, code);
        EXPECT_NE(err.find(line), std::string::npos) << label << "\n" << err;
    }
}
