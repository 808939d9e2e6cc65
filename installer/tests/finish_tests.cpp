// Older products, the MSI packages, the own copy, the reboot marker and the eject: runs of the whole installer.
#include "core/failure_injection.h"
#include "install_steps.h"
#include "kitwright_machine.h"
#include "tool_behaviour.h"

#include <gtest/gtest.h>

#include <winioctl.h>

#include <string.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Marker file whose presence records that a reboot is needed.
const char kMarker[] = "C:\\Program Files\\Qemu-ga\\RebootRequired.lock";
// Suffix that the uninstall commands of some older products must carry, while others run without
// it.
const char kSuppress[] = " REBOOT=ReallySuppress PREVENT_REBOOT=Yes REMOVE=ALL LAUNCHED_BY_SETUP_EXE=Yes";
// Status query that is expected as the last command of a run, after the agent package.
const char kVssStatus[] = "powershell -Command \"echo ('VSS status: ' + (Get-Service -Name VSS).Status);\"";
const char kOwnCopy[] = "C:\\Program Files\\Qemu-ga\\kitwright.exe";
const char kAside[] = "C:\\Program Files\\Qemu-ga\\kitwright.exe.del";
// Expected command for removing the aside file: up to 300 rounds of waiting with ping -n 2 (about
// a second) and then trying del. It stops with exit 0 once the file is gone.
const char kSelfDeleteLoop[] =
    "cmd.exe /c \"for /l %N in (1, 1, 300) do (if exist \"c:\\Program Files\\Qemu-ga\\kitwright.exe.del\" ( ping "
    "127.0.0.1 -n 2 & del /f \"c:\\Program Files\\Qemu-ga\\kitwright.exe.del\" ) else ( exit 0 ))\"";

TEST(Finish, OlderProductsAreUninstalledByTheirExactName)
{
    KitwrightMachine machine;
    machine.AddToolsDisc('E');
    // Only the exact names listed in expected are uninstalled. The lower-case variant and "Other
    // Tools" are not, and a key whose name contains quotes is not run even though its name
    // matches.
    machine.AddUninstallEntry("{A-AGENT}", "QEMU guest agent");
    machine.AddUninstallEntry("{B-CASE}", "qemu guest agent");
    machine.AddUninstallEntry("{C-TESSERINE}", "Tesserine Tools");
    machine.AddUninstallEntry("{D-OTHER}", "Other Tools");
    machine.AddUninstallEntry("{E-QUORLANE}", "Quorlane Tools");
    machine.AddUninstallEntry("{F-GUEST}", "Quorlane Guest Tools");
    machine.AddUninstallEntry("{G}\" /i \"other.msi", "QEMU guest agent");
    // Only a string names a product: binary data spelling a name, with or without its zero, does not.
    machine.SetRegistryValue(std::string(kUninstallKey) + "\\{H-BINARY}", "DisplayName", REG_BINARY,
                             std::string("QEMU guest agent", 17));
    machine.SetRegistryValue(std::string(kUninstallKey) + "\\{I-BINARY}", "DisplayName", REG_BINARY,
                             "Quorlane Guest Tools");
    // A key without a DisplayName is passed over, and the run still succeeds.
    machine.SetRegistryString(std::string(kUninstallKey) + "\\NoName", "Publisher", REG_SZ, "x");
    // The 32-bit view of the key is not looked at.
    machine.SetRegistryString("HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{G-32}",
                              "DisplayName", REG_SZ, "QEMU guest agent");
    // The RefCount value must be gone after the run, as checked at the end of the test.
    machine.SetRegistryString("HKLM\\SYSTEM\\CurrentControlSet\\Services\\tsq_strg\\DriverInfo", "RefCount", REG_DWORD,
                              "");
    // sc.exe prints the OpenService failure and exits with 1060. The run still ends with 0, so a
    // failed tsq_dd deletion does not set the result.
    ASSERT_TRUE(wintools::ToolBehaviourAdd("sc.exe", "", "[SC] OpenService FAILED 1060\r\n", 1060, 1));

    ProcessResult run = machine.Run("E:\\setup.exe");
    EXPECT_EQ(run.exit_code, 0) << run.out;
    std::vector<std::string> expected = {
        "msiexec /quiet /qn /norestart /x \"{A-AGENT}\"",
        std::string("msiexec /quiet /qn /norestart /x \"{C-TESSERINE}\"") + kSuppress,
        std::string("msiexec /quiet /qn /norestart /x \"{E-QUORLANE}\"") + kSuppress,
        "msiexec /quiet /qn /norestart /x \"{F-GUEST}\"",
    };
    EXPECT_EQ(machine.ToolRuns("msiexec /quiet"), expected);
    EXPECT_EQ(machine.ToolRuns("sc.exe"), std::vector<std::string>{"sc.exe delete tsq_dd"});
    std::string log = machine.Log();
    // The log records the command, its output unchanged and its exit code, each on its own line.
    EXPECT_NE(log.find(std::string(kStamp) + "Deleting tsq_dd...\r\n" + kStamp + "Running sc.exe delete tsq_dd\r\n" +
                       "[SC] OpenService FAILED 1060\r\n" + kStamp + "Exit code 1060\r\n"),
              std::string::npos)
        << log;
    unsigned type = 0;
    std::string bytes;
    EXPECT_FALSE(machine.ReadRegistryValue("HKLM\\SYSTEM\\CurrentControlSet\\Services\\tsq_strg\\DriverInfo",
                                           "RefCount", &type, &bytes));
}

