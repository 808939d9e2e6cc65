// Program updates: the service stop and its wait, files in use moved aside, and which programs each Windows gets.
#include "core/failure_injection.h"
#include "install_steps.h"
#include "kitwright_machine.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <regex>

namespace {

const char kLogPath[] = "C:\\Windows\\ql-tools.log";

struct UpdateFixture : ::testing::Test {
    KitwrightMachine machine;
    void SetUp() override
    {
        strcpy(logPath, kLogPath);
        machine.UseVirtualClock();
    }
    void TearDown() override { logPath[0] = '\0'; }
};

struct StopCase {
    const char* name;
    const char* service_line;  // null: no such service
    bool start;
    const char* injected;      // an error of ControlService, or null
    const char* line;          // the last line logged
    int result;
    long long slept;           // virtual milliseconds the wait slept
};

const StopCase kStopCases[] = {
    {"never installed", nullptr, false, nullptr, "Service was not previously installed, continuing", 0, 0},
    {"installed, not running", "C:\\svc\\stop-test-service.exe stop-after=3", false, nullptr,
     "Service is not running, continuing", 0, 0},
    {"stopped at the third poll", "C:\\svc\\stop-test-service.exe stop-after=3", true, nullptr,
     "Service stopped successfully", 0, 3000},
    {"stays stop pending", "C:\\svc\\stop-test-service.exe stop-pending", true, nullptr,
     "Service did not respond to stop signal for 30 seconds, aborting", 1, 30000},
    {"unexpected state", "C:\\svc\\stop-test-service.exe unexpected-state", true, nullptr,
     "Unexpected service state reported (7), aborting", 1, 0},
    {"refused stop while start pending", "C:\\svc\\stop-test-service.exe refuse-stop", true, nullptr,
     "Failed to send the stop signal to the service (error: 1061)", 1, 0},
    {"stop answered not active", "C:\\svc\\stop-test-service.exe stop-pending", true, "1062",
     "Service stopped immediately", 0, 0},
    {"stop failing otherwise", "C:\\svc\\stop-test-service.exe stop-pending", true, "5",
     "Failed to send the stop signal to the service (error: 5)", 1, 0},
};

TEST_F(UpdateFixture, StopExistingServiceWaitsForTheStop)
{
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.name);
        KitwrightMachine case_machine;
        case_machine.UseVirtualClock();
        if (c.service_line != nullptr) {
            case_machine.AddService("tidewell", c.service_line, c.start);
        }
        if (c.injected != nullptr) {
            ASSERT_TRUE(winsim::FailureAdd("ControlService", static_cast<DWORD>(atoi(c.injected)), 1, nullptr));
        }

        EXPECT_EQ(StopExistingService("tidewell"), c.result);
        std::string log = case_machine.Log();
        std::string first = std::string(kStamp) + "Stopping the existing service tidewell\r\n";
        EXPECT_EQ(log.rfind(first, 0), 0u) << log;
        std::string last = std::string(kStamp) + c.line + "\r\n";
        ASSERT_GE(log.size(), last.size());
        EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
        EXPECT_EQ(Count(log, "\r\n"), 2u) << log;
        EXPECT_EQ(case_machine.VirtualMilliseconds(), c.slept);
    }
}

TEST_F(UpdateFixture, RunningTargetIsMovedAsideAndDeletedAtRestart)
{
    machine.PlaceProgram("stop-test-service", "C:\\Program Files\\Qemu-ga\\Pealwick.exe");
    HANDLE running = machine.StartProgram("\"C:\\Program Files\\Qemu-ga\\Pealwick.exe\" hold");
    machine.WriteFile("C:\\tmp\\Pealwick64.exe", "new program");

    EXPECT_EQ(CopyReplacingFile("C:\\tmp\\Pealwick64.exe", INSTALL_FOLDER "\\Pealwick.exe"), 0);
    EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\Pealwick.exe"), "new program");
    std::vector<std::string> pending = machine.PendingOperations();
    ASSERT_EQ(pending.size(), 1u);
    std::string aside = pending[0].substr(0, pending[0].find(" -> "));
    EXPECT_EQ(pending[0], aside + " -> (delete)");
    EXPECT_EQ(aside.rfind("C:\\Program Files\\Qemu-ga\\QLG", 0), 0u) << aside;
    EXPECT_EQ(aside.substr(aside.size() - 4), ".tmp");
    EXPECT_TRUE(machine.Exists(aside));

    std::string log = machine.Log();
    std::string expected = std::string(kStamp) + "Copying C:\\tmp\\Pealwick64.exe to " INSTALL_FOLDER "\\Pealwick.exe.\r\n" +
                           kStamp + "Failed to delete the file c" + aside.substr(1) + " (error: 5).\r\n" +
                           "Scheduling to delete at next reboot.\r\n" + kStamp + "Copied successfully.\r\n";
    EXPECT_EQ(log, expected);

    machine.EndProgram(running);
    machine.Reboot();
    EXPECT_FALSE(machine.Exists(aside));
    EXPECT_TRUE(machine.PendingOperations().empty());
    EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\Pealwick.exe"), "new program");
}

