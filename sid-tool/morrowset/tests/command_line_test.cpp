// morrowset's options, exit codes, output streams and shutdown requests. Runs that must change nothing take the
// simulation option s; the shutdown runs take f.
#include "morrowset_machine.h"
#include "text_lines.h"

#include "core/failure_injection.h"

#include <gtest/gtest.h>

namespace {

// Every option case below expects this text on standard output, valid option or not, and compares
// it whole, so it must match the help text exactly.
const char kUsage[] =
    "Tesserine SID change tool\n"
    "Usage:\n"
    "  morrowset -[f][r][s][d][q][v][h]\n"
    "Options:\n"
    "  -f       perform fast registry scan\n"
    "  -b       reboot on completion\n"
    "  -r       shutdown on completion\n"
    "  -s       simulate dry run, do not change anything\n"
    "  -q       quiet mode\n"
    "  -v[v]    verbose mode\n"
    "  -h       this help\n";
// The simulator's line for exit code -1, which the process ends with after an invalid option; as
// an unsigned 32-bit value, -1 is 4294967295.
const char kMinusOne[] = "winsim: exit code 4294967295 (0xFFFFFFFF)\n";
const char kOldOwnedFile[] = "C:\\Data\\old.txt";

// The level word of each log line, in order (the part before " [").
std::string LevelWords(const std::string& err)
{
    std::string words;
    for (const std::string& line : TextLines(err)) {
        // Keeps the text before " [", for example "INFO     " from "INFO     [x.cpp:12] ...". A
        // line without " [" is kept whole, because find then gives npos.
        words += line.substr(0, line.find(" [")) + "\n";
    }
    return words;
}

// The progress lines with the new SID, which every run makes anew, replaced by "NEW".
std::string ProgressWithoutTheNewDomain(const std::string& out)
{
    std::string text = out;
    size_t arrow = text.find(" -> ");
    if (arrow != std::string::npos) {
        // Only the first " -> " is replaced, up to its newline, so "A -> B\nC" becomes "A ->
        // NEW\nC". With no newline after the arrow, the count passed to replace exceeds the
        // string, and the rest of the text is replaced.
        text.replace(arrow + 4, text.find('\n', arrow) - arrow - 4, "NEW");
    }
    return text;
}

// A file whose owner is in the old domain, so that a simulation finds something.
void PlantOldOwnedFile(MorrowsetMachine& machine)
{
    machine.WriteFile(kOldOwnedFile, "data");
    // The SDDL gives the owner as RID 1001 of the old domain and grants full file access to
    // SYSTEM.
    ProcessResult set = RunProcess({BuildProgram("winsim"), "security", machine.root(), "set", kOldOwnedFile,
                                    std::string("O:") + kOldDomain + "-1001G:SYD:(A;;FA;;;SY)"});
    // ASSERT_EQ in a void helper returns from the helper only. The calling test goes on, so a
    // failed plant also shows up as later failures.
    ASSERT_EQ(set.exit_code, 0) << set.err;
}

TEST(CommandLine, OptionsThatEndTheProcessBeforeTheRun)
{
    MorrowsetMachine machine;
    const std::string guid = machine.LanmanGuid();
    // Options are read left to right, within and across arguments. In "-hx" and "-s -h -x" the h
    // comes first and exits with 0 before x is read, while in "-xh" the x comes first and fails.
    // The failure line names the whole argument.
    struct Case {
        const char* arguments;
        int exit_code;  // 8 bits, as a Linux status keeps it
        std::string err;
    } cases[] = {
        {"-h", 0, ""},
        {"-hx", 0, ""},
        {"-s -h -x", 0, ""},
        {"-xh", 255, std::string("invalid option: -xh\n") + kMinusOne},
        {"x", 255, std::string("invalid option: x\n") + kMinusOne},
        {"-s y", 255, std::string("invalid option: y\n") + kMinusOne},
        {"-sd", 255, std::string("invalid option: -sd\n") + kMinusOne},
        {"-f -S", 255, std::string("invalid option: -S\n") + kMinusOne},
    };
    for (const Case& c : cases) {
        ProcessResult result = machine.RunTool(c.arguments);
        // 255 is -1 kept to 8 bits (0xFFFFFFFF & 0xFF).
        EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments;
        EXPECT_EQ(result.out, kUsage) << c.arguments;
        EXPECT_EQ(result.err, c.err) << c.arguments;
    }
    // An unchanged lanman GUID shows that no case started a run.
    EXPECT_EQ(machine.LanmanGuid(), guid);
}

TEST(CommandLine, VerbosityDecidesWhichLinesAreShown)
{
    MorrowsetMachine machine;
    PlantOldOwnedFile(machine);
    const std::string found = "Found old SID in file SD \\\\?\\c:\\Data\\old.txt (simulation mode)";
    // The plain -s run is the reference. With the new SID masked, its progress lines must equal
    // those of every case that shows progress.
    ProcessResult plain = machine.RunTool("-s");
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    std::vector<std::string> progress = TextLines(plain.out);
    ASSERT_GE(progress.size(), 5u) << plain.out;
    // The first line shows the pair: the old domain, then a freshly made SID. That SID differs on
    // each run, which is why the comparisons below mask it.
    EXPECT_EQ(progress[0].rfind(std::string(kOldDomain) + " -> S-1-5-21-", 0), 0u) << progress[0];
    EXPECT_EQ(progress[1], "scanning selected registry paths ...");
    EXPECT_EQ(progress[2], "changing lanman server GUID ...");
    EXPECT_NE(plain.out.find("\nupdating SIDs in HKEY_LOCAL_MACHINE\\SOFTWARE ...\n"), std::string::npos);
    EXPECT_NE(plain.out.find("\nscanning c: ...\n"), std::string::npos);
    EXPECT_EQ(progress.back(), "completed successfully");
    // Without v, the INFO line about the planted file stays off standard error.
    EXPECT_EQ(plain.err.find(found), std::string::npos) << plain.err;

    // q silences progress, and a v after it brings progress back but not the INFO lines, as in
    // -qsv and "-s -q -v". v alone adds INFO lines, vv adds DEBUG lines, and TRACE lines never
    // appear.
    struct Case {
        const char* arguments;
        bool progress;     // the same progress lines as without q and v
        bool info;         // the INFO lines of what was found
        bool debug;        // the DEBUG lines of each match
    } cases[] = {
        {"-sq", false, false, false},
        {"-qsv", true, false, false},
        {"-s -q -v", true, false, false},
        {"-sv", true, true, false},
        {"-svv", true, true, true},
    };
    for (const Case& c : cases) {
        ProcessResult result = machine.RunTool(c.arguments);
        EXPECT_EQ(result.exit_code, 0) << c.arguments << result.err;
        EXPECT_EQ(ProgressWithoutTheNewDomain(result.out), c.progress ? ProgressWithoutTheNewDomain(plain.out) : "")
            << c.arguments;
        EXPECT_EQ(result.err.find(found) != std::string::npos, c.info) << c.arguments << result.err;
        EXPECT_EQ(result.err.find("INFO     [") != std::string::npos, c.info) << c.arguments;
        EXPECT_EQ(result.err.find("DEBUG    [") != std::string::npos, c.debug) << c.arguments;
        EXPECT_EQ(result.err.find("TRACE    ["), std::string::npos) << c.arguments;
    }
    // A third v gives the same sequence of level words as two.
    EXPECT_EQ(LevelWords(machine.RunTool("-svvv").err), LevelWords(machine.RunTool("-svv").err));
}

TEST(CommandLine, ALogLineNamesItsLevelSourceLineAndFunction)
{
    MorrowsetMachine machine;
    PlantOldOwnedFile(machine);
    ProcessResult result = machine.RunTool("-sv");
    std::string wanted = "Found old SID in file SD \\\\?\\c:\\Data\\old.txt (simulation mode)";
    std::string line;
    // The last matching line is kept if the text appears more than once.
    for (const std::string& candidate : TextLines(result.err)) {
        if (candidate.find(wanted) != std::string::npos) {
            line = candidate;
        }
    }
    ASSERT_FALSE(line.empty()) << result.err;
    EXPECT_EQ(line.rfind("INFO     [", 0), 0u) << line;
    size_t colon = line.find(".cpp:");
    ASSERT_NE(colon, std::string::npos) << line;
    size_t close = line.find("] ", colon);
    ASSERT_NE(close, std::string::npos) << line;
    EXPECT_GT(std::stoi(line.substr(colon + 5, close - colon - 5)), 0) << line;
    // The function name comes right after the bracket, followed by the message.
    EXPECT_EQ(line.substr(close + 2), "sidReplaceInFileSD " + wanted) << line;
}

TEST(CommandLine, ShutdownAtTheEnd)
{
    // r asks for a power-off and b for a restart, and b wins when both are given. s suppresses the
    // shutdown. A failed InitiateSystemShutdownW falls back to the native call, and the run still
    // exits with 0.
    struct Case {
        const char* arguments;
        const char* failing_call;  // made to fail, or null
        int exit_code;
        std::vector<std::string> shutdowns;
    } cases[] = {
        {"-f", nullptr, 0, {}},
        {"-fr", nullptr, 0, {"power-off force timeout=0 message=Machine ID changed"}},
        {"-fb", nullptr, 0, {"restart force timeout=0 message=Machine ID changed"}},
        {"-frb", nullptr, 0, {"restart force timeout=0 message=Machine ID changed"}},
        {"-fbs", nullptr, 0, {}},
        {"-frs", nullptr, 0, {}},
        {"-fb", "InitiateSystemShutdownW", 0, {"native restart"}},
        {"-fr", "InitiateSystemShutdownW", 0, {"native power-off"}},
    };
    for (const Case& c : cases) {
        MorrowsetMachine machine;
        // The virtual clock is read at the end of the case to check the fallback's wait.
        machine.UseVirtualClock();
        if (c.failing_call != nullptr) {
            ASSERT_TRUE(winsim::FailureAdd(c.failing_call, ERROR_NOT_READY, 0, nullptr));
        }
        const std::string guid = machine.LanmanGuid();
        ProcessResult result = machine.RunTool(c.arguments);
        EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments << result.err;
        EXPECT_EQ(Effects("shutdown"), c.shutdowns) << c.arguments;
        // The GUID changes in every case, including the s cases, so the run itself always took
        // place.
        EXPECT_NE(machine.LanmanGuid(), guid) << c.arguments;
        // 21 is ERROR_NOT_READY, the injected code, printed in decimal.
        EXPECT_EQ(result.err.find("InitiateSystemShutdown() failed with code 21\n") != std::string::npos,
                  c.failing_call != nullptr)
            << c.arguments << result.err;
        if (c.failing_call != nullptr) {
            // At least the 5000 ms of kFallbackDelayMs passed before the native call.
            EXPECT_EQ(machine.VirtualMilliseconds() >= 5000, true) << c.arguments;
        }
    }
}

TEST(CommandLine, AFailingNativeShutdownGivesItsStatus)
{
    MorrowsetMachine machine;
    machine.UseVirtualClock();
    ASSERT_TRUE(winsim::FailureAdd("InitiateSystemShutdownW", ERROR_NOT_READY, 0, nullptr));
    // Both paths fail: the request with ERROR_NOT_READY and the native call with the NTSTATUS
    // 0xC0000022. That status becomes the exit code and is printed with %08X.
    ASSERT_TRUE(winsim::FailureAddRule("ZwShutdownSystem", winsim::FailureKind::kStatus, 0xC0000022, 0, nullptr));
    ProcessResult result = machine.RunTool("-fb");
    ExpectExitCode(result, result.err, 0xC0000022, "-fb");
    EXPECT_NE(result.err.find("ZwShutdownSystem() failed with code C0000022\n"), std::string::npos) << result.err;
    // No shutdown effect is recorded when both calls fail.
    EXPECT_TRUE(Effects("shutdown").empty());
}

}  // namespace

