// The installer's entry on simulated machines: single instance, the source search, the version check, options.
#include "core/failure_injection.h"
#include "kernel32/named_objects.h"
#include "entry_steps.h"
#include "kitwright_machine.h"
#include "tool_behaviour.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace {

// Each test tells whether an installation ran by searching for kStarted followed by a version and
// ".\r\n". A run that finds the same version logs kSameVersion instead, and VersionComparison
// expects exactly one of the two in each run.
const char kStarted[] = "Ql Guest Tools installation started, version: ";
const char kSameVersion[] = "This is the same version, exiting.\r\n";

// Gives the SID in its "S-1-..." string form, for example "S-1-1-0". If the conversion fails, the
// EXPECT records the failure and an empty string is returned. LocalFree then releases the buffer
// that ConvertSidToStringSidA allocated.
std::string SidText(PSID sid)
{
    LPSTR text = nullptr;
    EXPECT_TRUE(ConvertSidToStringSidA(sid, &text));
    std::string result = text != nullptr ? text : "";
    LocalFree(text);
    return result;
}

TEST(Entry, SecondInstanceEndsAtOnceWithExitCodeZero)
{
    // The test process holds the mutex while the installer runs, so the run must stop before any
    // tool starts. Its log must hold the single stamped line and nothing else.
    KitwrightMachine machine;
    machine.AddToolsDisc('E');
    // This test process holds the mutex as the first installer would.
    HANDLE first = CreateMutexW(nullptr, FALSE, TEXT("Global\\Discwarden"));
    ASSERT_NE(first, nullptr);

    ProcessResult second = machine.Run("E:\\setup.exe");
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(machine.Log(), std::string(kStamp) + "Another instance is running, exiting.\r\n");
    EXPECT_TRUE(machine.ToolRuns().empty());
    CloseHandle(first);
}

// The first installer runs under another account (here a standard user, whose objects it owns itself): the mutex's
// DACL gives only its owner all access, so the second installer, the elevated Administrator, finds the mutex by
// opening it for SYNCHRONIZE.
TEST(Entry, SecondInstanceOfAnotherAccountEndsWithExitCodeZero)
{
    KitwrightMachine machine;
    machine.AddToolsDisc('E');
    // The holder program is copied into the simulated machine's C:\tmp so that it can be started
    // there as the user alice.
    std::filesystem::copy_file(KITWRIGHT_MUTEX_HOLDER, machine.HostPath("C:\\tmp\\holder.exe"));
    std::string winsim = BuildProgram("winsim");
    // The account must exist and have a logged-on session before winsim can run a program under
    // it.
    ASSERT_EQ(RunProcess({winsim, "user", machine.root(), "add", "alice"}).exit_code, 0);
    ASSERT_EQ(RunProcess({winsim, "session", machine.root(), "logon", "alice"}).exit_code, 0);
    // The holder gets C:\tmp\release as its argument, and its output is discarded. With popen in
    // "w" mode it runs alongside the test, and pclose later waits for it.
    std::string command = "'" + winsim + "' run '" + machine.root() +
                          "' --user alice 'C:\\tmp\\holder.exe C:\\tmp\\release' >/dev/null 2>&1";
    FILE* first = popen(command.c_str(), "w");
    ASSERT_NE(first, nullptr);
    std::vector<BYTE> descriptor;
    // Polls at most 500 times with a 20 ms pause, about 10 seconds in all. It stops as soon as the
    // named object exists, which shows that the holder has created the mutex.
    for (int wait = 0; wait < 500 && !winsim::NamedObjectDescriptor("\\BaseNamedObjects\\Discwarden", &descriptor);
         ++wait) {
        usleep(20000);
    }
    EXPECT_FALSE(descriptor.empty());

    ProcessResult second = machine.Run("E:\\setup.exe");
    // The file named on the holder's command line is written only after the second run has
    // returned, so the mutex is held during the whole run. pclose then waits for the holder, whose
    // exit status must be 0.
    machine.WriteFile("C:\\tmp\\release", "");
    EXPECT_EQ(WEXITSTATUS(pclose(first)), 0);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(machine.Log(), std::string(kStamp) + "Another instance is running, exiting.\r\n");
    EXPECT_TRUE(machine.ToolRuns().empty());
}