TEST(Finish, RebootCodeThenFailureOfOlderProducts)
{
    KitwrightMachine machine;
    machine.AddToolsDisc('E');
    machine.AddUninstallEntry("{A}", "QEMU guest agent");
    machine.AddUninstallEntry("{B}", "Quorlane Guest Tools");
    // The first product asks for a reboot with 3010, and the second fails with 1605.
    ASSERT_TRUE(wintools::ToolBehaviourAdd("msiexec", "/x \"{A}\"", "", 3010, 1));
    ASSERT_TRUE(wintools::ToolBehaviourAdd("msiexec", "/x \"{B}\"", "", 1605, 1));

    // The later failure code 1605 becomes the result, replacing 3010. The reboot note is still
    // logged once and the marker is created.
    EXPECT_EQ(machine.RunForExitCode("E:\\setup.exe"), 1605u);
    std::string log = machine.Log();
    EXPECT_EQ(Count(log, "NOTE: A reboot is required!\r\n"), 1u) << log;
    // The note follows the 3010 exit line after an empty line.
    EXPECT_NE(log.find("Exit code 3010\r\n\r\n" + std::string(kStamp) + "NOTE: A reboot is required!\r\n"),
              std::string::npos);
    EXPECT_TRUE(machine.Exists(kMarker));
}

struct PackageCase {
    const char* name;
    // Substring of the command line of the msiexec run that ends with code.
    const char* match;  // the msiexec run that fails
    unsigned code;
    bool marker;
};

// 3010 from the tools package leaves the marker, while 1603 from the agent package does not. In
// both cases the failing code is the run's result.
const PackageCase kPackageCases[] = {
    {"tools package asks for a reboot", "tsq_guesttools_x64.msi", 3010, true},
    {"agent package fails", "qemu-ga-x86_64.msi", 1603, false},
};

TEST(Finish, PackageExitCodes)
{
    for (const PackageCase& c : kPackageCases) {
        SCOPED_TRACE(c.name);
        KitwrightMachine machine;
        machine.AddToolsDisc('E');
        ASSERT_TRUE(wintools::ToolBehaviourAdd("msiexec", c.match, "", c.code, 1));

        EXPECT_EQ(machine.RunForExitCode("E:\\setup.exe"), c.code);
        EXPECT_TRUE(machine.ToolRuns("msiexec /quiet").empty());  // no older product
        std::vector<std::string> runs = machine.ToolRuns();
        // The last four commands are the tools package, the VSS start script, the agent package
        // with a verbose log in C:\Windows, and the status query. The run needs at least four
        // commands for this slice.
        std::vector<std::string> packages(runs.end() - 4, runs.end());
        EXPECT_EQ(packages[0], "msiexec /i \"E:\\tsq_guesttools_x64.msi\" /quiet /qn /norestart");
        EXPECT_EQ(packages[1].rfind("powershell -Command \"$vss = Get-Service -Name VSS;", 0), 0u) << packages[1];
        EXPECT_EQ(packages[2], "msiexec /i \"E:\\qemu-ga-x86_64.msi\" /quiet /qn /norestart /l*v "
                               "\"C:\\Windows\\ql-qga-msiexec.log\"");
        EXPECT_EQ(packages[3], kVssStatus);
        EXPECT_EQ(machine.Exists(kMarker), c.marker);
        if (c.marker) {
            EXPECT_EQ(machine.ReadFile(kMarker), "");
            // The marker is an empty file that is registered for deletion at restart, so the
            // simulated reboot removes it.
            EXPECT_EQ(machine.PendingOperations(), std::vector<std::string>{std::string(kMarker) + " -> (delete)"});
            machine.Reboot();
            EXPECT_FALSE(machine.Exists(kMarker));
        }
    }
}

