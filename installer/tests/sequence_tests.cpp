// The install sequence on simulated machines: Windows versions, certificates, drivers, copies, the result code.
#include "core/failure_injection.h"
#include "install_steps.h"
#include "kitwright_machine.h"
#include "tool_behaviour.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct WindowsCase {
    const char* version;
    int product_type;
    const char* line;  // the driver-folder line of the log
};

const WindowsCase kWindowsCases[] = {
    {"10.0.20348", 3, "Selected drivers version: 2k22\r\n"},
    {"10.0.17762", 3, "Selected drivers version: 2k16\r\n"},
    {"10.0.26100", 1, "Selected drivers version: w11\r\n"},
    {"10.0.20348", 1, "Selected drivers version: w10\r\n"},
    {"10.0.22000", 3, "Selected drivers version: 2k22\r\n"},
    {"6.3.9600", 3, "Selected drivers version: 2k12R2\r\n"},
    {"6.3.9600", 2, "Selected drivers version: 2k12R2\r\n"},
    {"6.4.9841", 1, "No appropriate drivers version found!\r\n"},
};

TEST(Sequence, WindowsVersionSelectsTheDriverFolder)
{
    for (const WindowsCase& c : kWindowsCases) {
        SCOPED_TRACE(std::string(c.version) + " product " + std::to_string(c.product_type));
        MachineSpec spec;
        spec.windows_version = c.version;
        spec.product_type = c.product_type;
        KitwrightMachine machine(spec);
        machine.AddToolsDisc('E');
        machine.WriteFile("E:\\ROOT1-a.cer", "cert");
        for (const char* folder : {"2k22", "2k16", "w11", "w10", "2k12R2"}) {
            machine.AddDriver('E', "viorng", "viorng", folder);
        }

        ProcessResult run = machine.Run("E:\\setup.exe");
        EXPECT_EQ(run.exit_code, 0);
        std::string log = machine.Log();
        EXPECT_NE(log.find(std::string(kStamp) + c.line), std::string::npos) << log;
        std::vector<std::string> runs = machine.ToolRuns();
        bool offered = std::any_of(runs.begin(), runs.end(),
                                   [](const std::string& r) { return r.rfind("padloader64.exe", 0) == 0; });
        bool listed = std::string(c.line).find("Selected") == 0;
        EXPECT_EQ(offered, listed);
        // Certificates are added whatever the driver folder.
        EXPECT_EQ(runs.front(), "certutil.exe -f -addstore ROOT \"E:\\ROOT1-a.cer\"");
    }
}

TEST(Sequence, DetectedVersionAndDriverRowsOnA32BitMachine)
{
    MachineSpec spec;
    spec.architecture = "x86";
    spec.windows_version = "6.1.7601";
    KitwrightMachine machine(spec);
    machine.AddToolsDisc('E');
    machine.AddDriver('E', "Balloon", "balloon", "w7", "x86");

    EXPECT_EQ(machine.Run("E:\\setup.exe").exit_code, 0);
    std::string log = machine.Log();
    EXPECT_NE(log.find("Detected OS version: 6.1.7601 product 1\r\n"), std::string::npos) << log;
    std::vector<std::string> expected = {
        "padloader32.exe \"PCI\\VEN_1AF4&DEV_1002\" \"E:\\Balloon\\w7\\x86\\balloon.inf\"",
        "padloader32.exe \"PCI\\VEN_1AF4&DEV_1045\" \"E:\\Balloon\\w7\\x86\\balloon.inf\"",
    };
    EXPECT_EQ(machine.ToolRuns("padloader"), expected);
}

TEST(Sequence, MissingDriverFolderLogsOneLinePerRow)
{
    KitwrightMachine machine;
    machine.AddToolsDisc('E');
    for (const char* package : {"NetKVM", "Balloon", "vioserial", "vioscsi", "viorng", "crashbell", "qxldod", "qxl",
                                "viosock"}) {
        std::string stem = package;
        std::transform(stem.begin(), stem.end(), stem.begin(), ::tolower);
        machine.AddDriver('E', package, stem == "vioserial" ? "vioser" : stem);
    }
    machine.AddDriver('E', "dumpnote64", "dumpnote");

    EXPECT_EQ(machine.Run("E:\\setup.exe").exit_code, 0);
    std::string log = machine.Log();
    EXPECT_EQ(Count(log, "Driver viostor is missing for the current OS (w10) - skipping.\r\n"), 2u) << log;
    EXPECT_EQ(Count(log, "is missing for the current OS"), 2u) << log;
    std::vector<std::string> runs = machine.ToolRuns();
    EXPECT_EQ(std::count_if(runs.begin(), runs.end(),
                            [](const std::string& r) { return r.rfind("padloader64.exe ", 0) == 0; }),
              16);
    EXPECT_NE(std::find(runs.begin(), runs.end(),
                        "padloader64.exe \"ACPI\\QEMU0002\" \"E:\\dumpnote64\\w10\\amd64\\dumpnote.inf\""),
              runs.end());
}

