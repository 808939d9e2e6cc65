// morrowset's scopes as the options and the machine shape them: fast mode, a profile hive in use, the fixed drives
// with their flushes and a failing scan, and the restart or power-off at the end with its fallback.
#include "morrowset_machine.h"

#include "core/failure_injection.h"
#include "ntdll/hive_file.h"

#include <gtest/gtest.h>

namespace {

const char kOldUser[] = "S-1-5-21-1111-2222-3333-500";
const char kOldCarol[] = "S-1-5-21-1111-2222-3333-1001";
const char kCarolHive[] = "C:\\Users\\Carol\\NTUSER.DAT";
const char kRestart[] = "restart force timeout=0 message=Machine ID changed";
const char kPowerOff[] = "power-off force timeout=0 message=Machine ID changed";
constexpr DWORD kTooDeep = 1359;

// Whether a text (an SDDL string or a string SID) still names the old domain; SDDL gives the machine's own
// Administrator, whose domain the clone keeps as the machine's, as LA.
bool NamesOldDomain(const std::string& text)
{
    for (const char* form : {"1111-2222-3333", "O:LA", "G:LA", ";LA)"}) {
        if (text.find(form) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string SddlOf(const std::vector<BYTE>& descriptor)
{
    LPSTR text = nullptr;
    if (descriptor.empty() ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorA(
            const_cast<BYTE*>(descriptor.data()), SDDL_REVISION_1,
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
        return "(no descriptor)";
    }
    std::string sddl = text;
    LocalFree(text);
    return sddl;
}

// The key's own descriptor as the stand-in's tool shows it ("HKLM\\...", "HKU\\...").
std::string KeySddl(const MorrowsetMachine& machine, const std::string& key)
{
    ProcessResult shown = RunProcess({BuildProgram("winsim"), "reg", machine.root(), "show-security", key});
    return shown.exit_code == 0 ? shown.out : "(missing)";
}

// The descriptor of a key inside Carol's hive file, which is not loaded between runs ("Software\\CloneApp").
std::string CarolHiveKeySddl(const MorrowsetMachine& machine, const std::vector<std::string>& path)
{
    winsim::HiveKey root;
    if (winsim::HiveFileRead(machine.HostPath(kCarolHive), &root) != STATUS_SUCCESS) {
        return "(unreadable hive)";
    }
    const winsim::HiveKey* key = &root;
    for (const std::string& name : path) {
        const winsim::HiveKey* found = nullptr;
        for (const winsim::HiveKey& subkey : key->subkeys) {
            if (winsim::Utf8FromWide(subkey.key.name.c_str()) == name) {
                found = &subkey;
            }
        }
        if (found == nullptr) {
            return "(missing)";
        }
        key = found;
    }
    return SddlOf(key->key.security);
}

// A REG_BINARY value holding a SID, as its string form.
std::string SidValue(const MorrowsetMachine& machine, const std::string& key, const std::string& name)
{
    unsigned type = 0;
    std::string bytes;
    LPSTR text = nullptr;
    if (!machine.ReadRegistryValue(key, name, &type, &bytes) ||
        !ConvertSidToStringSidA(const_cast<char*>(bytes.data()), &text)) {
        return "(missing)";
    }
    std::string sid = text;
    LocalFree(text);
    return sid;
}

// Runs morrowset with its standard error joined to its standard output, so that the order of both is kept.
ProcessResult RunJoined(const MorrowsetMachine& machine, const std::string& arguments)
{
    return RunProcess({"/bin/sh", "-c", "exec \"$0\" run \"$1\" \"$2\" 2>&1", BuildProgram("winsim"), machine.root(),
                       ToolCommandLine(arguments)});
}

// Whether the lines stand in the text in this order (each a whole line).
bool LinesInOrder(const std::string& text, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = ("\n" + text).find("\n" + line + "\n", at);
        if (found == std::string::npos) {
            return false;
        }
        at = found + line.size() + 1;
    }
    return true;
}

enum class Probe { kKeySddl, kCarolHiveSddl, kFileSddl, kSidValue, kKeyPresent, kServerGuid };

struct ScopeProbe {
    const char* label;
    Probe kind;
    std::string where;  // a key, a file, or a path inside Carol's hive
    const char* value;  // the value of kSidValue
    bool fast_too;      // also rewritten with f
};

std::string ReadProbe(const MorrowsetMachine& machine, const ScopeProbe& probe)
{
    switch (probe.kind) {
    case Probe::kKeySddl:
        return KeySddl(machine, probe.where);
    case Probe::kCarolHiveSddl:
        return CarolHiveKeySddl(machine, {"Software", probe.where});
    case Probe::kFileSddl:
        return FileSddl(machine, probe.where);
    case Probe::kSidValue:
        return SidValue(machine, probe.where, probe.value);
    case Probe::kKeyPresent:
        return machine.RegistryKeyExists(probe.where) ? "present " + probe.where : "absent";
    case Probe::kServerGuid:
        return machine.LanmanGuid();
    }
    return "";
}

TEST(FastMode, SkipsTheFullScansAndTheProfileHivesButNotTheSelectedPathsTheGuidOrTheDrives)
{
    const std::string old_user = kOldUser;
    const std::string old_carol = kOldCarol;
    const ScopeProbe probes[] = {
        {"selected path: a key named by a SID under SECURITY\\Policy", Probe::kKeyPresent,
         "HKLM\\SECURITY\\Policy\\Accounts\\" + old_carol, nullptr, true},
        {"selected path: a value of a Services key", Probe::kSidValue,
         "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + old_carol, "ObjectSid", true},
        {"selected path: the security of a Services key", Probe::kKeySddl,
         "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + old_carol, nullptr, true},
        {"the file-sharing server GUID", Probe::kServerGuid, "", nullptr, true},
        {"full scan of HKEY_LOCAL_MACHINE", Probe::kKeySddl, "HKLM\\SOFTWARE\\CloneApp", nullptr, false},
        {"full scan of HKEY_LOCAL_MACHINE, ownership taken", Probe::kKeySddl, "HKLM\\SOFTWARE\\CloneApp\\Locked",
         nullptr, false},
        {"full scan of HKEY_USERS", Probe::kKeySddl, "HKU\\" + old_user + "\\Software\\CloneApp", nullptr, false},
        {"the profile hive of a user who is not logged on", Probe::kCarolHiveSddl, "CloneApp", nullptr, false},
        {"a file on a later fixed drive", Probe::kFileSddl, "D:\\Projects\\plan.txt", nullptr, true},
    };
    for (bool fast : {false, true}) {
        MorrowsetMachine machine(CloneOfOldDomain());
        std::vector<std::string> before;
        for (const ScopeProbe& probe : probes) {
            before.push_back(ReadProbe(machine, probe));
            ASSERT_NE(before.back().rfind("(", 0), 0u) << probe.label << ": " << before.back();
        }
        ProcessResult result = machine.RunTool(fast ? "-f" : "");
        ExpectExitCode(result, result.err, 0, fast ? "-f" : "(no option)");
        EXPECT_EQ(result.out.find("updating SIDs in HKEY_") == std::string::npos, fast) << result.out;
        EXPECT_EQ(result.out.find("loaded profile hive") == std::string::npos, fast) << result.out;
        EXPECT_TRUE(LinesInOrder(result.out, {"scanning c: ...", "scanning d: ...", "completed successfully"}))
            << result.out;
        for (size_t index = 0; index < std::size(probes); ++index) {
            const ScopeProbe& probe = probes[index];
            std::string after = ReadProbe(machine, probe);
            if (!fast || probe.fast_too) {
                EXPECT_NE(after, before[index]) << (fast ? "-f: " : "full: ") << probe.label;
                EXPECT_FALSE(NamesOldDomain(after)) << (fast ? "-f: " : "full: ") << probe.label << ": " << after;
            } else {
                EXPECT_EQ(after, before[index]) << "-f: " << probe.label;
            }
        }
    }
}

TEST(ProfileHives, AHiveInUseIsPassedOverSilentlyWhileItsLoadedFormIsScanned)
{
    const std::string loaded_hive = std::string("HKU\\") + kOldUser;
    struct Case {
        const char* label;
        bool carol_logged_on;  // her hive file is then in use as well, and not loaded anywhere
    } cases[] = {
        {"the Administrator logged on", false},
        {"Carol logged on too", true},
    };
    for (const Case& c : cases) {
        MorrowsetMachine machine(CloneOfOldDomain());
        if (c.carol_logged_on) {
            ProcessResult logon = RunProcess({BuildProgram("winsim"), "session", machine.root(), "logon", "Carol"});
            ASSERT_EQ(logon.exit_code, 0) << logon.err;
        }
        const std::string carol_before = CarolHiveKeySddl(machine, {"Software", "CloneApp"});
        ProcessResult result = machine.RunTool("");
        ExpectExitCode(result, result.err, 0, c.label);
        EXPECT_EQ(result.err.find("RegLoadKey"), std::string::npos) << c.label << "\n" << result.err;
        EXPECT_EQ(result.err.find("User."), std::string::npos) << c.label << "\n" << result.err;
        EXPECT_EQ(Count(result.out, "loaded profile hive "), c.carol_logged_on ? 0u : 1u) << c.label << result.out;
        EXPECT_EQ(Count(result.out, "loaded profile hive User.S-1-5-21-"), c.carol_logged_on ? 0u : 1u)
            << c.label << result.out;
        EXPECT_EQ(result.out.find("-500 <- "), std::string::npos) << c.label << result.out;
        // The Administrator's hive is reached where it is loaded, and stays loaded.
        EXPECT_EQ(Count(result.out, "updating SIDs in " + std::string("HKEY_USERS\\") + kOldUser + " ...\n"), 1u)
            << c.label << result.out;
        const std::string scanned = KeySddl(machine, loaded_hive + "\\Software\\CloneApp");
        EXPECT_FALSE(NamesOldDomain(scanned)) << c.label << ": " << scanned;
        EXPECT_NE(scanned.find("S-1-5-21-"), std::string::npos) << c.label << ": " << scanned;
        EXPECT_TRUE(machine.RegistryKeyExists(loaded_hive + "\\Software")) << c.label;
        const std::string carol_after = CarolHiveKeySddl(machine, {"Software", "CloneApp"});
        if (c.carol_logged_on) {
            EXPECT_EQ(carol_after, carol_before) << c.label;
        } else {
            EXPECT_FALSE(NamesOldDomain(carol_after)) << c.label << ": " << carol_after;
        }
    }
}

// Carol's key in her hive lets the Administrator read but not write it. A real run opens it with backup and restore
// semantics; where those are refused, it takes ownership and puts her descriptor back with the restore privilege,
// the new SID applied. Either way she stays its owner with her entry, her SID and the Administrator's renewed.
TEST(ProfileHives, AUsersKeyThatDeniesTheAdministratorKeepsHerAsOwnerWithHerNewSid)
{
    struct Case {
        const char* label;
        bool backup_refused;  // the open with backup and restore semantics answers access denied
    } cases[] = {
        {"backup and restore semantics", false},
        {"ownership where backup and restore semantics are refused", true},
    };
    for (const Case& c : cases) {
        MorrowsetMachine machine(CloneOfOldDomain());
        // SDDL gives the machine's own Administrator, whose domain the clone keeps as the machine's, as LA.
        ASSERT_EQ(CarolHiveKeySddl(machine, {"Software", "CloneApp"}),
                  std::string("O:") + kOldCarol + "G:SYD:(A;OICI;KA;;;" + kOldCarol + ")(A;OICI;KR;;;LA)");
        if (c.backup_refused) {
            ASSERT_TRUE(winsim::FailureAddRule("ZwOpenKeyEx", winsim::FailureKind::kStatus, 0xC0000022, 0, "CloneApp"));
        }
        ProcessResult result = machine.RunTool("-v");
        ExpectExitCode(result, result.err, 0, c.label);
        const size_t arrow = result.out.find(" -> ");
        ASSERT_NE(arrow, std::string::npos) << result.out;
        const std::string new_domain = result.out.substr(arrow + 4, result.out.find('\n', arrow) - arrow - 4);
        const std::string carol = new_domain + "-1001";
        EXPECT_EQ(CarolHiveKeySddl(machine, {"Software", "CloneApp"}),
                  "O:" + carol + "G:SYD:(A;OICI;KA;;;" + carol + ")(A;OICI;KR;;;" + new_domain + "-500)")
            << c.label;
        EXPECT_EQ(Count(result.err, "Taking ownership of CloneApp\n"), c.backup_refused ? 1u : 0u) << result.err;
        EXPECT_EQ(Count(result.err, "Original security attributes lost"), 0u) << result.err;
    }
}

TEST(FixedDrives, EachDriveIsFlushedAfterItsScanAndAFailingScanGivesItsCodeWhileLaterDrivesGoOn)
{
    struct Case {
        const char* label;
        const char* arguments;
        bool c_too_deep;   // the walk of c: ends with the depth limit's code
        bool flush_fails;  // every FlushFileBuffers fails with ERROR_NOT_READY
        DWORD exit_code;
        std::vector<std::string> lines;  // in this order, standard output and error joined
        std::vector<std::string> flushes;
        bool d_rewritten;  // D:\Projects\plan.txt
    } cases[] = {
        {"both drives scanned", "-f", false, false, 0,
         {"scanning c: ...", "scanning d: ...", "completed successfully"}, {"C:", "D:"}, true},
        {"c: fails, d: still scanned and flushed", "-f", true, false, kTooDeep,
         {"scanning c: ...", "sidReplaceInPath(c:) failed with code 1359", "scanning d: ..."}, {"C:", "D:"}, true},
        {"each flush right after its drive's scan", "-f", true, true, kTooDeep,
         {"scanning c: ...", "sidReplaceInPath(c:) failed with code 1359",
          "FlushFileBuffers(\\\\?\\c:) failed with code 21", "scanning d: ...",
          "FlushFileBuffers(\\\\?\\d:) failed with code 21"},
         {}, true},
        {"simulation: flushed too, nothing written", "-fs", true, false, kTooDeep,
         {"scanning c: ...", "sidReplaceInPath(c:) failed with code 1359", "scanning d: ..."}, {"C:", "D:"}, false},
    };
    for (const Case& c : cases) {
        MorrowsetMachine machine(CloneOfOldDomain());
        if (c.c_too_deep) {
            PlantTooDeepTree(machine, "C:\\Deep");
        }
        if (c.flush_fails) {
            ASSERT_TRUE(winsim::FailureAdd("FlushFileBuffers", ERROR_NOT_READY, 0, nullptr));
        }
        const std::string plan_before = FileSddl(machine, "D:\\Projects\\plan.txt");
        ProcessResult result = RunJoined(machine, c.arguments);
        ExpectExitCode(result, result.out, c.exit_code, c.label);
        EXPECT_TRUE(LinesInOrder(result.out, c.lines)) << c.label << "\n" << result.out;
        EXPECT_EQ(Count(result.out, "sidReplaceInPath("), c.c_too_deep ? 1u : 0u) << c.label << "\n" << result.out;
        EXPECT_EQ(result.out.find("completed successfully") != std::string::npos, c.exit_code == 0) << c.label;
        EXPECT_EQ(result.out.find("scanning f:"), std::string::npos) << c.label;  // removable
        EXPECT_EQ(Effects("volume-flush"), c.flushes) << c.label;
        EXPECT_EQ(FileSddl(machine, "D:\\Projects\\plan.txt") != plan_before, c.d_rewritten) << c.label;
    }
}

TEST(Shutdown, WhatEachEndingAsksForAndTheExitCodeItLeaves)
{
    struct Case {
        const char* arguments;
        bool c_too_deep;
        const char* failing_call;  // fails with ERROR_NOT_READY, or null
        const char* failing_argument;
        DWORD exit_code;
        const char* err;  // a line of the standard error stream, or ""
        std::vector<std::string> shutdowns;
    } cases[] = {
        {"-f -b -r", false, nullptr, nullptr, 0, "", {kRestart}},
        {"-f -r -b", false, nullptr, nullptr, 0, "", {kRestart}},
        {"-frr", false, nullptr, nullptr, 0, "", {kPowerOff}},
        {"-fbs", false, "InitiateSystemShutdownW", nullptr, 0, "", {}},
        {"-fb", true, nullptr, nullptr, kTooDeep, "sidReplaceInPath(c:) failed with code 1359\n", {kRestart}},
        {"-fr", true, nullptr, nullptr, kTooDeep, "sidReplaceInPath(c:) failed with code 1359\n", {kPowerOff}},
        {"-fb", true, "InitiateSystemShutdownW", nullptr, kTooDeep, "InitiateSystemShutdown() failed with code 21\n",
         {"native restart"}},
        {"-fr", false, "LookupPrivilegeValueW", "SeShutdownPrivilege", ERROR_NOT_READY,
         "LookupPrivilegeValue() failed with code 21\n", {}},
        {"-fb", false, "LookupPrivilegeValueW", "SeShutdownPrivilege", static_cast<DWORD>(-1),
         "Win API call LookupPrivilegeValue returned 21 for SeShutdownPrivilege\n", {}},
    };
    for (const Case& c : cases) {
        const std::string label = std::string(c.arguments) + (c.c_too_deep ? " with c: too deep" : "") +
                                  (c.failing_call != nullptr ? std::string(" with ") + c.failing_call + " failing" : "");
        MorrowsetMachine machine;
        machine.UseVirtualClock();
        if (c.c_too_deep) {
            PlantTooDeepTree(machine, "C:\\Deep");
        }
        if (c.failing_call != nullptr) {
            ASSERT_TRUE(winsim::FailureAdd(c.failing_call, ERROR_NOT_READY, 0, c.failing_argument));
        }
        ProcessResult result = machine.RunTool(c.arguments);
        ExpectExitCode(result, result.err, c.exit_code, label);
        EXPECT_NE(result.err.find(c.err), std::string::npos) << label << "\n" << result.err;
        EXPECT_EQ(Effects("shutdown"), c.shutdowns) << label;
        // Only the fallback waits before the native call.
        EXPECT_EQ(machine.VirtualMilliseconds() >= 5000, c.shutdowns == std::vector<std::string>{"native restart"})
            << label;
    }
}

}  // namespace