// The Volume Shadow Copy start: the start call must not wait by itself (Start-Service waits as long as the service
// stays start pending); the wait for Running is bounded at 60 seconds, and its time-out writes the warning.
TEST(Finish, VolumeShadowCopyStartWaitsAtMostSixtySeconds)
{
    KitwrightMachine machine;
    machine.AddToolsDisc('E');
    EXPECT_EQ(machine.RunForExitCode("E:\\setup.exe"), 0u);
    std::vector<std::string> runs = machine.ToolRuns("powershell");
    // Exactly two PowerShell runs: the start script, then the status query.
    ASSERT_EQ(runs.size(), 2u);
    const std::string& start = runs[0];
    EXPECT_EQ(start.find("Start-Service"), std::string::npos) << start;
    std::string wait = "try { $vss.WaitForStatus('Running', [TimeSpan]::FromSeconds(60)) } catch { echo 'Warning: "
                       "Reached timeout while waiting for VSS service to start; qemu-ga installation may fail!' }";
    size_t started = start.find("$vss.Start()");
    size_t waited = start.find(wait);
    EXPECT_NE(started, std::string::npos) << start;
    EXPECT_NE(waited, std::string::npos) << start;
    // $vss.Start() must come before the bounded wait in the same script.
    EXPECT_LT(started, waited) << start;
    EXPECT_EQ(runs[1], kVssStatus);
}

struct MarkerFailure {
    const char* call;
    const char* logged;
};

// MoveFileExA reports the Windows error 5, while _fsopen reports the C run-time errno 13 (EACCES).
const MarkerFailure kMarkerFailures[] = {
    {"MoveFileExA", "Failed to set delete-on-reboot for the file c:\\Program Files\\Qemu-ga\\RebootRequired.lock (error 5)\r\n"},
    {"_fsopen", "Failed to create the file c:\\Program Files\\Qemu-ga\\RebootRequired.lock (error 13)\r\n"},
};

// A marker that cannot be marked for deletion at restart is deleted at once; one that cannot be created is logged
// with the C run-time's error number. Neither changes the result.
TEST(Finish, MarkerFailuresLeaveNoMarker)
{
    for (const MarkerFailure& c : kMarkerFailures) {
        SCOPED_TRACE(c.call);
        KitwrightMachine machine;
        machine.AddToolsDisc('E');
        ASSERT_TRUE(wintools::ToolBehaviourAdd("msiexec", "tsq_guesttools", "", 3010, 1));
        // The failure is limited to calls on the marker path, so the other file operations still
        // work.
        ASSERT_TRUE(winsim::FailureAdd(c.call, ERROR_ACCESS_DENIED, 1, kMarker));

        // The result stays the 3010 that the tools package gave, and no pending deletion is left
        // behind.
        EXPECT_EQ(machine.RunForExitCode("E:\\setup.exe"), 3010u);
        EXPECT_NE(machine.Log().find(std::string(kStamp) + c.logged), std::string::npos) << machine.Log();
        EXPECT_FALSE(machine.Exists(kMarker));
        EXPECT_TRUE(machine.PendingOperations().empty());
    }
}