TEST_F(UpdateFixture, AsideNameFallsBackToDelWhenNoTemporaryNameCanBeMade)
{
    machine.PlaceProgram("stop-test-service", "C:\\Program Files\\Qemu-ga\\Discwarden.exe");
    machine.StartProgram("\"C:\\Program Files\\Qemu-ga\\Discwarden.exe\" hold");
    machine.WriteFile("C:\\tmp\\Discwarden64.exe", "new program");
    // No name at all: the new copy is made as "<target>.new", the old program goes aside as "<target>.del".
    ASSERT_TRUE(winsim::FailureAdd("GetTempFileNameA", ERROR_ACCESS_DENIED, 0, nullptr));

    EXPECT_EQ(CopyReplacingFile("C:\\tmp\\Discwarden64.exe", INSTALL_FOLDER "\\Discwarden.exe"), 0);
    EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\Discwarden.exe"), "new program");
    EXPECT_FALSE(machine.Exists("C:\\Program Files\\Qemu-ga\\Discwarden.exe.new"));
    std::vector<std::string> expected = {"C:\\Program Files\\Qemu-ga\\Discwarden.exe.del -> (delete)"};
    EXPECT_EQ(machine.PendingOperations(), expected);
}

// What the install folder holds beside the program: "aside" for a moved-aside program (QLG...tmp or Pealwick.exe.del),
// "new" for a new copy (QLN...tmp or Pealwick.exe.new), sorted and joined by blanks.
std::string LeftBeside(const KitwrightMachine& machine)
{
    std::vector<std::string> kinds;
    for (const auto& entry : std::filesystem::directory_iterator(machine.HostPath(INSTALL_FOLDER))) {
        std::string name = entry.path().filename().string();
        if (name.rfind("QLG", 0) == 0 || name == "Pealwick.exe.del") {
            kinds.push_back("aside");
        } else if (name.rfind("QLN", 0) == 0 || name == "Pealwick.exe.new") {
            kinds.push_back("new");
        }
    }
    std::sort(kinds.begin(), kinds.end());
    std::string text;
    for (const std::string& kind : kinds) {
        text += (text.empty() ? "" : " ") + kind;
    }
    return text;
}

// A log line as a pattern: "<aside>" and "<new>" stand for the moved-aside file and the new copy, whatever their names.
std::regex LinePattern(const std::string& line)
{
    const std::pair<std::string, std::string> names[] = {
        {"<aside>", R"(c:\\Program Files\\Qemu-ga\\(QLG[0-9A-F]+\.tmp|Pealwick\.exe\.del))"},
        {"<new>", R"(c:\\Program Files\\Qemu-ga\\(QLN[0-9A-F]+\.tmp|Pealwick\.exe\.new))"},
    };
    std::string pattern;
    for (size_t at = 0; at < line.size();) {
        bool replaced = false;
        for (const auto& [mark, name] : names) {
            if (line.compare(at, mark.size(), mark) == 0) {
                pattern += name;
                at += mark.size();
                replaced = true;
            }
        }
        if (!replaced) {
            char c = line[at++];
            pattern += std::string(strchr(R"(\^$.|?*+()[]{})", c) != nullptr ? "\\" : "") + c;
        }
    }
    return std::regex(pattern);
}