// Names the call to fail and an optional argument that the failure is limited to (null: any call).
// It also gives the exact log text expected after the stamp.
struct SetupFailure {
    const char* call;
    const char* argument;
    const char* message;
};

// Each failure is injected with ERROR_NOT_ENOUGH_MEMORY, hence "(error: 8)" in every message. The
// two AllocateAndInitializeSid entries are told apart by the SID string, so one hits the Creator
// Owner SID and the other the Everyone SID.
const SetupFailure kSetupFailures[] = {
    {"AllocateAndInitializeSid", "S-1-3-0", "Failed to initialize CreatorOwner SID (error: 8)\r\n"},
    {"AllocateAndInitializeSid", "S-1-1-0", "Failed to initialize Everyone SID (error: 8)\r\n"},
    {"SetEntriesInAclW", nullptr, "Failed to initialize ACL (error: 8)\r\n"},
    {"InitializeSecurityDescriptor", nullptr, "Failed to initialize SD (error: 8)\r\n"},
    {"SetSecurityDescriptorDacl", nullptr, "Failed to set ACL for SD (error: 8)\r\n"},
    {"CreateMutexW", nullptr, "Failed to create mutex (error: 8)\r\n"},
};

TEST(Entry, MutexSetupFailureEndsWithExitCodeOne)
{
    for (const SetupFailure& failure : kSetupFailures) {
        // Puts the call and its argument into any failure message, so a broken case can be
        // identified inside the loop.
        SCOPED_TRACE(std::string(failure.call) + " " + (failure.argument != nullptr ? failure.argument : ""));
        KitwrightMachine machine;
        machine.AddToolsDisc('E');
        // The count 1 makes the call fail once. Each case uses a new machine, so only its own
        // failure is in effect.
        ASSERT_TRUE(winsim::FailureAdd(failure.call, ERROR_NOT_ENOUGH_MEMORY, 1, failure.argument));
        EXPECT_EQ(machine.Run("E:\\setup.exe").exit_code, 1);
        EXPECT_EQ(machine.Log(), std::string(kStamp) + failure.message);
    }
}

TEST(Entry, MutexCarriesTheTwoEntryDacl)
{
    KitwrightMachine machine;
    int exitCode = -1;
    // Calls the mutex setup directly, without the installer program, and then reads the security
    // descriptor stored for the named object.
    ASSERT_TRUE(TakeSingleInstanceMutex(&exitCode));
    std::vector<BYTE> descriptor;
    ASSERT_TRUE(winsim::NamedObjectDescriptor("\\BaseNamedObjects\\Discwarden", &descriptor));
    ASSERT_FALSE(descriptor.empty());

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.data(), &control, &revision));
    // Revision 1 is SECURITY_DESCRIPTOR_REVISION. A present, non-defaulted DACL shows that the
    // DACL was set explicitly rather than inherited from a default.
    EXPECT_EQ(revision, 1u);
    BOOL present = FALSE, defaulted = TRUE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted));
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 2);

    struct Expected {
        const char* sid;
        DWORD mask;
    } expected[] = {{"S-1-3-0", GENERIC_ALL}, {"S-1-1-0", 0x00190001}};
    for (int i = 0; i < 2; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<LPVOID*>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        // AceFlags of 0 means neither entry carries inheritance flags.
        EXPECT_EQ(ace->Header.AceFlags, 0);
        EXPECT_EQ(ace->Mask, expected[i].mask);
        EXPECT_EQ(SidText(&ace->SidStart), expected[i].sid);
    }
}

