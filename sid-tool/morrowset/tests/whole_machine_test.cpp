// morrowset on a cloned machine, checked by reading the whole machine before and after (machine_contents.h,
// domain_sid_search.h): a real run leaves the old domain only where the tool leaves it by design, and a simulation
// changes nothing but the file-sharing server GUID.
#include "domain_sid_search.h"
#include "machine_contents.h"
#include "morrowset_machine.h"
#include "text_lines.h"

#include "../../../platform/winsim/store/clone_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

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
    Winsim({"reg", machine.root(), "set-security", key, "O:BAG:SYD:(A;;KA;;;SY)S:(AU;SA;KA;;;" + kD + "-7)"});
    Winsim({"reg", machine.root(), "save", key, "C:\\scan.dat"});
    machine.WriteFile("C:\\Data\\" + kD + "-7.txt", "x");
    Winsim({"security", machine.root(), "set", "C:\\Data", "O:" + kD + "-7G:" + kD + "-513D:(A;;FA;;;BA)"});

    std::vector<std::string> expected = {
        "C:\\scan.dat key name: \\" + kD + "-7 [text]",
        "C:\\scan.dat key security:  [SACL entry 0]",
        "C:\\scan.dat value data:  [Binary binary]",
        "C:\\scan.dat value data:  [Text text]",
        "C:\\scan.dat value name:  [" + lower + "-9 text]",
        "drives file name: C:\\Data\\" + kD + "-7.txt [text]",
        "drives file security: C:\\Data [group]",
        "drives file security: C:\\Data [owner]",
        "registry key name: HKEY_LOCAL_MACHINE\\SOFTWARE\\Scan\\" + kD + "-7 [text]",
        "registry key security: HKEY_LOCAL_MACHINE\\SOFTWARE\\Scan [SACL entry 0]",
        "registry value data: HKEY_LOCAL_MACHINE\\SOFTWARE\\Scan [Binary binary]",
        "registry value data: HKEY_LOCAL_MACHINE\\SOFTWARE\\Scan [Text text]",
        "registry value name: HKEY_LOCAL_MACHINE\\SOFTWARE\\Scan [" + lower + "-9 text]",
    };
    EXPECT_EQ(Joined(Finds(Entries(), kD)), Joined(expected));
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

// A find with either domain written as <D>.
std::string Neutral(const std::string& line, const std::string& new_domain)
{
    return Replaced(Replaced(line, kD, "<D>"), new_domain, "<D>");
}

// The new domain from the first progress line "<old> -> <new>".
std::string NewDomain(const std::string& out)
{
    const std::string arrow = kD + " -> ";
    EXPECT_EQ(out.rfind(arrow, 0), 0u) << out;
    return out.substr(arrow.size(), out.find('\n') - arrow.size());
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

    // A restart writes the Administrator's hive back to its file and unloads it: the file holds the new domain.
    machine.Reboot();
    std::vector<std::string> remaining = RemainingAfterARealRun();
    const std::string mount = "registry key name: HKEY_USERS\\" + kD + "-500 [text]";
    remaining.erase(std::find(remaining.begin(), remaining.end(), mount));
    const std::vector<MachineEntry> entries_rebooted = Entries();
    EXPECT_EQ(Joined(Finds(entries_rebooted, kD)), Joined(remaining));
    const std::string hive = "C:\\Users\\Administrator\\NTUSER.DAT key security: \\Software\\CloneApp";
    EXPECT_EQ(Count(Joined(Finds(entries_rebooted, new_domain)), hive), 2u);
}

// A simulation leaves every key, value, file and descriptor as it was, hive files included, but for the new
// file-sharing server GUID: the keys that refuse the Administrator are read with backup semantics.
TEST(WholeMachine, ASimulationChangesOnlyTheServerGuid)
{
    ClonedMachine machine;
    const std::vector<std::string> before = DumpLines(Entries());
    ProcessResult result = machine.RunTool("-s");
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_NE(result.out.find("completed successfully\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("loaded profile hive User." + kD + "-1001 <- C:\\Users\\Carol\\ntuser.dat\n"),
              std::string::npos)
        << result.out;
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