TEST(Finish, OwnCopyAndEjectOfTheDisc)
{
    KitwrightMachine machine;
    machine.AddToolsDisc('E');

    EXPECT_EQ(machine.Run("E:\\setup.exe").exit_code, 0);
    // Run from the disc, setup.exe itself becomes the installed kitwright.exe.
    EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\kitwright.exe"), machine.ReadFile("E:\\setup.exe"));
    std::string log = machine.Log();
    // The installer runs from the disc, so the lock is refused and the eject forced.
    std::string expected = std::string(kStamp) + "Copying E:\\setup.exe to c:\\Program Files\\Qemu-ga\\kitwright.exe\r\n" +
                           kStamp + "Copying E:\\VERSION to c:\\Program Files\\Qemu-ga\\VERSION\r\n" + kStamp +
                           "Trying to eject CD-ROM E:\r\n" + kStamp +
                           "Failed to lock volume (error: 5), performing force eject\r\n" + kStamp +
                           "CD-ROM E: ejected successfully\r\n";
    // Guards the substr below. The expected lines must be the very end of the log.
    ASSERT_GE(log.size(), expected.size());
    EXPECT_EQ(log.substr(log.size() - expected.size()), expected) << log;
    EXPECT_EQ(Effects("eject"), std::vector<std::string>{"E:"});
    // Media removal is allowed for E: before it is ejected.
    EXPECT_EQ(Effects("media-removal"), std::vector<std::string>{"E: allow"});
    char label[64];
    EXPECT_FALSE(GetVolumeInformationA("E:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
    // After the eject, E: has no medium, so reading its volume information fails with
    // ERROR_NOT_READY.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
}

TEST(Finish, OpenlarkIsPreferredAndARemovableDriveRootIsEjected)
{
    KitwrightMachine machine;
    machine.AddDrive('F', DRIVE_REMOVABLE, "data", "FAT32");
    machine.WriteFile("F:\\VERSION", "1.0\r\n");
    machine.AddDiscContent("F:");
    machine.PlaceProgram("kitwright", "F:\\setup.exe");
    // When openlark.exe is present beside the program, it is copied as kitwright.exe instead of
    // setup.exe.
    machine.WriteFile("F:\\openlark.exe", "the disc's installer");

    EXPECT_EQ(machine.Run("F:\\setup.exe").exit_code, 0);
    EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\kitwright.exe"), "the disc's installer");
    EXPECT_NE(machine.Log().find("Copying F:\\openlark.exe to c:\\Program Files\\Qemu-ga\\kitwright.exe\r\n"),
              std::string::npos);
    // The source is the root of a removable drive, so it is ejected as well.
    EXPECT_EQ(Effects("eject"), std::vector<std::string>{"F:"});
}

TEST(Finish, NoInstallerNameAndNoBareDrive)
{
    KitwrightMachine machine;
    machine.PlaceProgram("kitwright", "C:\\tmp\\installer.exe");
    machine.WriteFile("C:\\tmp\\VERSION", "1.0\r\n");
    machine.AddDiscContent("C:\\tmp");

    // Run as installer.exe from a folder on C: with no openlark.exe beside it, the run copies no
    // kitwright.exe and ejects nothing.
    EXPECT_EQ(machine.Run("C:\\tmp\\installer.exe").exit_code, 0);
    std::string log = machine.Log();
    EXPECT_EQ(log.find("kitwright.exe"), std::string::npos) << log;
    EXPECT_EQ(log.find("eject"), std::string::npos) << log;
    EXPECT_FALSE(machine.Exists("C:\\Program Files\\Qemu-ga\\kitwright.exe"));
    EXPECT_TRUE(Effects("eject").empty());
}

TEST(Finish, RunningOwnCopyIsReplacedThroughTheAsideName)
{
    KitwrightMachine machine;
    machine.AddToolsDisc('E');
    machine.PlaceProgram("stop-test-service", "C:\\Program Files\\Qemu-ga\\kitwright.exe");
    // Keeps the old copy running, so that it cannot simply be overwritten.
    HANDLE old_copy = machine.StartProgram("\"C:\\Program Files\\Qemu-ga\\kitwright.exe\" hold");

    EXPECT_EQ(machine.Run("E:\\setup.exe").exit_code, 0);
    EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\kitwright.exe"), machine.ReadFile("E:\\setup.exe"));
    // The running old copy is moved to the .del name, and a self-delete loop is started.
    EXPECT_TRUE(machine.Exists("C:\\Program Files\\Qemu-ga\\kitwright.exe.del"));
    EXPECT_NE(machine.Log().find(std::string(kStamp) + "Starting batch for self-deleting\r\n"), std::string::npos);

    // Once the old program has ended, the loop deletes the aside file within about a second.
    machine.EndProgram(old_copy);
    // Polls at most 100 times every 100 ms, about 10 seconds, until the loop has removed the aside
    // file.
    for (int wait = 0; wait < 100 && machine.Exists("C:\\Program Files\\Qemu-ga\\kitwright.exe.del"); ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(machine.Exists(kAside));
    EXPECT_EQ(machine.ToolRuns("cmd.exe"), std::vector<std::string>{kSelfDeleteLoop});
}

// A step of the own copy fails: the result is 1, the installed copy is kept and no self-delete loop runs, except when
// the old copy still runs and only the loop cannot start.
struct OwnCopyFailure {
    const char* name;
    // True: a program is started from kOwnCopy. False: the file just holds "old".
    bool running;            // the old copy runs
    const char* call;        // fails once for `argument`, after `after` matching checks
    const char* argument;
    unsigned after;
    std::string logged;      // after its stamp
    const char* installed;   // what kitwright.exe then holds: "old" or "new" (the disc's installer)
    // Whether kitwright.exe.del exists after the run.
    bool aside;
};

// MoveFileExA matches kOwnCopy twice: after 0 fails the move aside, and after 1 fails the final
// rename. For the final rename, only the tail of the message is matched.
const OwnCopyFailure kOwnCopyFailures[] = {
    {"copy refused", false, "CopyFileA", "E:\\setup.exe", 0,
     "Failed to copy the file E:\\setup.exe to kitwright.exe. Error: 5\r\n", "old", false},
    {"rename aside refused", false, "MoveFileExA", kOwnCopy, 0,
     "Failed to rename the old kitwright.exe file. Error: 5\r\n", "old", false},
    {"final rename refused", false, "MoveFileExA", kOwnCopy, 1, " into c:\\Program Files\\Qemu-ga\\kitwright.exe. Error: 5\r\n",
     "old", false},
    // This message has no line end of its own: the next line follows on the same line.
    {"loop cannot start", true, "CreateProcessA", kSelfDeleteLoop, 0,
     "Starting batch for self-deleting\r\n" + std::string(kStamp) + "Failed to create process cmd.exe. Error: 5" +
         kStamp,
     "new", true},
};

TEST(Finish, OwnCopyFailuresSetTheResult)
{
    for (const OwnCopyFailure& c : kOwnCopyFailures) {
        SCOPED_TRACE(c.name);
        KitwrightMachine machine;
        machine.AddToolsDisc('E');
        HANDLE old_copy = nullptr;
        if (c.running) {
            machine.PlaceProgram("stop-test-service", kOwnCopy);
            old_copy = machine.StartProgram(std::string("\"") + kOwnCopy + "\" hold");
        } else {
            machine.WriteFile(kOwnCopy, "old");
        }
        std::string old_program = machine.ReadFile(kOwnCopy);
        ASSERT_TRUE(winsim::FailureAdd(c.call, ERROR_ACCESS_DENIED, 1, c.argument, c.after));

        // Each case ends with 1, although the rest of the installation ran.
        EXPECT_EQ(machine.Run("E:\\setup.exe").exit_code, 1);
        std::string log = machine.Log();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(machine.ReadFile(kOwnCopy), strcmp(c.installed, "new") == 0 ? machine.ReadFile("E:\\setup.exe")
                                                                               : old_program);
        EXPECT_EQ(machine.Exists(kAside), c.aside);
        // No cmd.exe run is recorded, even in the case where the loop was to start, because its
        // CreateProcessA call failed.
        EXPECT_TRUE(machine.ToolRuns("cmd.exe").empty());
        if (old_copy != nullptr) {
            // The held old copy is ended before the next case.
            machine.EndProgram(old_copy);
        }
    }
}

struct EjectFailure {
    const char* call;
    // Kept as a string so that an IOCTL code can be matched by its decimal form.
    std::string argument;
    const char* logged;  // after "Trying to eject CD-ROM E:"
};

// Failing the device open, the media-removal unlock or the eject ioctl, each with error 5.
const EjectFailure kEjectFailures[] = {
    {"CreateFileW", "\\\\.\\E:", "Failed to open CD-ROM device \\\\.\\E: (error: 5)\r\n"},
    {"DeviceIoControl", std::to_string(IOCTL_STORAGE_MEDIA_REMOVAL), "Failed to unlock media removal (error: 5)\r\n"},
    {"DeviceIoControl", std::to_string(IOCTL_STORAGE_EJECT_MEDIA), "Failed to eject media (error: 5)\r\n"},
};

TEST(Finish, EjectFailuresLeaveTheDiscIn)
{
    for (const EjectFailure& c : kEjectFailures) {
        SCOPED_TRACE(c.logged);
        KitwrightMachine machine;
        machine.AddToolsDisc('E');
        // logPath is set before EjectSourceMedium is called directly, so its lines go to this log
        // file. It is cleared again after the call.
        strcpy(logPath, "C:\\Windows\\ql-tools.log");
        ASSERT_TRUE(winsim::FailureAdd(c.call, ERROR_ACCESS_DENIED, 1, c.argument.c_str()));

        EjectSourceMedium(TEXT("E:"));
        logPath[0] = '\0';
        EXPECT_EQ(machine.Log(), std::string(kStamp) + "Trying to eject CD-ROM E:\r\n" + kStamp + c.logged);
        EXPECT_TRUE(Effects("eject").empty());
        char label[64];
        // The medium is still readable, so a failed eject leaves the disc in the drive.
        EXPECT_TRUE(GetVolumeInformationA("E:\\", label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
    }
}

}  // namespace
