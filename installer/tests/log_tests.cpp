// The install log and the command runner: exact log bytes, cut messages, failed starts, a locked log.
#include "core/failure_injection.h"
#include "kitwright.h"
#include "kitwright_machine.h"
#include "tool_behaviour.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

const char kLogPath[] = "C:\\Windows\\ql-tools.log";

// A machine whose install log is set, as the entry sets it.
struct LogFixture : ::testing::Test {
    KitwrightMachine machine;
    void SetUp() override { strcpy(logPath, kLogPath); }
    void TearDown() override { logPath[0] = '\0'; }
};

TEST_F(LogFixture, MessageBeforeThePathIsSetReachesTheConsoleOnly)
{
    machine.AddToolsDisc('E');
    ASSERT_TRUE(winsim::FailureAdd("GetSystemWindowsDirectoryA", ERROR_ACCESS_DENIED, 1, nullptr));
    ProcessResult run = machine.Run("E:\\setup.exe");
    EXPECT_EQ(run.exit_code, 0);
    const char message[] = "Failed to obtain Windows directory path (error 5).\n";
    EXPECT_EQ(run.out.rfind(message, 0), 0u) << run.out;
    // The log then lies in the root folder of drive C.
    std::string log = machine.ReadFile("C:\\ql-tools.log");
    EXPECT_EQ(log.find("Failed to obtain"), std::string::npos);
    EXPECT_NE(log.find("installation started"), std::string::npos) << log;
}

TEST_F(LogFixture, LongMessageIsCutTo2047Characters)
{
    LogMessage("%s\n", std::string(3000, 'a').c_str());
    LogMessage("next\n");
    EXPECT_EQ(machine.Log(), std::string(kStamp) + std::string(2047, 'a') + kStamp + "next\r\n");
}

TEST_F(LogFixture, CommandOutputLandsUnstampedBetweenItsLines)
{
    machine.PlaceTool("C:\\Windows\\System32\\lines.exe");
    ASSERT_TRUE(wintools::ToolBehaviourAdd("lines.exe", "", "one\r\ntwo\r\n", 5, 0));
    char command[] = "lines.exe -x";
    EXPECT_EQ(RunLogged(command), 5);
    EXPECT_EQ(machine.Log(), std::string(kStamp) + "Running lines.exe -x\r\none\r\ntwo\r\n" + kStamp +
                                 "Exit code 5\r\n\r\n");
}

TEST_F(LogFixture, MissingProgramGivesOneAndTheWindowsError)
{
    char command[] = "nothere.exe /q";
    EXPECT_EQ(RunLogged(command), 1);
    EXPECT_EQ(machine.Log(), std::string(kStamp) + "Running nothere.exe /q\r\n" + kStamp +
                                 "Failed to create process. Error: 2\r\n");
}

TEST_F(LogFixture, LockedLogStartsNoCommand)
{
    machine.PlaceTool("C:\\Windows\\System32\\lines.exe");
    ASSERT_TRUE(winsim::FailureAdd("CreateFileA", ERROR_SHARING_VIOLATION, 0, kLogPath));
    char command[] = "lines.exe";
    EXPECT_EQ(RunLogged(command), 1);
    EXPECT_TRUE(machine.ToolRuns().empty());
    EXPECT_EQ(machine.Log(), std::string(kStamp) + "Running lines.exe\r\n" + kStamp +
                                 "Failed to open log file. Error: 32\r\n");
}

}  // namespace