// A rename of the replacement refused: the installed program is never lost, and a failure is never success.
struct RenameCase {
    const char* name;
    bool temporary_names;  // GetTempFileName makes the names; otherwise the target's own with ".new" and ".del"
    const char* argument;  // MoveFileExA fails for this path (null: any)
    unsigned after;        // once this many checks of a matching path have passed
    unsigned times;
    int result;
    const char* installed;  // what Pealwick.exe holds afterwards: "old", "new" or null (no file)
    const char* beside;     // what is left beside it (LeftBeside)
    const char* logged;     // a line of the log (LinePattern)
};

const RenameCase kRenameCases[] = {
    {"moving the installed program aside refused", true, INSTALL_FOLDER "\\Pealwick.exe", 0, 1, 1, "old", "",
     "Failed to rename the file " INSTALL_FOLDER "\\Pealwick.exe into <aside>. Error: 5"},
    {"final rename refused: the program is moved back", true, INSTALL_FOLDER "\\Pealwick.exe", 1, 1, 1, "old", "",
     "Failed to rename the file <new> into " INSTALL_FOLDER "\\Pealwick.exe. Error: 5"},
    {"final rename and the move back refused: both kept", true, INSTALL_FOLDER "\\Pealwick.exe", 1, 2, 1, nullptr,
     "aside new", "Failed to rename the file <aside> into " INSTALL_FOLDER "\\Pealwick.exe. Error: 5"},
    {"mark for deletion refused: the old program stays beside the new one", false,
     INSTALL_FOLDER "\\Pealwick.exe.del", 1, 1, 0, "new", "aside",
     "Scheduling to delete file <aside> failed (error: 5)."},
};

TEST(Updates, RefusedRenamesNeverLoseTheInstalledProgram)
{
    for (const RenameCase& c : kRenameCases) {
        SCOPED_TRACE(c.name);
        KitwrightMachine machine;
        strcpy(logPath, kLogPath);
        machine.PlaceProgram("stop-test-service", INSTALL_FOLDER "\\Pealwick.exe");
        std::string old_program = machine.ReadFile(INSTALL_FOLDER "\\Pealwick.exe");
        HANDLE running = machine.StartProgram("\"" INSTALL_FOLDER "\\Pealwick.exe\" hold");
        machine.WriteFile("C:\\tmp\\Pealwick64.exe", "new program");
        if (!c.temporary_names) {
            ASSERT_TRUE(winsim::FailureAdd("GetTempFileNameA", ERROR_ACCESS_DENIED, 0, nullptr));
        }
        ASSERT_TRUE(winsim::FailureAdd("MoveFileExA", ERROR_ACCESS_DENIED, c.times, c.argument, c.after));

        EXPECT_EQ(CopyReplacingFile("C:\\tmp\\Pealwick64.exe", INSTALL_FOLDER "\\Pealwick.exe"), c.result);
        logPath[0] = '\0';
        machine.EndProgram(running);
        if (c.installed == nullptr) {
            EXPECT_FALSE(machine.Exists(INSTALL_FOLDER "\\Pealwick.exe"));
        } else {
            EXPECT_EQ(machine.ReadFile(INSTALL_FOLDER "\\Pealwick.exe"),
                      strcmp(c.installed, "new") == 0 ? "new program" : old_program);
        }
        EXPECT_EQ(LeftBeside(machine), c.beside);
        EXPECT_TRUE(machine.PendingOperations().empty());
        std::string log = machine.Log();
        std::regex line = LinePattern(std::string(kStamp) + c.logged + "\r\n");
        EXPECT_TRUE(std::regex_search(log, line)) << log;
        EXPECT_EQ(Count(log, "Copied successfully."), c.result == 0 ? 1u : 0u) << log;
        EXPECT_EQ(Count(log, "Failed to copy"), 0u) << log;
    }
}

// Injected failures of a whole run: a working program stays in place, the failure is the run's result, and the same
// disc inserted again installs the new version.
struct WholeRunCase {
    const char* name;
    const char* call;      // fails once for `argument`, after `after` matching checks
    const char* argument;
    unsigned after;
    bool temporary_names;  // as in RenameCase
    const char* program;   // the installed program that must keep working, and its file on the disc
    const char* disc_file;
    DWORD exit_code;       // of the first run
};

