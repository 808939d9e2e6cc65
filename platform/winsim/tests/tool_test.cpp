// The winsim command: create, run, dump and fail as people use them.
#include "run_process.h"
#include "temporary_folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

struct ToolResult {
    int status;
    std::string output;  // standard output, then standard error
};

ToolResult RunTool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), WINSIM_TOOL);
    ProcessResult run = RunProcess(arguments);
    return ToolResult{run.exit_code, run.out + run.err};
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string folder = TemporaryPattern("winsim-tool-");
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        temporary_ = folder;
        machine_ = temporary_ + "/machine";
    }

    void TearDown() override { std::filesystem::remove_all(temporary_); }

    std::string temporary_;
    std::string machine_;
};

TEST_F(ToolTest, CreateRunDumpAndFail)
{
    ToolResult created = RunTool({"create", machine_, "--version", "10.0.17763", "--arch", "x86"});
    ASSERT_EQ(created.status, 0) << created.output;
    EXPECT_TRUE(std::filesystem::is_directory(machine_ + "/drives/C/Windows/System32"));
    EXPECT_FALSE(std::filesystem::exists(machine_ + "/drives/C/Program Files (x86)"));
    std::filesystem::create_directories(machine_ + "/drives/C/Tools");
    std::filesystem::copy_file(WINSIM_TEST_CHILD, machine_ + "/drives/C/Tools/child.exe");

    ToolResult run = RunTool({"run", machine_, "--cwd", "C:\\Windows", "C:\\Tools\\child.exe", "cwd", "two words",
                              "args", "exit:7"});
    EXPECT_EQ(run.status, 7);
    EXPECT_EQ(run.output, "C:\\Windows\nC:\\Tools\\child.exe|cwd|two words|args|exit:7\n");
    ToolResult large = RunTool({"run", machine_, "C:\\Tools\\child.exe exit:4000000000"});
    EXPECT_EQ(large.status, 4000000000u & 0xFF);
    EXPECT_EQ(large.output, "winsim: exit code 4000000000 (0xEE6B2800)\n");

    EXPECT_EQ(RunTool({"fail", machine_, "CreateFileW", "5", "--times", "1", "--arg", "c:\\tools\\CHILD.EXE"}).status,
              0);
    ToolResult dump = RunTool({"dump", machine_});
    EXPECT_EQ(dump.status, 0);
    EXPECT_NE(dump.output.find("name=windows_version value=10.0.17763"), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find("call=CreateFileW error=5 remaining=1 argument=c:\\tools\\CHILD.EXE"),
              std::string::npos)
        << dump.output;
    EXPECT_EQ(RunTool({"run", machine_, "C:\\Tools\\child.exe open:C:\\Tools\\child.exe"}).status, 5);
    EXPECT_EQ(RunTool({"run", machine_, "C:\\Tools\\child.exe open:C:\\Tools\\child.exe"}).status, 0);
}

TEST_F(ToolTest, DriveMountAtAnExistingFolderAndLetterRemoval)
{
    ASSERT_EQ(RunTool({"create", machine_}).status, 0);
    ASSERT_EQ(RunTool({"drive", machine_, "add", "E", "cdrom", "--label", "disc"}).status, 0);
    std::filesystem::create_directories(machine_ + "/drives/C/mnt/disc");
    ToolResult mounted = RunTool({"drive", machine_, "mount", "E", "C:\\mnt\\disc"});
    EXPECT_EQ(mounted.status, 0) << mounted.output;
    ToolResult again = RunTool({"drive", machine_, "mount", "E", "c:\\MNT\\disc\\"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.output.find("is mounted already"), std::string::npos) << again.output;
    ToolResult missing = RunTool({"drive", machine_, "mount", "E", "C:\\none"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("no folder C:\\none"), std::string::npos) << missing.output;
    EXPECT_EQ(RunTool({"drive", machine_, "remove-letter", "E"}).status, 0);
    ToolResult dump = RunTool({"dump", machine_});
    EXPECT_NE(dump.output.find("E: mounted at C:\\mnt\\disc\\\n"), std::string::npos) << dump.output;
    EXPECT_NE(dump.output.find(", letter removed\n"), std::string::npos) << dump.output;
}

struct ToolErrorCase {
    std::vector<std::string> arguments;
    int status;
    const char* message;
};

TEST_F(ToolTest, BadUseIsExplained)
{
    ASSERT_EQ(RunTool({"create", machine_}).status, 0);
    const ToolErrorCase cases[] = {
        {{}, 2, "usage:"},
        {{"explode"}, 2, "winsim: unknown command explode"},
        {{"create", machine_}, 1, "a machine already exists"},
        {{"create", temporary_ + "/other", "--arch", "arm"}, 1, "bad architecture \"arm\""},
        {{"dump", temporary_ + "/none"}, 1, "no machine at"},
        {{"fail", machine_, "CreateFileW", "0"}, 2, "not a nonzero Win32 error code: 0"},
        {{"fail", machine_, "CreateFileW", "5", "--times", "x"}, 2, "not a positive count: x"},
        {{"run", machine_}, 2, "the program to run is missing"},
        {{"run", machine_, "C:\\missing.exe"}, 1, "cannot run C:\\missing.exe: ERROR_FILE_NOT_FOUND (2): The system "
                                                  "cannot find the file specified."},
    };
    for (const ToolErrorCase& row : cases) {
        SCOPED_TRACE(row.message);
        ToolResult result = RunTool(row.arguments);
        EXPECT_EQ(result.status, row.status);
        EXPECT_NE(result.output.find(row.message), std::string::npos) << result.output;
    }
}

// A program started outside a machine says so in one line, with how to run it, and ends with exit code 1 before its
// first call.
TEST_F(ToolTest, AProgramOutsideAMachineSaysHowToRunIt)
{
    const std::string how = "run it with \"winsim run <machine folder> <Windows path of the program> [arguments]\", or "
                            "set WINSIM_ROOT to the folder of a machine made by \"winsim create\"\n";
    for (const std::string& root : {std::string(), temporary_}) {
        ProcessResult run = RunProcess({WINSIM_TEST_CHILD, "exit:0"}, {}, {"WINSIM_ROOT=" + root});
        std::string why = root.empty() ? "WINSIM_ROOT is not set" : "WINSIM_ROOT=" + root + " holds no machine";
        EXPECT_EQ(run.exit_code, 1) << root;
        EXPECT_EQ(run.out, "") << root;
        EXPECT_EQ(run.err, "winsim_test_child: not inside a simulated Windows machine (" + why + "): " + how);
    }
}

}  // namespace
