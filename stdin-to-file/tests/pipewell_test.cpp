// Runs the pipewell program as its callers do: input on standard input, the file named on the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "run_process.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes that differ at every offset, so a lost, doubled or shifted block shows.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    return bytes;
}

class PipewellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("pipewell-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

struct CopyCase {
    const char* name;
    std::string input;
    bool existing_file;   // the target holds older, longer content before the run
};

TEST_F(PipewellTest, CopiesStandardInputUnchanged)
{
    const CopyCase cases[] = {
        {"empty input creates an empty file", "", false},
        {"empty input truncates an existing file", "", true},
        {"line ends, Ctrl-Z and NUL bytes", std::string("a\r\nb\rc\nd\x1a" "e\0f\r\r\n\x1a", 16), true},
        {"exactly one buffer", Pattern(1 << 20), false},
        {"several buffers with a short tail", Pattern(5 * (1 << 20) + 12345), true},
    };
    for (const CopyCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path target = dir_ / "out.bin";
        fs::remove(target);
        if (c.existing_file) {
            WriteFile(target, std::string(3 * (1 << 20), 'x'));
        }
        ProcessResult r = RunProcess({PIPEWELL_PATH, target.string()}, {c.input, ""});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(fs::exists(target));
        EXPECT_EQ(fs::file_size(target), c.input.size());
        EXPECT_TRUE(ReadFile(target) == c.input);
    }
}

TEST_F(PipewellTest, IgnoresArgumentsAfterTheFirst)
{
    fs::path target = dir_ / "first.bin";
    ProcessResult r = RunProcess({PIPEWELL_PATH, target.string(), (dir_ / "second.bin").string(), "-x"},
                                 {"payload", ""});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(ReadFile(target), "payload");
    EXPECT_FALSE(fs::exists(dir_ / "second.bin"));
}

struct FailureCase {
    const char* name;
    std::vector<std::string> extra_args;  // after the program's path; "{dir}" is the test folder
    ProcessInput input;
    int exit_code;
    std::string out;
    std::string err;  // "{arg}" stands for the first argument
};

TEST_F(PipewellTest, ReportsFailuresWithTheirExitCodes)
{
    const std::string missing = (dir_ / "no-such-folder" / "out.bin").string();
    const FailureCase cases[] = {
        {"no argument", {}, {"ignored", ""}, 1, "Usage: pipewell <fname>\n", ""},
        {"folder missing", {missing}, {"data", ""}, 3, "", "Failed to open {arg}\n"},
        {"full device, input smaller than the stream buffer", {"/dev/full"}, {"a few bytes", ""}, 3, "",
         "Failed to write\n"},
        {"full device, several buffers", {"/dev/full"}, {Pattern(3 * (1 << 20)), ""}, 3, "", "Failed to write\n"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv{PIPEWELL_PATH};
        argv.insert(argv.end(), c.extra_args.begin(), c.extra_args.end());
        ProcessResult r = RunProcess(argv, c.input);
        std::string err = c.err;
        if (auto at = err.find("{arg}"); at != std::string::npos) {
            err.replace(at, 5, c.extra_args.at(0));
        }
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, err);
    }
    EXPECT_FALSE(fs::exists(dir_ / "no-such-folder"));
}

TEST_F(PipewellTest, ReadFailureLeavesTheTruncatedFile)
{
    // Reading a directory fails on the first read, after the output file has been opened.
    fs::path target = dir_ / "existing.bin";
    WriteFile(target, "older content");
    ProcessResult r = RunProcess({PIPEWELL_PATH, target.string()}, {"", dir_.string()});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Failed to read form stdin\n");
    EXPECT_EQ(fs::file_size(target), 0u);
}

}  // namespace