const WholeRunCase kWholeRunCases[] = {
    {"final rename of Pealwick refused", "MoveFileExA", INSTALL_FOLDER "\\Pealwick.exe", 1, true, "Pealwick.exe",
     "E:\\Pealwick64.exe", 1},
    {"final rename of Discwarden refused", "MoveFileExA", INSTALL_FOLDER "\\Discwarden.exe", 1, true,
     "Discwarden.exe", "E:\\Discwarden64.exe", 1},
    {"mark for deletion of the running Pealwick refused", "MoveFileExA", INSTALL_FOLDER "\\Pealwick.exe.del", 1,
     false, "Pealwick.exe", "E:\\Pealwick64.exe", 0},
    {"own copy refused", "CopyFileA", "E:\\setup.exe", 0, true, "kitwright.exe", "E:\\setup.exe", 1},
};

TEST(Updates, InjectedFailuresKeepAWorkingProgramAndTheNextRunInstalls)
{
    for (const WholeRunCase& c : kWholeRunCases) {
        SCOPED_TRACE(c.name);
        KitwrightMachine machine;
        machine.AddToolsDisc('E');
        machine.WriteFile(INSTALL_FOLDER "\\VERSION", "1.2.2\r\n");
        machine.PlaceProgram("stop-test-service", INSTALL_FOLDER "\\Pealwick.exe");
        HANDLE prompt = machine.StartProgram("\"" INSTALL_FOLDER "\\Pealwick.exe\" hold");
        machine.PlaceTool(INSTALL_FOLDER "\\Discwarden.exe");
        machine.WriteFile(INSTALL_FOLDER "\\kitwright.exe", "the earlier installer");
        std::string program = std::string(INSTALL_FOLDER "\\") + c.program;
        std::string earlier = machine.ReadFile(program);
        if (!c.temporary_names) {
            ASSERT_TRUE(winsim::FailureAdd("GetTempFileNameA", ERROR_ACCESS_DENIED, 0, nullptr));
        }
        ASSERT_TRUE(winsim::FailureAdd(c.call, ERROR_ACCESS_DENIED, 1, c.argument, c.after));

        EXPECT_EQ(machine.RunForExitCode("E:\\setup.exe"), c.exit_code);
        machine.EndProgram(prompt);
        bool failed = c.exit_code != 0;
        EXPECT_EQ(machine.ReadFile(program), failed ? earlier : machine.ReadFile(c.disc_file));
        EXPECT_EQ(machine.ReadFile(INSTALL_FOLDER "\\VERSION"), failed ? "1.2.2\r\n" : "1.2.3\r\n");
        // The disc monitor that stayed is registered again: its install-run ran and succeeded.
        EXPECT_EQ(machine.ToolRuns("Discwarden.exe"), std::vector<std::string>{"Discwarden.exe install-run"});

        machine.InsertMedium('E');
        EXPECT_EQ(machine.RunForExitCode("E:\\setup.exe"), 0u);
        EXPECT_EQ(machine.ReadFile(program), machine.ReadFile(c.disc_file));
        EXPECT_EQ(machine.ReadFile(INSTALL_FOLDER "\\VERSION"), "1.2.3\r\n");
        EXPECT_EQ(Count(machine.Log(), "This is the same version, exiting."), failed ? 0u : 1u);
    }
}

TEST_F(UpdateFixture, ReadOnlyTargetIsReplaced)
{
    machine.WriteFile("C:\\Program Files\\Qemu-ga\\Pealwick.exe", "old program");
    ASSERT_TRUE(SetFileAttributesA(INSTALL_FOLDER "\\Pealwick.exe", FILE_ATTRIBUTE_READONLY));
    machine.WriteFile("C:\\tmp\\Pealwick64.exe", "new program");

    EXPECT_EQ(CopyReplacingFile("C:\\tmp\\Pealwick64.exe", INSTALL_FOLDER "\\Pealwick.exe"), 0);
    EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\Pealwick.exe"), "new program");
    EXPECT_EQ(Count(machine.Log(), "Failed"), 0u) << machine.Log();
    EXPECT_TRUE(machine.PendingOperations().empty());
}

