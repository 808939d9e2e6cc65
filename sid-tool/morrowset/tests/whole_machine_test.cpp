// morrowset on a cloned machine, checked by reading the whole machine before and after (machine_contents.h,
// domain_sid_search.h): a real run leaves the old domain only where the tool leaves it by design, a run that failed
// or was killed is finished by the next one with the same new SID, and a simulation changes nothing but the
// file-sharing server GUID.
#include "domain_sid_search.h"
#include "machine_contents.h"
#include "morrowset_machine.h"
#include "text_lines.h"

#include "core/failure_injection.h"
#include "testing/clone_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

namespace {

const std::string kD = kOldDomain;

std::vector<MachineEntry> Entries()
{
    std::vector<MachineEntry> entries;
    std::string error;
    EXPECT_TRUE(ReadMachineContents(&entries, &error)) << error;
    return entries;
}

std::vector<std::string> Finds(const std::vector<MachineEntry>& entries, const std::string& domain)
{
    std::vector<std::string> finds = FindDomainSid(entries, domain);
    std::sort(finds.begin(), finds.end());
    return finds;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The file-sharing server's "Guid" in hex, from the machine's dump lines.
std::string Guid(const std::vector<std::string>& dump_lines)
{
    for (const std::string& line : dump_lines) {
        if (line.find("lanmanserver\\Parameters \"Guid\"") != std::string::npos) {
            return line.substr(line.rfind('=') + 1);
        }
    }
    return "(absent)";
}

// The clone fixture with morrowset in C:\Tools and string values under a selected path that show which forms
// the tool rewrites.
class ClonedMachine : public MorrowsetMachine {
public:
    ClonedMachine() : MorrowsetMachine(CloneOfOldDomain())
    {
        const std::string key = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CloneStrings";
        SetRegistryString(key, "Profile", REG_SZ, kD + "-1001");
        SetRegistryString(key, "Domain", REG_SZ, kD);
        SetRegistryString(key, "Lower", REG_SZ, "s" + kD.substr(1) + "-500");
        SetRegistryString(key, "Expand", REG_EXPAND_SZ, kD + "-500");
        std::string members = WideData("x") + WideData(kD + "-500") + WideData(kD) + WideData(kD + "5");
        SetRegistryValue(key, "Members", REG_MULTI_SZ, members + std::string(2, '\0'));
        SetRegistryValue(key, kD + "-1001", REG_DWORD, std::string(4, '\1'));
    }
};

void Winsim(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv = {BuildProgram("winsim")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessResult result = RunProcess(argv);
    ASSERT_EQ(result.exit_code, 0) << arguments.at(0) << result.err;
}

// The scanner finds the domain in each place it reads, and nothing that only resembles it.
TEST(WholeMachineScanner, FindsTheDomainInEveryPlaceItReads)
{
    SimMachine machine;
    const std::string key = "HKLM\\SOFTWARE\\Scan";
    const std::string lower = "s" + kD.substr(1);
    machine.SetRegistryString(key + "\\" + kD + "-7", "", REG_SZ, "x");
    machine.SetRegistryValue(key, lower + "-9", REG_DWORD, std::string(4, '\0'));
    machine.SetRegistryString(key, "Text", REG_EXPAND_SZ, "%x%;" + lower);
    machine.SetRegistryString(key, "Longer", REG_SZ, kD + "5");
    machine.SetRegistryValue(key, "Binary", REG_BINARY, "\x01\x02" + SidBytes(kD + "-7-8"));
    machine.SetRegistryValue(key, "Other", REG_BINARY, SidBytes("S-1-5-21-1111-2222-3334"));
    machine.SetRegistryValue(key, "Odd", REG_BINARY, "\x07" + WideData(lower + "-3"));  // UTF-16 at an odd offset
    machine.SetRegistryValue(key, "Narrow", REG_BINARY, "ab" + kD + "-4");
    Winsim({"reg", machine.root(), "set-security", key, "O:BAG:SYD:(A;;KA;;;SY)S:(AU;SA;KA;;;" + kD + "-7)"});
    Winsim({"reg", machine.root(), "save", key, "C:\\scan.dat"});
    machine.WriteFile("C:\\Data\\" + kD + "-7.txt", "x");
    Winsim({"security", machine.root(), "set", "C:\\Data", "O:" + kD + "-7G:" + kD + "-513D:(A;;FA;;;BA)"});

    std::vector<std::string> expected = {
        "C:\\scan.dat key name: \\" + kD + "-7 [text]",
        "C:\\scan.dat key security:  [SACL entry 0]",
        "C:\\scan.dat value data:  [Binary binary]",
        "C:\\scan.dat value data:  [Text text]",
        "C:\\scan.dat value data:  [Narrow text]",
        "C:\\scan.dat value data:  [Odd text]",
        "C:\\scan.dat value name:  [" + lower + "-9 text]",
        "drives file data: C:\\scan.dat [binary]",
        "drives file data: C:\\scan.dat [text]",
        "drives file name: C:\\Data\\" + kD + "-7.txt [text]",
        "drives file security: C:\\Data [group]",
        "drives file security: C:\\Data [owner]",
        "registry key name: HKEY_LOCAL_MACHINE\\SOFTWARE\\Scan\\" + kD + "-7 [text]",
        "registry key security: HKEY_LOCAL_MACHINE\\SOFTWARE\\Scan [SACL entry 0]",
        "registry value data: HKEY_LOCAL_MACHINE\\SOFTWARE\\Scan [Binary binary]",
        "registry value data: HKEY_LOCAL_MACHINE\\SOFTWARE\\Scan [Narrow text]",
        "registry value data: HKEY_LOCAL_MACHINE\\SOFTWARE\\Scan [Odd text]",
        "registry value data: HKEY_LOCAL_MACHINE\\SOFTWARE\\Scan [Text text]",
        "registry value name: HKEY_LOCAL_MACHINE\\SOFTWARE\\Scan [" + lower + "-9 text]",
    };
    const std::vector<MachineEntry> entries = Entries();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Joined(Finds(entries, kD)), Joined(expected));
    const std::set<std::string> domains = DomainsIn(entries);
    for (const std::string& domain : {kD, std::string("S-1-5-21-1111-2222-3334")}) {
        EXPECT_EQ(domains.count(domain), 1u) << domain;
    }
}

// What a real run leaves of the old domain, by the tool's design: file names, anything on a drive that is not fixed,
// the names of service keys and of the loaded user hive, values outside the selected paths, values under Windows
// NT\CurrentVersion other than "Sid" and "Security", and strings that are not rewritten (REG_EXPAND_SZ, a REG_SZ of
// the bare domain with its terminator, another case) or names of values.
std::vector<std::string> RemainingAfterARealRun()
{
    const std::string strings = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CloneStrings";
    std::vector<std::string> lines = {
        "drives file name: C:\\$Recycle.Bin\\" + kD + "-1001 [text]",
        "drives file security: F:\\carry.txt [DACL entry 0]",
        "drives file security: F:\\carry.txt [owner]",
        "registry key name: HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + kD + "-1001 [text]",
        "registry key name: HKEY_USERS\\" + kD + "-500 [text]",
        "registry value data: HKEY_LOCAL_MACHINE\\SOFTWARE\\CloneApp [Owner binary]",
        "registry value data: HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion [RegisteredOwnerSid "
        "binary]",
        "registry value data: HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Svchost\\CloneGroup "
        "[OwnerSid binary]",
        "registry value data: " + strings + " [Domain text]",
        "registry value data: " + strings + " [Expand text]",
        "registry value data: " + strings + " [Lower text]",
        "registry value name: " + strings + " [" + kD + "-1001 text]",
    };
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The domains that stand in the machine's contents after, but did not before.
std::set<std::string> NewDomains(const std::vector<MachineEntry>& before, const std::vector<MachineEntry>& after)
{
    std::set<std::string> domains = DomainsIn(after);
    for (const std::string& domain : DomainsIn(before)) {
        domains.erase(domain);
    }
    return domains;
}

const char kRecordKey[] = "HKLM\\SOFTWARE\\Tesserine\\morrowset";
const char kRecordVendorKey[] = "HKLM\\SOFTWARE\\Tesserine";

// A find with either domain written as <D>.
std::string Neutral(const std::string& line, const std::string& new_domain)
{
    return Replaced(Replaced(line, kD, "<D>"), new_domain, "<D>");
}

// The new domain from the progress line "<old> -> <new>".
std::string NewDomain(const std::string& out)
{
    const std::string arrow = kD + " -> ";
    const size_t at = ("\n" + out).find("\n" + arrow);
    EXPECT_NE(at, std::string::npos) << out;
    if (at == std::string::npos) {
        return "(none)";
    }
    const size_t start = at + arrow.size();
    return out.substr(start, out.find('\n', start) - start);
}

TEST(WholeMachine, ARealRunLeavesTheOldDomainOnlyWhereTheToolLeavesIt)
{
    ClonedMachine machine;
    const std::vector<MachineEntry> entries_before = Entries();
    const std::vector<std::string> before = Finds(entries_before, kD);
    ASSERT_GT(before.size(), 40u) << Joined(before);
    for (const char* audited : {"registry key security: HKEY_LOCAL_MACHINE\\SOFTWARE\\CloneApp [SACL entry 0]",
                                "drives file security: D:\\Projects\\plan.txt [SACL entry 0]"}) {
        EXPECT_EQ(std::count(before.begin(), before.end(), audited), 1) << audited;
    }
    const std::string guid = Guid(DumpLines(entries_before));

    ProcessResult result = machine.RunTool("");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const std::string new_domain = NewDomain(result.out);
    ASSERT_TRUE(winsim::IsDomainSidText(new_domain)) << result.out;
    ASSERT_NE(new_domain, kD);
    for (const std::string& line : std::vector<std::string>{
             "scanning selected registry paths ...\nchanging lanman server GUID ...\n",
             "updating SIDs in HKEY_LOCAL_MACHINE\\SECURITY ...\n",
             "updating SIDs in HKEY_LOCAL_MACHINE\\SOFTWARE ...\n",
             "updating SIDs in HKEY_USERS\\" + kD + "-500 ...\n",
             "loaded profile hive User." + new_domain + "-1001 <- C:\\Users\\Carol\\ntuser.dat\n",
             "updating SIDs in User." + new_domain + "-1001 ...\n",
             "scanning c: ...\nscanning d: ...\ncompleted successfully\n",
         }) {
        EXPECT_EQ(Count(result.out, line), 1u) << line << result.out;
    }
    EXPECT_EQ(Count(result.out, "loaded profile hive"), 1u) << "the Administrator's hive is in use" << result.out;
    EXPECT_EQ(result.out.find("scanning f:"), std::string::npos) << result.out;
    // The keys that refuse the Administrator are opened with backup and restore semantics: no ownership is taken.
    EXPECT_EQ(Count(result.err, "Original security attributes lost"), 0u) << result.err;
    EXPECT_EQ(Count(result.err, "Taking ownership"), 0u) << result.err;

    const std::vector<MachineEntry> entries_after = Entries();
    const std::vector<std::string> old_after = Finds(entries_after, kD);
    EXPECT_EQ(Joined(old_after), Joined(RemainingAfterARealRun()));
    // The new domain stands wherever the old one stood.
    std::set<std::string> now;
    for (const std::vector<std::string>& finds : {old_after, Finds(entries_after, new_domain)}) {
        for (const std::string& line : finds) {
            now.insert(Neutral(line, new_domain));
        }
    }
    std::vector<std::string> missing;
    for (const std::string& line : before) {
        if (now.count(Neutral(line, new_domain)) == 0) {
            missing.push_back(line);
        }
    }
    EXPECT_EQ(Joined(missing), "");
    EXPECT_EQ(NewDomains(entries_before, entries_after), std::set<std::string>{new_domain});
    EXPECT_FALSE(machine.RegistryKeyExists(kRecordVendorKey));

    // The named places, read through the machine's registry.
    const std::string policy = "HKLM\\SECURITY\\Policy\\Accounts\\";
    EXPECT_TRUE(machine.RegistryKeyExists(policy + new_domain + "-500\\Sid"));
    EXPECT_TRUE(machine.RegistryKeyExists(policy + new_domain + "-1001\\Sid"));
    EXPECT_FALSE(machine.RegistryKeyExists(policy + kD + "-500"));
    unsigned type = 0;
    std::string data;
    ASSERT_TRUE(machine.ReadRegistryValue("HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + kD + "-1001", "ObjectSid",
                                          &type, &data));
    EXPECT_EQ(data, SidBytes(new_domain + "-1001"));
    ASSERT_TRUE(machine.ReadRegistryValue("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CloneStrings",
                                          "Members", &type, &data));
    EXPECT_EQ(data, WideData("x") + WideData(new_domain + "-500") + WideData(new_domain) + WideData(kD + "5") +
                        std::string(2, '\0'));
    EXPECT_NE(Guid(DumpLines(entries_after)), guid);

    // A restart writes the Administrator's hive back to its file and unloads it: the file holds the new domain, and
    // the old one only in the name it was loaded under (HKEY_USERS\<SID>), which the file keeps.
    machine.Reboot();
    std::vector<std::string> remaining = RemainingAfterARealRun();
    const std::string mount = "registry key name: HKEY_USERS\\" + kD + "-500 [text]";
    *std::find(remaining.begin(), remaining.end(), mount) =
        "drives file data: C:\\Users\\Administrator\\NTUSER.DAT [text]";
    std::sort(remaining.begin(), remaining.end());
    const std::vector<MachineEntry> entries_rebooted = Entries();
    EXPECT_EQ(Joined(Finds(entries_rebooted, kD)), Joined(remaining));
    const std::string hive = "C:\\Users\\Administrator\\NTUSER.DAT key security: \\Software\\CloneApp";
    EXPECT_EQ(Count(Joined(Finds(entries_rebooted, new_domain)), hive), 2u);
}

// Starts morrowset and ends it, as a kill ends a process, once it has printed `line`; what it printed until then.
std::string RunToolKilledAfter(const MorrowsetMachine& machine, const std::string& line)
{
    const char* output_path = "C:\\Windows\\Temp\\killed.out";
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    HANDLE output = CreateFileA(output_path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                &inherited, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(output, INVALID_HANDLE_VALUE);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    std::string command = ToolCommandLine("");
    const bool started =
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(output);
    EXPECT_TRUE(started) << GetLastError();
    if (!started) {
        return "";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (machine.ReadFile(output_path).find(line + "\n") == std::string::npos &&
           WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "ended before the kill";
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    const std::string printed = machine.ReadFile(output_path);
    EXPECT_TRUE(DeleteFileA(output_path));
    return printed;
}

// The pair of SIDs that the record of an unfinished run holds, as bytes; empty when there is none.
std::string RunRecord(const MorrowsetMachine& machine)
{
    unsigned type = 0;
    std::string bytes;
    return machine.ReadRegistryValue(kRecordKey, "PendingSidChange", &type, &bytes) ? bytes : "";
}

// A run that fails in one scope (or is killed between two) reports it and goes on through the later scopes; a
// second run, without the failure, resumes with the same pair of SIDs and leaves the old domain only where a run
// without failures leaves it, and no domain but the old and the one new.
TEST(WholeMachine, ARunThatFailsOrIsKilledIsFinishedByTheNextWithTheSameNewSid)
{
    struct Interruption {
        const char* scope;
        const char* call;  // made to fail once, or null
        winsim::FailureKind kind;
        DWORD code;
        const char* argument;
        DWORD exit_code;  // of the first run; 0 when it is killed
        bool too_deep;    // a folder chain too deep to list on C:, taken away before the second run
    } cases[] = {
        // The SAM's own record: the SAM keeps the old SID.
        {"a value write in a selected path", "ZwSetValueKey", winsim::FailureKind::kStatus, 0xC0000022, "V",
         ERROR_ACCESS_DENIED, false},
        {"the delete of a renamed key", "ZwDeleteKey", winsim::FailureKind::kStatus, 0xC0000022, nullptr,
         ERROR_GEN_FAILURE, false},
        {"a file security write", "SetFileSecurityW", winsim::FailureKind::kError, ERROR_NOT_READY,
         "\\\\?\\C:\\Data\\shared.txt", ERROR_NOT_READY, false},
        {"a profile hive unload", "RegUnLoadKeyW", winsim::FailureKind::kError, ERROR_ACCESS_DENIED, nullptr,
         ERROR_ACCESS_DENIED, false},
        {"the server GUID write", "RegSetValueExW", winsim::FailureKind::kError, ERROR_NOT_READY, "Guid",
         ERROR_NOT_READY, false},
        {"a folder chain too deep", nullptr, winsim::FailureKind::kError, 0, nullptr, ERROR_INTERNAL_ERROR, true},
        {"a kill between scopes", nullptr, winsim::FailureKind::kError, 0, nullptr, 0, false},
    };
    for (const Interruption& c : cases) {
        SCOPED_TRACE(c.scope);
        ClonedMachine machine;
        const std::vector<MachineEntry> entries_before = Entries();
        if (c.too_deep) {
            PlantTooDeepTree(machine, "C:\\Deep");
        }
        if (c.call != nullptr) {
            ASSERT_TRUE(winsim::FailureAddRule(c.call, c.kind, c.code, 1, c.argument));
        }
        std::string printed;
        if (c.exit_code == 0) {
            printed = RunToolKilledAfter(machine, "changing lanman server GUID ...");
        } else {
            ProcessResult first = machine.RunTool("");
            ExpectExitCode(first, first.err, c.exit_code, c.scope);
            const std::string summary = "the first with code " + std::to_string(c.exit_code) + ";";
            EXPECT_EQ(Count(first.err, summary), 1u) << first.err;
            printed = first.out;
            // The run went on to the last scope, the last fixed drive.
            EXPECT_EQ(FileSddl(machine, "D:\\Projects\\plan.txt").find(kD), std::string::npos);
        }
        EXPECT_EQ(printed.find("completed successfully"), std::string::npos) << printed;
        const std::string new_domain = NewDomain(printed);
        EXPECT_EQ(RunRecord(machine), SidBytes(kD) + SidBytes(new_domain));
        unsigned type = 0;
        std::string sam;
        ASSERT_TRUE(machine.ReadRegistryValue("HKLM\\SAM\\SAM\\Domains\\Account", "V", &type, &sam));
        const bool sam_written = c.argument == nullptr || std::string(c.argument) != "V";
        EXPECT_EQ(sam.find(SidBytes(new_domain)) != std::string::npos, sam_written) << "the SAM's SID";
        if (c.too_deep) {
            std::filesystem::remove_all(machine.HostPath("C:\\Deep"));
        }

        ProcessResult second = machine.RunTool("");
        EXPECT_EQ(second.exit_code, 0) << second.err;
        EXPECT_EQ(Count(second.out, "resuming the unfinished run recorded in "
                                    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tesserine\\morrowset\n" +
                                        kD + " -> " + new_domain + "\n"),
                  1u)
            << second.out;
        EXPECT_EQ(Count(second.out, "completed successfully\n"), 1u) << second.out;
        const std::vector<MachineEntry> entries = Entries();
        EXPECT_EQ(Joined(Finds(entries, kD)), Joined(RemainingAfterARealRun()));
        EXPECT_EQ(NewDomains(entries_before, entries), std::set<std::string>{new_domain});
        EXPECT_FALSE(machine.RegistryKeyExists(kRecordVendorKey));
    }
}

// The lines of a machine's dump without those of the record of an unfinished run.
std::vector<std::string> DumpWithoutTheRecord(const std::vector<MachineEntry>& entries)
{
    std::vector<std::string> lines;
    for (const std::string& line : DumpLines(entries)) {
        if (line.find("HKEY_LOCAL_MACHINE\\SOFTWARE\\Tesserine") == std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The record's own writes: one that fails ends the run before anything else changes; a removal that fails at the end
// is the run's failure, and the next run finishes and removes the record.
TEST(WholeMachine, TheRecordIsWrittenBeforeAnyChangeAndRemovedOnlyAfterARunWithoutFailures)
{
    struct Case {
        const char* what;
        const char* call;  // made to answer STATUS_ACCESS_DENIED once
        const char* argument;
        bool ends_before_any_change;
    } cases[] = {
        {"the record's key cannot be made", "ZwCreateKey", "morrowset", true},
        {"the record cannot be written", "ZwSetValueKey", "PendingSidChange", true},
        {"the record cannot be flushed", "ZwFlushKey", nullptr, true},
        {"the record cannot be removed", "ZwOpenKey", "Tesserine\\morrowset", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClonedMachine machine;
        const std::vector<std::string> before = DumpWithoutTheRecord(Entries());
        ASSERT_TRUE(winsim::FailureAddRule(c.call, winsim::FailureKind::kStatus, 0xC0000022, 1, c.argument));
        ProcessResult first = machine.RunTool("");
        EXPECT_EQ(first.exit_code, ERROR_ACCESS_DENIED) << first.err;
        EXPECT_EQ(first.out.find("completed successfully"), std::string::npos) << first.out;
        EXPECT_EQ(first.out.find("changing lanman server GUID") == std::string::npos, c.ends_before_any_change);
        if (c.ends_before_any_change) {
            EXPECT_EQ(Joined(DumpWithoutTheRecord(Entries())), Joined(before));
            continue;
        }
        EXPECT_EQ(Count(first.err, "1 step failed, the first with code 5;"), 1u) << first.err;
        const std::string new_domain = NewDomain(first.out);
        EXPECT_EQ(RunRecord(machine), SidBytes(kD) + SidBytes(new_domain));
        ProcessResult second = machine.RunTool("");
        EXPECT_EQ(second.exit_code, 0) << second.err;
        EXPECT_NE(second.out.find(kD + " -> " + new_domain + "\n"), std::string::npos) << second.out;
        EXPECT_FALSE(machine.RegistryKeyExists(kRecordVendorKey));
    }
}

// A simulation leaves every key, value, file and descriptor as it was, hive files included, but for the new
// file-sharing server GUID. A key and a file that deny the Administrator, and a file whose descriptor may not be
// read by its path, are read with backup semantics; a key and a file that only ownership would open are reported
// and passed over.
TEST(WholeMachine, ASimulationChangesOnlyTheServerGuid)
{
    ClonedMachine machine;
    const char* kUnreadable = "\\\\?\\c:\\Data\\private.txt";
    const char* kOwnershipOnly = "\\\\?\\c:\\Users\\Carol\\Documents\\notes.txt";
    ASSERT_TRUE(winsim::FailureAdd("GetFileSecurityW", ERROR_ACCESS_DENIED, 0, kUnreadable));
    ASSERT_TRUE(winsim::FailureAdd("GetFileSecurityW", ERROR_ACCESS_DENIED, 0, kOwnershipOnly));
    ASSERT_TRUE(winsim::FailureAdd("CreateFileW", ERROR_ACCESS_DENIED, 0, kOwnershipOnly));
    ASSERT_TRUE(winsim::FailureAddRule("ZwOpenKeyEx", winsim::FailureKind::kStatus, 0xC0000022, 0, "Locked"));
    const std::vector<std::string> before = DumpLines(Entries());
    ProcessResult result = machine.RunTool("-sv");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("completed successfully\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("loaded profile hive User." + kD + "-1001 <- C:\\Users\\Carol\\ntuser.dat\n"),
              std::string::npos)
        << result.out;
    for (const std::string& line : {
             std::string("Found old SID in file SD ") + kUnreadable + " (simulation mode)\n",
             std::string("Found old SID in key SD CloneApp (simulation mode)\n"),
             std::string("Only ownership would give access to Locked, passed over (simulation mode)\n"),
             std::string("Only ownership would give access to ") + kOwnershipOnly + ", passed over (simulation mode)\n",
         }) {
        EXPECT_EQ(Count(result.err, line), 1u) << line << result.err;
    }
    EXPECT_EQ(Count(result.err, "Taking ownership"), 0u) << result.err;
    EXPECT_EQ(Count(result.err, "Original security attributes lost"), 0u) << result.err;
    const std::vector<std::string> after = DumpLines(Entries());

    const std::set<std::string> before_set(before.begin(), before.end());
    const std::set<std::string> after_set(after.begin(), after.end());
    std::string gone;
    std::string come;
    for (const std::string& line : before) {
        gone += after_set.count(line) == 0 ? line + "\n" : "";
    }
    for (const std::string& line : after) {
        come += before_set.count(line) == 0 ? line + "\n" : "";
    }
    const std::string guid = "registry value HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\"
                             "Parameters \"Guid\" type=3 data=";
    EXPECT_EQ(gone, guid + "1032547698badcfe0123456789abcdef\n");
    const std::string new_guid = Guid(after);
    EXPECT_NE(new_guid, "1032547698badcfe0123456789abcdef");
    EXPECT_EQ(come, guid + new_guid + "\n");
}

}  // namespace