TEST(Sequence, DriverToolAskingForRebootGivesResultTwo)
{
    KitwrightMachine machine;
    machine.AddToolsDisc('E');
    machine.AddDriver('E', "viostor", "viostor");
    machine.AddDriver('E', "viorng", "viorng");
    ASSERT_TRUE(wintools::ToolBehaviourAdd("padloader64.exe", "DEV_1001", "", 2, 1));

    EXPECT_EQ(machine.Run("E:\\setup.exe").exit_code, 2);
    EXPECT_EQ(Count(machine.Log(), "Exit code 2\r\n"), 1u);
    EXPECT_TRUE(machine.Exists("C:\\Program Files\\Qemu-ga\\RebootRequired.lock"));

    // The same row in this process: the reboot-needed flag is set.
    ASSERT_TRUE(wintools::ToolBehaviourAdd("padloader64.exe", "DEV_1001", "", 2, 1));
    strcpy(logPath, "C:\\Windows\\ql-tools.log");
    InstallDrivers(TEXT("E:"), "w10", TRUE);
    logPath[0] = '\0';
    EXPECT_TRUE(IsRebootNeeded());
}

TEST(Sequence, CertificateFailureStaysTheResult)
{
    KitwrightMachine machine;
    machine.AddToolsDisc('E');
    machine.WriteFile("E:\\ROOT1-a.cer", "cert");
    machine.WriteFile("E:\\TP1-a.cer", "cert");
    ASSERT_TRUE(wintools::ToolBehaviourAdd("certutil.exe", "ROOT1-a", "failed\r\n", 5, 1));

    EXPECT_EQ(machine.Run("E:\\setup.exe").exit_code, 5);
    std::vector<std::string> expected = {
        "certutil.exe -f -addstore ROOT \"E:\\ROOT1-a.cer\"",
        "certutil.exe -f -addstore TrustedPublisher \"E:\\TP1-a.cer\"",
    };
    EXPECT_EQ(machine.ToolRuns("certutil.exe"), expected);
}

TEST(Sequence, CertificatesAreLookedForByNumberUntilOneIsMissing)
{
    KitwrightMachine machine;
    machine.AddToolsDisc('E');
    for (const char* name : {"ROOT1-a.cer", "ROOT1-b.cer", "ROOT2-a.cer", "ROOT4-a.cer", "TP2-a.cer", "TPX1-a.cer",
                             "TPX3-a.cer", "ROOT1-c.txt"}) {
        machine.WriteFile(std::string("E:\\") + name, "cert");
    }

    EXPECT_EQ(machine.Run("E:\\setup.exe").exit_code, 0);
    std::vector<std::string> runs = machine.ToolRuns("certutil.exe");
    ASSERT_EQ(runs.size(), 4u);
    std::sort(runs.begin(), runs.begin() + 2);  // the order of one directory search
    std::vector<std::string> expected = {
        "certutil.exe -f -addstore ROOT \"E:\\ROOT1-a.cer\"",
        "certutil.exe -f -addstore ROOT \"E:\\ROOT1-b.cer\"",
        "certutil.exe -f -addstore ROOT \"E:\\ROOT2-a.cer\"",
        "certutil.exe -f -addstore TrustedPublisher \"E:\\TPX1-a.cer\"",
    };
    EXPECT_EQ(runs, expected);
}

// A source folder of 249 characters: "VERSION" is read, but the patterns of ROOT and TPX certificates do not fit their
// 260 characters. Neither is searched cut short; each is logged and counts as a failing step.
TEST(Sequence, CertificatePatternTooLongIsLoggedAndFails)
{
    KitwrightMachine machine;
    std::string folder = "C:\\" + std::string(246, 'd');
    machine.PlaceProgram("kitwright", folder + "\\setup.exe");
    machine.WriteFile(folder + "\\VERSION", "1.2.3\r\n");

    EXPECT_EQ(machine.Run(folder + "\\setup.exe").exit_code, 1);
    std::string log = machine.Log();
    for (const char* set : {"ROOT1", "TPX1"}) {
        std::string line = std::string(kStamp) + "Failed to search for the certificates " + folder + "\\" + set +
                           "-*.cer (error: 206)\r\n";
        EXPECT_EQ(Count(log, line), 1u) << log;
    }
    EXPECT_EQ(Count(log, "certificates " + folder + "\\TP1-"), 0u) << log;
}