struct FailedCopyCase {
    const char* name;
    bool source_missing;
    DWORD refused;      // CopyFileA fails with this error for the source, or 0
    bool running;       // the installed program is running
    DWORD error;        // the error logged
};

const FailedCopyCase kFailedCopyCases[] = {
    {"source missing", true, 0, false, ERROR_FILE_NOT_FOUND},
    {"source unreadable", false, ERROR_READ_FAULT, false, ERROR_READ_FAULT},
    {"source unreadable, program running", false, ERROR_READ_FAULT, true, ERROR_READ_FAULT},
};

// A copy that fails leaves the installed program as it was: nothing deleted or moved aside, no file left behind.
TEST_F(UpdateFixture, FailedCopyKeepsTheInstalledProgram)
{
    for (const FailedCopyCase& c : kFailedCopyCases) {
        SCOPED_TRACE(c.name);
        KitwrightMachine case_machine;
        case_machine.PlaceProgram("stop-test-service", "C:\\Program Files\\Qemu-ga\\Pealwick.exe");
        std::string old_program = case_machine.ReadFile("C:\\Program Files\\Qemu-ga\\Pealwick.exe");
        HANDLE running = c.running ? case_machine.StartProgram("\"C:\\Program Files\\Qemu-ga\\Pealwick.exe\" hold")
                                   : nullptr;
        if (!c.source_missing) {
            case_machine.WriteFile("C:\\tmp\\Pealwick64.exe", "new program");
        }
        if (c.refused != 0) {
            ASSERT_TRUE(winsim::FailureAdd("CopyFileA", c.refused, 0, "C:\\tmp\\Pealwick64.exe"));
        }

        EXPECT_EQ(CopyReplacingFile("C:\\tmp\\Pealwick64.exe", INSTALL_FOLDER "\\Pealwick.exe"), 1);
        EXPECT_EQ(case_machine.ReadFile("C:\\Program Files\\Qemu-ga\\Pealwick.exe"), old_program);
        EXPECT_TRUE(case_machine.PendingOperations().empty());
        std::string expected = std::string(kStamp) + "Copying C:\\tmp\\Pealwick64.exe to " INSTALL_FOLDER
                               "\\Pealwick.exe.\r\n" + kStamp + "Failed to copy the file C:\\tmp\\Pealwick64.exe to "
                               INSTALL_FOLDER "\\Pealwick.exe. Error: " + std::to_string(c.error) + "\r\n";
        EXPECT_EQ(case_machine.Log(), expected);
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(INSTALL_FOLDER "\\QL*", &found);
        EXPECT_EQ(search, INVALID_HANDLE_VALUE) << found.cFileName;
        if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
        }
        if (running != nullptr) {
            case_machine.EndProgram(running);
        }
    }
}

// A disc without the disc monitor's build: the installed one stays and is registered again, and the next run
// without "/force" (VERSION was copied) has a working program.
TEST(Updates, MissingDiscProgramKeepsTheInstalledOne)
{
    KitwrightMachine machine;
    machine.AddToolsDisc('E');
    machine.PlaceTool("C:\\Program Files\\Qemu-ga\\Discwarden.exe");
    std::string old_program = machine.ReadFile("C:\\Program Files\\Qemu-ga\\Discwarden.exe");
    std::filesystem::remove(machine.HostPath("E:\\Discwarden64.exe"));

    EXPECT_EQ(machine.RunForExitCode("E:\\setup.exe"), 1u);
    EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\Discwarden.exe"), old_program);
    EXPECT_EQ(machine.ToolRuns("Discwarden.exe"), std::vector<std::string>{"Discwarden.exe install-run"});
    std::string log = machine.Log();
    EXPECT_NE(log.find("Running \"" INSTALL_FOLDER "\\Discwarden.exe\" install-run\r\n" + std::string(kStamp) +
                       "Exit code 0\r\n"),
              std::string::npos)
        << log;
}

// A restart ends the service that would not stop; the service is stopped afterwards and can be stopped "again".
TEST_F(UpdateFixture, RestartEndsAServiceThatWouldNotStop)
{
    machine.AddService("tidewell", "C:\\svc\\stop-test-service.exe stop-pending", true);
    EXPECT_EQ(StopExistingService("tidewell"), 1);
    machine.Reboot();
    EXPECT_EQ(StopExistingService("tidewell"), 0);
    std::string last = std::string(kStamp) + "Service is not running, continuing\r\n";
    std::string log = machine.Log();
    EXPECT_EQ(log.substr(log.size() - last.size()), last) << log;
}

