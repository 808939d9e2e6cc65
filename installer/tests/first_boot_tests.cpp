// With "/deferqga": the agent package and laterpurge copied, the first-boot batch written, the task scheduled.
#include "core/failure_injection.h"
#include "install_steps.h"
#include "kitwright_machine.h"
#include "tool_behaviour.h"

#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>

namespace {

const char kLogPath[] = "C:\\Windows\\ql-tools.log";
const char kInstalledBatch[] = "C:\\Program Files\\Qemu-ga\\ql-firstboot.bat";
const char kHeader[] =
    "set QGA_MSI_PATH=c:\\Program Files\\Qemu-ga\\qemu-ga-x86_64.msi\r\n"
    "set QGA_MSIEXEC_LOGFILE=C:\\Windows\\ql-qga-msiexec.log\r\n"
    "set QGA_EXE=c:\\Program Files\\Qemu-ga\\qemu-ga.exe\r\n"
    "set LATERPURGE_EXE=c:\\Program Files\\Qemu-ga\\laterpurge64.exe\r\n"
    "set REBOOT_REQUIRED_LOCK=c:\\Program Files\\Qemu-ga\\RebootRequired.lock\r\n"
    "set QL_TOOLS_LOGFILE=C:\\Windows\\ql-tools.log\r\n"
    "\r\n";
const char kPrepareFailed[] = "Failed to prepare the firstboot script c:\\Program Files\\Qemu-ga\\ql-firstboot.bat\r\n";
const std::vector<std::string> kTaskRuns = {
    "schtasks /create /tn \"ql-firstboot\" /tr \"\"\"\"c:\\Program Files\\Qemu-ga\\ql-firstboot.bat\"\"\"\" /sc "
    "onstart /ru system /f",
    "schtasks /change /tn \"ql-firstboot\" /sd 01/01/1970 /st 00:00",
};

TEST(FirstBoot, WholeRunWithDeferredAgent)
{
    KitwrightMachine machine;
    machine.AddToolsDisc('E');
    std::string long_line(3000, 'x');
    machine.WriteFile("E:\\ql-firstboot.bat", "@echo off\nrem " + long_line + "\r\n\r\nexit /b 0");

    EXPECT_EQ(machine.Run("E:\\setup.exe /deferqga").exit_code, 0);
    EXPECT_EQ(machine.ReadFile(kInstalledBatch), std::string(kHeader) + "@echo off\r\nrem " + long_line +
                                                     "\r\n\r\nexit /b 0");
    EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\qemu-ga-x86_64.msi"), "package qemu-ga-x86_64.msi");
    EXPECT_EQ(machine.ReadFile("C:\\Program Files\\Qemu-ga\\laterpurge64.exe"), machine.ReadFile("E:\\laterpurge64.exe"));
    EXPECT_EQ(machine.ToolRuns("schtasks"), kTaskRuns);
    // The agent is not installed now, and the Volume Shadow Copy commands do not run.
    EXPECT_TRUE(machine.ToolRuns("powershell").empty());
    EXPECT_EQ(machine.ToolRuns("msiexec"),
              std::vector<std::string>{"msiexec /i \"E:\\tsq_guesttools_x64.msi\" /quiet /qn /norestart"});
}

// Files copied from a CD keep its read-only attribute: a second "/deferqga" install from the disc still replaces
// the agent package and laterpurge.
TEST(FirstBoot, SecondDeferredInstallFromTheDiscReplacesItsReadOnlyCopies)
{
    KitwrightMachine machine;
    machine.AddToolsDisc('E');
    EXPECT_EQ(GetFileAttributesA("E:\\qemu-ga-x86_64.msi") & FILE_ATTRIBUTE_READONLY, DWORD{FILE_ATTRIBUTE_READONLY});

    EXPECT_EQ(machine.Run("E:\\setup.exe /deferqga").exit_code, 0);
    DWORD copied = GetFileAttributesA("C:\\Program Files\\Qemu-ga\\qemu-ga-x86_64.msi");
    EXPECT_EQ(copied & FILE_ATTRIBUTE_READONLY, DWORD{FILE_ATTRIBUTE_READONLY});
    machine.InsertMedium('E');
    EXPECT_EQ(machine.Run("E:\\setup.exe /deferqga /force").exit_code, 0) << machine.Log();
    EXPECT_EQ(Count(machine.Log(), "Failed to copy"), 0u) << machine.Log();
    EXPECT_EQ(Count(machine.Log(), "Failed to prepare"), 0u) << machine.Log();
    EXPECT_EQ(machine.ReadFile(kInstalledBatch).rfind(kHeader, 0), 0u);
}

struct FailureCase {
    const char* name;
    const char* missing;        // a disc file taken away, or null
    const char* refused;        // a file that cannot be opened, or null
    unsigned task_code;         // exit code of both schtasks commands
    std::vector<std::string> lines;  // logged besides the commands' own lines
    bool batch_written;
    const char* failing_call = "_fsopen";  // the call that fails for `refused`
    DWORD error = ERROR_ACCESS_DENIED;
};

const FailureCase kFailureCases[] = {
    {"agent package missing", "E:\\qemu-ga-x86_64.msi", nullptr, 0,
     {"Failed to copy file \"E:\\qemu-ga-x86_64.msi\" to \"c:\\Program Files\\Qemu-ga\\qemu-ga-x86_64.msi\". Error: 2\r\n",
      kPrepareFailed},
     false},
    {"disc batch missing", "E:\\ql-firstboot.bat", nullptr, 0,
     {"Failed to open file E:\\ql-firstboot.bat: No such file or directory\r\n", kPrepareFailed}, false},
    {"installed batch cannot be opened", nullptr, kInstalledBatch, 0,
     {"Failed to open file c:\\Program Files\\Qemu-ga\\ql-firstboot.bat: Permission denied\r\n", kPrepareFailed},
     false},
    {"both task commands fail", nullptr, nullptr, 1,
     {"Failed to schedule task: ql-firstboot\r\n", "Failed to modify task: ql-firstboot\r\n"}, true},
    // A full disk shows only when the close writes the buffered batch out.
    {"installed batch fails at its close", nullptr, kInstalledBatch, 0,
     {"Failed to flush and close file c:\\Program Files\\Qemu-ga\\ql-firstboot.bat: No space left on device\r\n",
      kPrepareFailed},
     true, "WriteFile", ERROR_DISK_FULL},
};

TEST(FirstBoot, FailuresReachTheResultAndTheTaskIsStillCreated)
{
    for (const FailureCase& c : kFailureCases) {
        SCOPED_TRACE(c.name);
        KitwrightMachine machine;
        machine.AddToolsDisc('E');
        if (c.missing != nullptr) {
            ASSERT_TRUE(std::filesystem::remove(machine.HostPath(c.missing)));
        }
        if (c.refused != nullptr) {
            ASSERT_TRUE(winsim::FailureAdd(c.failing_call, c.error, 0, c.refused));
        }
        if (c.task_code != 0) {
            ASSERT_TRUE(wintools::ToolBehaviourAdd("schtasks", "", "ERROR: Access is denied.\r\n", c.task_code, 0));
        }

        EXPECT_EQ(machine.Run("E:\\setup.exe /deferqga").exit_code, 1);
        std::string log = machine.Log();
        size_t from = 0;
        for (const std::string& line : c.lines) {
            size_t at = log.find(std::string(kStamp) + line, from);
            EXPECT_NE(at, std::string::npos) << line << log;
            from = at == std::string::npos ? from : at;
        }
        EXPECT_EQ(machine.ToolRuns("schtasks"), kTaskRuns);
        EXPECT_EQ(machine.Exists(kInstalledBatch), c.batch_written);
        bool laterpurge_copied = machine.Exists("C:\\Program Files\\Qemu-ga\\laterpurge64.exe");
        EXPECT_EQ(laterpurge_copied, std::string(c.name) != "agent package missing");
    }
}

}  // namespace