TEST(Sequence, FailedVersionCopyKeepsResultOne)
{
    KitwrightMachine machine;
    machine.AddToolsDisc('E');
    ASSERT_TRUE(winsim::FailureAdd("CopyFileA", ERROR_ACCESS_DENIED, 1, "E:\\VERSION"));

    EXPECT_EQ(machine.Run("E:\\setup.exe").exit_code, 1);
    std::string log = machine.Log();
    EXPECT_NE(log.find(std::string(kStamp) +
                       "Failed to copy the file E:\\VERSION to c:\\Program Files\\Qemu-ga\\VERSION. Error: 5\r\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(machine.Exists("C:\\Program Files\\Qemu-ga\\pipewell.exe"));
    EXPECT_FALSE(machine.Exists("C:\\Program Files\\Qemu-ga\\VERSION"));
}

struct CopyFailure {
    const char* call;
    const char* argument;
    const char* message;
    int exit_code;  // a failed attribute change alone is no failure of the step
    const char* installed_pipewell;
};

const CopyFailure kCopyFailures[] = {
    {"SetFileAttributesA", "c:\\Program Files\\Qemu-ga\\VERSION",
     "Failed to set attributes to VERSION file. Error: 5\r\n", 0, "disc"},
    {"SetFileAttributesA", "c:\\Program Files\\Qemu-ga\\pipewell.exe",
     "Failed to set attributes to pipewell.exe file. Error: 5\r\n", 0, "disc"},
    {"CopyFileA", "E:\\pipewell.exe",
     "Failed to copy the file E:\\pipewell.exe to c:\\Program Files\\Qemu-ga\\pipewell.exe. Error: 5\r\n", 1,
     "old"},
};

TEST(Sequence, CopiesOverInstalledFilesAndTheirFailures)
{
    for (const CopyFailure& c : kCopyFailures) {
        SCOPED_TRACE(std::string(c.call) + " " + c.argument);
        KitwrightMachine machine;
        machine.AddToolsDisc('E');
        machine.WriteFile("C:\\Program Files\\Qemu-ga\\VERSION", "0.9\n");
        machine.WriteFile("C:\\Program Files\\Qemu-ga\\pipewell.exe", "old");
        ASSERT_TRUE(winsim::FailureAdd(c.call, ERROR_ACCESS_DENIED, 1, c.argument));

        EXPECT_EQ(machine.Run("E:\\setup.exe").exit_code, c.exit_code);
        EXPECT_EQ(Count(machine.Log(), std::string(kStamp) + c.message), 1u) << machine.Log();
        // A failed step leaves the installed version as it was.
        EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\VERSION"), c.exit_code == 0 ? "1.2.3\r\n" : "0.9\n");
        std::string pipewell = machine.ReadFile("C:\\Program Files\\Qemu-ga\\pipewell.exe");
        EXPECT_EQ(pipewell, std::string(c.installed_pipewell) == "old" ? "old" : machine.ReadFile("E:\\pipewell.exe"));
    }
}

// Each path on a command line is one quoted argument; a text that cannot be quoted is refused.
TEST(Sequence, QuoteArgumentQuotesPathsAndRefusesQuotes)
{
    struct QuoteCase {
        const char* text;
        const char* quoted;  // null: refused
    } const cases[] = {
        {"C:\\Tools Disc\\viorng.inf", "\"C:\\Tools Disc\\viorng.inf\""},
        {"C:\\D\xe9p\xf4t \xc5\\viorng.inf", "\"C:\\D\xe9p\xf4t \xc5\\viorng.inf\""},
        {"{A}\" /i \"other.msi", nullptr},
        {"C:\\Tools Disc\\", nullptr},  // its backslash would escape the closing quote
    };
    for (const QuoteCase& c : cases) {
        SCOPED_TRACE(c.text);
        char quoted[64];
        EXPECT_EQ(QuoteArgument(quoted, sizeof quoted, c.text), c.quoted != nullptr);
        if (c.quoted != nullptr) {
            EXPECT_EQ(std::string(quoted), c.quoted);
        }
    }
}

// Installed from folders with a blank and with letters of the ANSI code page (1252), the driver tool, certutil and
// msiexec (programs that print the arguments they were given) each see every path as one argument.
TEST(Sequence, PathsOnCommandLinesArriveWhole)
{
    // The folder as created (UTF-8) and as the 8-bit log and command lines name it.
    const std::pair<std::string, std::string> folders[] = {
        {"C:\\Tools Disc", "C:\\Tools Disc"},
        {"C:\\D\u00e9p\u00f4t \u00c5", "C:\\D\xe9p\xf4t \xc5"},
    };
    for (const auto& [folder, ansi] : folders) {
        SCOPED_TRACE(ansi);
        KitwrightMachine machine;
        machine.PlaceProgram("kitwright", folder + "\\setup.exe");
        machine.WriteFile(folder + "\\VERSION", "3.1\r\n");
        machine.AddDiscContent(folder);
        machine.WriteFile(folder + "\\ROOT1-a b.cer", "cert");
        machine.WriteFile(folder + "\\viorng\\w10\\amd64\\viorng.inf", "[Version]\r\n");
        // Found in the installer's own folder before the system's.
        for (const char* tool : {"padloader64.exe", "certutil.exe", "msiexec.exe"}) {
            machine.PlaceProgram("print-arguments", folder + "\\" + tool);
        }

        EXPECT_EQ(machine.Run("\"" + folder + "\\setup.exe\"").exit_code, 0);
        std::string log = machine.Log();
        for (const std::string& line : {
                 "argument 1: PCI\\VEN_1AF4&DEV_1005\r\nargument 2: " + ansi + "\\viorng\\w10\\amd64\\viorng.inf\r\n",
                 "argument 4: " + ansi + "\\ROOT1-a b.cer\r\n",
                 "argument 2: " + ansi + "\\tsq_guesttools_x64.msi\r\nargument 3: /quiet\r\n",
                 "argument 2: " + ansi + "\\qemu-ga-x86_64.msi\r\n",
                 std::string("argument 7: C:\\Windows\\ql-qga-msiexec.log\r\n"),
             }) {
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        }
    }
}

// "VERSION" names the disc's version only after a run whose steps all succeeded (a restart asked for is no failure),
// so the same disc inserted again repairs a failed install.
struct VersionCase {
    const char* name;
    const char* installed;  // the installed VERSION before the run, or null
    const char* arguments;
    const char* tool;       // the tool that exits with `code` once
    const char* match;
    unsigned code;
    bool recorded;          // the run leaves the disc's VERSION installed
};

const VersionCase kVersionCases[] = {
    {"first install, a certificate fails", nullptr, "", "certutil.exe", "", 7, false},
    {"update, the disc monitor's install-run fails", "1.2.2\r\n", "", "Discwarden.exe", "install-run", 1, false},
    {"forced run of the installed version, the tools package fails", "1.2.3\r\n", " /force", "msiexec",
     "tsq_guesttools", 1603, false},
    {"update, the tools package asks for a restart", "1.2.2\r\n", "", "msiexec", "tsq_guesttools", 3010, true},
};

TEST(Sequence, FailedInstallIsRepairedByTheNextRun)
{
    for (const VersionCase& c : kVersionCases) {
        SCOPED_TRACE(c.name);
        KitwrightMachine machine;
        machine.AddToolsDisc('E');
        machine.WriteFile("E:\\ROOT1-a.cer", "cert");
        const char kInstalled[] = "C:\\Program Files\\Qemu-ga\\VERSION";
        if (c.installed != nullptr) {
            machine.WriteFile(kInstalled, c.installed);
        }
        ASSERT_TRUE(wintools::ToolBehaviourAdd(c.tool, c.match, "", c.code, 1));

        EXPECT_EQ(machine.RunForExitCode(std::string("E:\\setup.exe") + c.arguments), c.code);
        std::string log = machine.Log();
        const char kNotUpdated[] =
            "A step failed: the installed VERSION is not updated, so that the next run installs again.\r\n";
        EXPECT_EQ(Count(log, std::string(kStamp) + kNotUpdated), c.recorded ? 0u : 1u) << log;
        bool forced = std::string(c.arguments).find("/force") != std::string::npos;
        if (c.recorded) {
            EXPECT_EQ(machine.ReadFile(kInstalled), "1.2.3\r\n");
        } else if (c.installed != nullptr && !forced) {
            EXPECT_EQ(machine.ReadFile(kInstalled), c.installed);
        } else {
            EXPECT_FALSE(machine.Exists(kInstalled));  // it would end the next run as the same version
        }

        // The same disc again: a failed install runs again and succeeds; a recorded one ends at once.
        machine.InsertMedium('E');
        EXPECT_EQ(machine.RunForExitCode("E:\\setup.exe"), 0u);
        log = machine.Log();
        EXPECT_EQ(Count(log, "Ql Guest Tools installation started, version: 1.2.3."), c.recorded ? 1u : 2u) << log;
        EXPECT_EQ(Count(log, "This is the same version, exiting."), c.recorded ? 1u : 0u) << log;
        EXPECT_EQ(machine.ReadFile(kInstalled), "1.2.3\r\n");
    }
}

}  // namespace