struct WindowsCase {
    const char* architecture;
    const char* version;
    bool command_service;
};

const WindowsCase kWindowsCases[] = {
    {"amd64", "10.0.19045", true},
    {"amd64", "6.3.9600", true},
    {"amd64", "6.1.7601", false},
    {"x86", "10.0.19045", false},
};

TEST(Updates, CommandServiceOnlyOn64BitWindows81AndLater)
{
    for (const WindowsCase& c : kWindowsCases) {
        SCOPED_TRACE(std::string(c.architecture) + " " + c.version);
        MachineSpec spec;
        spec.architecture = c.architecture;
        spec.windows_version = c.version;
        KitwrightMachine machine(spec);
        machine.AddToolsDisc('E');
        machine.WriteFile("C:\\Program Files\\Qemu-ga\\tidewell.exe", "old");

        EXPECT_EQ(machine.Run("E:\\setup.exe").exit_code, 0);
        std::string log = machine.Log();
        std::string bits = std::string(c.architecture) == "amd64" ? "64" : "32";
        std::vector<std::string> expected = {"Discwarden.exe install-run"};
        if (c.command_service) {
            expected.push_back("tidewell.exe install-run");
        }
        EXPECT_EQ(machine.ToolRuns("Discwarden.exe"), std::vector<std::string>(expected.begin(), expected.begin() + 1));
        EXPECT_EQ(machine.ToolRuns("tidewell.exe").size(), c.command_service ? 1u : 0u);
        EXPECT_EQ(log.find("Updating the Tidewell service\r\n") != std::string::npos, c.command_service) << log;
        EXPECT_EQ(log.find("Stopping the existing service tidewell") != std::string::npos, c.command_service);
        EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\tidewell.exe") == "old", !c.command_service);
        EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\Pealwick.exe"),
                  machine.ReadFile("E:\\Pealwick" + bits + ".exe"));
        EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\Discwarden.exe"),
                  machine.ReadFile("E:\\Discwarden" + bits + ".exe"));
    }
}

// A disc monitor that stays stop pending and keeps its program running: the wait gives up, the program is still
// replaced through a moved-aside file and registered again.
TEST(Updates, ServiceThatDoesNotStopIsStillReplacedAndRegistered)
{
    KitwrightMachine machine;
    machine.UseVirtualClock();
    machine.AddToolsDisc('E');
    machine.PlaceProgram("stop-test-service", "C:\\Program Files\\Qemu-ga\\Discwarden.exe");
    machine.AddService("Discwarden", "\"C:\\Program Files\\Qemu-ga\\Discwarden.exe\" stop-pending", true);

    ProcessResult run = machine.Run("E:\\setup.exe");
    EXPECT_EQ(run.exit_code, 1) << run.out;
    std::vector<std::string> pending = machine.PendingOperations();
    ASSERT_EQ(pending.size(), 1u);
    std::string aside = pending[0].substr(0, pending[0].find(" -> "));
    std::string log = machine.Log();
    std::string expected = std::string(kStamp) + "Updating the Discwarden service\r\n" + kStamp +
                           "Stopping the existing service Discwarden\r\n" + kStamp +
                           "Service did not respond to stop signal for 30 seconds, aborting\r\n" + kStamp +
                           "Copying E:\\Discwarden64.exe to " INSTALL_FOLDER "\\Discwarden.exe.\r\n" + kStamp +
                           "Failed to delete the file c" + aside.substr(1) + " (error: 5).\r\n" +
                           "Scheduling to delete at next reboot.\r\n" + kStamp + "Copied successfully.\r\n" + kStamp +
                           "Running \"" INSTALL_FOLDER "\\Discwarden.exe\" install-run\r\n";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_EQ(machine.ToolRuns("Discwarden.exe"), std::vector<std::string>{"Discwarden.exe install-run"});
    EXPECT_EQ(machine.VirtualMilliseconds(), 30000);
}

}  // namespace