namespace {

TEST(FixedDrives, AFailingDriveGivesItsCodeWhileLaterDrivesAreStillScannedAndFlushed)
{
    MorrowsetMachine machine;
    machine.UseVirtualClock();
    machine.AddDrive('D', DRIVE_FIXED, "deep", "NTFS");
    machine.AddDrive('E', DRIVE_FIXED, "data", "NTFS");
    // Drive D gets a tree too deep to scan, and the open of E's volume is made to fail, so two
    // drives fail after C.
    PlantTooDeepTree(machine, "D:\\");
    ASSERT_TRUE(winsim::FailureAdd("CreateFileW", ERROR_ACCESS_DENIED, 0, "\\\\?\\e:"));
    ProcessResult result = machine.RunTool("-fb");
    // The exit code is D's 1359, the first failure, because the drives are scanned in the order c,
    // d, e.
    ExpectExitCode(result, result.err, 1359, "-fb");
    EXPECT_EQ(Count(result.err, "sidReplaceInPath(d:) failed with code 1359\n"), 1u) << result.err;
    EXPECT_EQ(Count(result.err, "sidReplaceInPath("), 1u) << result.err;
    EXPECT_EQ(Count(result.err, "CreateFileW(\\\\?\\e:) failed with code 5\n"), 1u) << result.err;
    // No flush failure line appears for any drive.
    EXPECT_EQ(Count(result.err, "FlushFileBuffers("), 0u) << result.err;
    EXPECT_NE(result.out.find("scanning c: ...\nscanning d: ...\nscanning e: ...\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("completed successfully"), std::string::npos) << result.out;
    // The failed scopes do not stop the restart that b asks for.
    EXPECT_EQ(Effects("shutdown"), std::vector<std::string>{"restart force timeout=0 message=Machine ID changed"});
}

// A start-up failure ends the run before any scope; a failing scope is reported, the later scopes still run, and
// the run ends with one summary line and the first failure's code.
TEST(RunSteps, AFailingStepIsReportedAndTheLaterStepsStillRun)
{
    // Each case causes exactly one failure, so the summary always reads "1 step failed". An empty
    // err matches any output, because find("") gives 0.
    struct Case {
        const char* name;
        const char* arguments;
        const char* deleted_key;     // removed before the run, or null
        const char* failing_call;    // made to fail with ERROR_NOT_READY, or null
        const char* failing_argument;
        DWORD exit_code;
        const char* err;             // a line of the standard error stream
        bool guid_written;
        bool scopes_ran;             // the drives were scanned
    } cases[] = {
        {"no SAM", "-s", "HKLM\\SAM\\SAM", nullptr, nullptr, ERROR_FILE_NOT_FOUND, "", false, false},
        {"a selected path missing", "-s", "HKLM\\SOFTWARE\\Classes\\AppID", nullptr, nullptr, ERROR_FILE_NOT_FOUND,
         "ERROR    [", true, true},
        {"the file-sharing server key", "-f", nullptr, "RegOpenKeyExW",
         "SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\Parameters", ERROR_NOT_READY,
         "Win API call RegOpenKeyEx returned 21 for SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\Parameters\n",
         false, true},
        {"no profile list", "-s", "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", nullptr,
         nullptr, ERROR_FILE_NOT_FOUND,
         "RegOpenKeyExW(Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList) failed with code 2\n", true, true},
        {"the profile list in fast mode", "-fs", "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
         nullptr, nullptr, 0, "", true, true},
        {"a privilege", "-s", nullptr, "AdjustTokenPrivileges", nullptr, static_cast<DWORD>(-1),
         "Win API call AdjustTokenPrivileges returned 21 for SeTakeOwnershipPrivilege\n", false, false},
    };
    // Without f, deleting the profile list fails with 2 from scanProfileHives; with -fs the same
    // deletion exits with 0, since f skips the profile hives. A failure at the lanman server key
    // leaves the GUID unwritten, but the scopes still run.
    for (const Case& c : cases) {
        MorrowsetMachine machine;
        const std::string guid = machine.LanmanGuid();
        if (c.deleted_key != nullptr) {
            machine.DeleteRegistryKey(c.deleted_key);
        }
        if (c.failing_call != nullptr) {
            ASSERT_TRUE(winsim::FailureAdd(c.failing_call, ERROR_NOT_READY, 0, c.failing_argument));
        }
        ProcessResult result = machine.RunTool(c.arguments);
        // Only the low 8 bits of the code survive as the process status: -1 gives 255, and
        // ERROR_NOT_READY gives 21.
        EXPECT_EQ(result.exit_code, static_cast<int>(c.exit_code & 0xFF)) << c.name << result.err;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << c.name << result.err;
        EXPECT_EQ(machine.LanmanGuid() != guid, c.guid_written) << c.name;
        EXPECT_EQ(result.out.find("scanning c: ...\n") != std::string::npos, c.scopes_ran) << c.name << result.out;
        EXPECT_EQ(result.out.find("completed successfully") != std::string::npos, c.exit_code == 0) << c.name;
        const std::string summary = "1 step failed, the first with code " + std::to_string(c.exit_code) +
                                    "; see the ERROR and failure lines above\n";
        // The summary is printed once, and only when the scopes ran and something failed. A
        // failure before the scopes, such as no SAM or a failed privilege, ends the run without
        // it.
        EXPECT_EQ(Count(result.err, summary), c.scopes_ran && c.exit_code != 0 ? 1u : 0u) << c.name << result.err;
        EXPECT_EQ(Count(result.err, "failed, the first with code"), Count(result.err, summary)) << c.name;
    }
}

}  // namespace

namespace {

const char kRecordKey[] = "HKLM\\SOFTWARE\\Tesserine\\morrowset";
const char kRecordValue[] = "PendingSidChange";
// kOtherDomain has four subauthorities (21, 7, 8, 9), so its SID takes 8 + 4 × 4 = 24 bytes. The
// record cut short keeps only 20 of them.
const char kOtherDomain[] = "S-1-5-21-7-8-9";

// The record of a run: a simulation reads one and resumes with its pair but never writes or removes it; a record
// that is no SID change of this machine ends the run before anything changes.
TEST(RunRecord, ReadByASimulationAndRefusedWhenItIsNotThisMachines)
{
    const std::string old_domain = kOldDomain;
    struct Case {
        const char* label;
        std::string record;  // planted before the run, or empty
        int exit_code;
        bool resumed;
    } cases[] = {
        {"no record", "", 0, false},
        {"a record of this machine", SidBytes(old_domain) + SidBytes(kOtherDomain), 0, true},
        {"a record whose new SID the SAM holds", SidBytes(kOtherDomain) + SidBytes(old_domain), 0, true},
        {"a record of another machine", SidBytes(kOtherDomain) + SidBytes("S-1-5-21-10-11-12"), ERROR_INVALID_DATA,
         false},
        {"a record cut short", SidBytes(old_domain) + SidBytes(kOtherDomain).substr(0, 20), ERROR_INVALID_DATA, false},
    };
    // A record is resumed when either of its SIDs is the SAM's old domain. Another machine's pair
    // matches neither SID, and it is refused with ERROR_INVALID_DATA, as is the record cut short.
    for (const Case& c : cases) {
        MorrowsetMachine machine;
        if (!c.record.empty()) {
            machine.SetRegistryValue(kRecordKey, kRecordValue, REG_BINARY, c.record);
        }
        const std::string guid = machine.LanmanGuid();
        ProcessResult result = machine.RunTool("-s");
        EXPECT_EQ(result.exit_code, c.exit_code) << c.label << result.err;
        EXPECT_EQ(Count(result.out, "resuming the unfinished run recorded in "
                                    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tesserine\\morrowset\n"),
                  c.resumed ? 1u : 0u)
            << c.label << result.out;
        if (c.resumed) {
            // A resumed run prints the pair in the record's own order, old -> new as stored, even
            // when the stored new SID is the machine's current one.
            const std::string pair = c.record == SidBytes(old_domain) + SidBytes(kOtherDomain)
                                         ? old_domain + " -> " + kOtherDomain
                                         : std::string(kOtherDomain) + " -> " + old_domain;
            EXPECT_NE(result.out.find(pair + "\n"), std::string::npos) << c.label << result.out;
        }
        EXPECT_EQ(Count(result.err, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tesserine\\morrowset\\PendingSidChange is not a SID "
                                    "change of this machine; remove it to start a new run\n"),
                  c.exit_code != 0 ? 1u : 0u)
            << c.label << result.err;
        // The GUID is written only in runs that got past the record check.
        EXPECT_EQ(machine.LanmanGuid() != guid, c.exit_code == 0) << c.label;
        unsigned type = 0;
        std::string kept;
        // The value stays exactly as planted, and none is created when there was none, because -s
        // neither writes nor removes the record.
        EXPECT_EQ(machine.ReadRegistryValue(kRecordKey, kRecordValue, &type, &kept), !c.record.empty()) << c.label;
        EXPECT_EQ(kept, c.record) << c.label;
    }
}

}  // namespace