TEST(Entry, FindsTheDiscByLabelInAnyCaseAndPassesOthersOver)
{
    KitwrightMachine machine;
    // D: is a CD-ROM with a different label, and E: has the tools label in upper case. The run
    // from C:\tmp checks that the search skips D: and matches E: without regard to case.
    machine.AddDrive('D', DRIVE_CDROM, "other", "UDF");
    machine.AddToolsDisc('E', "QL-TOOLS-WIN");
    machine.PlaceProgram("kitwright", "C:\\tmp\\setup.exe");
    // Bits 2, 3 and 4 are C:, D: and E:, so the mask is 0x1C (28).
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3) | (1u << 4));

    ProcessResult run = machine.Run("C:\\tmp\\setup.exe");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    std::string log = machine.Log();
    EXPECT_NE(log.find("D: name=other fs=UDF\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("E: name=QL-TOOLS-WIN fs=CDFS\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Cannot find installation cdrom"), std::string::npos) << log;
    // The VERSION copy from E: shows that E: was chosen as the source.
    EXPECT_NE(log.find("Copying E:\\VERSION to c:\\Program Files\\Qemu-ga\\VERSION\r\n"), std::string::npos) << log;
}

TEST(Entry, DiscIsSearchedOnlyWhileItsMediumIsInTheDrive)
{
    KitwrightMachine machine;
    machine.AddToolsDisc('E');
    machine.PlaceProgram("kitwright", "C:\\tmp\\setup.exe");
    machine.WriteFile("C:\\tmp\\VERSION", "3.1\r\n");
    machine.AddDiscContent("C:\\tmp");
    // Locates the winsim program through the GT_OUT build directory.
    std::string winsim = std::string(getenv("GT_OUT")) + "/linux/winsim";

    // With the medium ejected, E: is not listed at all, and the run falls back to the folder it
    // was started from.
    ASSERT_EQ(RunProcess({winsim, "drive", machine.root(), "eject", "E"}).exit_code, 0);
    EXPECT_EQ(machine.Run("C:\\tmp\\setup.exe").exit_code, 0);
    EXPECT_NE(machine.Log().find("Installing from C:\\tmp\r\n"), std::string::npos);

    // The reinserted medium has the label "data", so it is listed but not chosen. /force lets the
    // second run go through the installation again, although the first run left the same version
    // installed.
    ASSERT_EQ(RunProcess({winsim, "drive", machine.root(), "insert", "E", "--label", "data"}).exit_code, 0);
    EXPECT_EQ(machine.Run("C:\\tmp\\setup.exe /force").exit_code, 0);
    // E: is listed exactly once, and only by the second run, while its medium is present. Both
    // runs install from C:\tmp.
    EXPECT_EQ(Count(machine.Log(), "E: name=data fs=CDFS\r\n"), 1u);
    EXPECT_EQ(Count(machine.Log(), "Installing from C:\\tmp\r\n"), 2u);
}

TEST(Entry, LowerDriveLetterWinsAmongTwoToolsDiscs)
{
    KitwrightMachine machine;
    // Both discs carry the tools label, with different VERSION contents, and the installer is
    // started from the higher letter F:.
    machine.AddToolsDisc('F', "ql-tools-win", "2.0.0\r\n");
    machine.AddToolsDisc('D', "ql-tools-win", "1.0.0\r\n");

    ProcessResult run = machine.Run("F:\\setup.exe");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    std::string log = machine.Log();
    // The search stops at the first tools disc, D:. F: is never even listed, and version 1.0.0
    // from D: is the one installed.
    EXPECT_NE(log.find(std::string(kStarted) + "1.0.0.\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("F: name="), std::string::npos) << log;
    EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\VERSION"), "1.0.0\r\n");
}

TEST(Entry, WithoutDiscInstallsFromItsOwnFolder)
{
    KitwrightMachine machine;
    machine.PlaceProgram("kitwright", "C:\\tmp\\setup.exe");
    machine.WriteFile("C:\\tmp\\VERSION", "3.1\r\n");
    machine.AddDiscContent("C:\\tmp");

    ProcessResult run = machine.Run("C:\\tmp\\setup.exe");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    std::string log = machine.Log();
    // Only the start of the log is compared: the fallback message, the folder taken from the
    // program's own path, then the start line with the version read there.
    std::string expected = std::string(kStamp) + "Cannot find installation cdrom, falling back to installer's path\r\n" +
                           kStamp + "Installing from C:\\tmp\r\n" + kStamp + kStarted + "3.1.\r\n";
    EXPECT_EQ(log.substr(0, expected.size()), expected) << log;
}

// The folder's name reaches the log and the file and process calls in the machine's ANSI code page (1252).
TEST(Entry, InstallsFromAFolderWithANonAsciiName)
{
    KitwrightMachine machine;
    // The source holds the name in UTF-8, while the log must show the single code-page-1252 bytes
    // E9, F4 and C5.
    const std::string folder = "C:\\D\u00e9p\u00f4t \u00c5";
    machine.PlaceProgram("kitwright", folder + "\\setup.exe");
    machine.WriteFile(folder + "\\VERSION", "3.1\r\n");
    machine.AddDiscContent(folder);

    // The command is quoted because the folder name contains a space.
    ProcessResult run = machine.Run("\"" + folder + "\\setup.exe\"");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    std::string log = machine.Log();
    EXPECT_NE(log.find(std::string(kStamp) + "Installing from C:\\D\xe9p\xf4t \xc5\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(std::string(kStarted) + "3.1.\r\n"), std::string::npos) << log;
    EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\VERSION"), "3.1\r\n");
    // pipewell.exe must arrive byte for byte unchanged, which shows that the copy reached the file
    // under its non-ASCII path.
    EXPECT_TRUE(machine.ReadFile("C:\\Program Files\\Qemu-ga\\pipewell.exe") ==
                machine.ReadFile(folder + "\\pipewell.exe"));
}

TEST(Entry, WithoutDiscAndOwnPathEndsWithExitCode15)
{
    KitwrightMachine machine;
    machine.PlaceProgram("kitwright", "C:\\tmp\\setup.exe");
    // Failing GetModuleFileNameW once with ERROR_ACCESS_DENIED leaves no path to fall back to. The
    // run ends with 15 and logs error code 5.
    ASSERT_TRUE(winsim::FailureAdd("GetModuleFileNameW", ERROR_ACCESS_DENIED, 1, nullptr));
    EXPECT_EQ(machine.Run("C:\\tmp\\setup.exe").exit_code, 15);
    EXPECT_NE(machine.Log().find(std::string(kStamp) + "Cannot obtain installer's path, error code: 5\r\n"),
              std::string::npos);
}

TEST(Entry, WithoutDiscAndBackslashInOwnPathEndsWithExitCode16)
{
    KitwrightMachine machine;
    // The stand-in takes the program's Windows path from WINSIM_IMAGE: here one without a folder.
    std::string kitwright = std::string(getenv("GT_OUT")) + "/linux/kitwright";
    // WINSIM_IMAGE gives the program the Windows path "setup.exe", which has no folder part. The
    // run then ends with 16 before any "Installing from" line is logged.
    ProcessResult run = RunProcess({kitwright}, {}, {"WINSIM_IMAGE=setup.exe"});
    EXPECT_EQ(run.exit_code, 16) << run.out << run.err;
    std::string log = machine.Log();
    EXPECT_NE(log.find(std::string(kStamp) + "Invalid installer's path, no backslash found: setup.exe\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Installing from"), std::string::npos) << log;
}

TEST(Entry, FloppyWithoutVersionEndsWithExitCodeOne)
{
    KitwrightMachine machine;
    // A removable FAT drive with an empty label and no VERSION file. Reading A:\VERSION fails, so
    // the run ends with 1 and starts no tool.
    machine.AddDrive('A', DRIVE_REMOVABLE, "", "FAT");
    machine.PlaceProgram("kitwright", "A:\\setup.exe");

    ProcessResult run = machine.Run("A:\\setup.exe");
    EXPECT_EQ(run.exit_code, 1);
    std::string log = machine.Log();
    EXPECT_NE(log.find(std::string(kStamp) + "Invalid source location: file A:\\VERSION cannot be read. Looks like a "
                                             "floppy disk. Installation aborted.\r\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(machine.ToolRuns().empty());
}

// Gives a Windows version and product type, together with the 64-bit agent package that
// ChooseAgentPackage must put into packageTable[1][1].
struct AgentCase {
    DWORD major, minor;
    BYTE product_type;
    const char* agent64;  // slot 1 of the 64-bit row afterwards
};

// Versions 5.2 to 6.1 get the 7.0.0 build, 6.2 and workstation 6.3 get 8.2.0, and server 6.3 and
// later get the unversioned package. Product type 1 is VER_NT_WORKSTATION and 3 is VER_NT_SERVER.
const AgentCase kAgentCases[] = {
    {5, 2, 3, "qemu-ga-x86_64-7.0.0.msi"},  {6, 0, 1, "qemu-ga-x86_64-7.0.0.msi"},
    {6, 1, 3, "qemu-ga-x86_64-7.0.0.msi"},  {6, 2, 3, "qemu-ga-x86_64-8.2.0.msi"},
    {6, 3, 1, "qemu-ga-x86_64-8.2.0.msi"},  {6, 3, 3, "qemu-ga-x86_64.msi"},
    {6, 4, 1, "qemu-ga-x86_64.msi"},        {10, 0, 1, "qemu-ga-x86_64.msi"},
};

TEST(Entry, AgentPackageFollowsTheWindowsVersion)
{
    // packageTable is global and changed by ChooseAgentPackage, so its initial entries are saved
    // here. They are put back before each case, so no case sees the result of the one before it.
    const char* initial[2] = {packageTable[0][1], packageTable[1][1]};
    for (const AgentCase& c : kAgentCases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " product " +
                     std::to_string(c.product_type));
        packageTable[0][1] = initial[0];
        packageTable[1][1] = initial[1];
        OSVERSIONINFOEXW version = {};
        version.dwMajorVersion = c.major;
        version.dwMinorVersion = c.minor;
        version.wProductType = c.product_type;
        ChooseAgentPackage(&version);
        EXPECT_STREQ(packageTable[1][1], c.agent64);
        // The 32-bit row takes the same build.
        EXPECT_EQ(std::string(packageTable[0][1]).substr(0, 12), "qemu-ga-i386");
        // Compares the parts after the prefixes. "qemu-ga-i386" has 12 characters and
        // "qemu-ga-x86_64" has 14, so "qemu-ga-x86_64-7.0.0.msi" requires
        // "qemu-ga-i386-7.0.0.msi", and the unversioned case requires "qemu-ga-i386.msi".
        EXPECT_EQ(std::string(packageTable[0][1]).substr(12), std::string(c.agent64).substr(14));
    }
}

struct VersionCase {
    const char* name;
    const char* disc;       // content of the disc's VERSION
    const char* installed;  // content of the installed VERSION; null: none
    const char* options;
    bool installs;
};

// Trailing blanks and line ends are ignored. Any other difference installs, whatever the order of
// the versions, and so does an empty first line. The only option that forces an install is exactly
// "/force".
const VersionCase kVersionCases[] = {
    {"trailing blanks and CR LF equal", "1.2.3  \r\n", "1.2.3\n", "", false},
    {"force installs the same version", "1.2.3  \r\n", "1.2.3\n", " /force", true},
    {"no ordering: an older disc installs", "1.2.3\r\n", "1.2.4\n", "", true},
    {"empty first line installs", "\r\n1.2.3\r\n", "1.2.3\n", "", true},
    {"nothing installed installs", "1.2.3\r\n", nullptr, "", true},
    {"capital letter ignored", "1.2.3\r\n", "1.2.3\n", " /Force", false},
    {"dash ignored", "1.2.3\r\n", "1.2.3\n", " -force", false},
    {"deferqga is no force", "1.2.3\r\n", "1.2.3\n", " /deferqga", false},
};

TEST(Entry, VersionComparison)
{
    for (const VersionCase& c : kVersionCases) {
        SCOPED_TRACE(c.name);
        KitwrightMachine machine;
        machine.AddToolsDisc('E', "ql-tools-win", c.disc);
        if (c.installed != nullptr) {
            machine.WriteFile("C:\\Program Files\\Qemu-ga\\VERSION", c.installed);
        }
        ProcessResult run = machine.Run(std::string("E:\\setup.exe") + c.options);
        // Every case ends with 0, whether it installs or stops at the same version.
        EXPECT_EQ(run.exit_code, 0);
        std::string log = machine.Log();
        EXPECT_EQ(log.find(kStarted) != std::string::npos, c.installs) << log;
        EXPECT_EQ(log.find(kSameVersion) != std::string::npos, !c.installs) << log;
        // The installed version is named, without its line end, only when there is one.
        std::string found = "Found installed Guest Tools, version: ";
        if (c.installed != nullptr) {
            // For example, "1.2.3\n" gives "Found installed Guest Tools, version: 1.2.3.\r\n".
            found += std::string(c.installed).substr(0, std::string(c.installed).find('\n')) + ".\r\n";
        }
        // With nothing installed, found is only the bare prefix, and it must not appear anywhere
        // in the log.
        EXPECT_EQ(Count(log, found), c.installed != nullptr ? 1u : 0u) << log;
    }
}

}  // namespace
