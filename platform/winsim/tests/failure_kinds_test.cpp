// Failure rules of each kind answer only the check of their kind, from the API and from `winsim fail`; and a check
// on a machine without rules does not reach the store.
#include "core/diagnostics.h"
#include "core/failure_injection.h"
#include "machine_fixture.h"
#include "run_process.h"
#include "temporary_folder.h"

#include <fcntl.h>

namespace {

constexpr DWORD kUuidLocalOnly = 1824;  // RPC_S_UUID_LOCAL_ONLY: UuidCreate made an identifier unique to this machine

struct Answers {
    DWORD error;       // FailureInjected's last error, 0: it did not fire
    NTSTATUS status;   // FailureInjectedStatus's, 0: it did not fire
    DWORD warning;     // FailureInjectedWarning's, 0: it did not fire
};

Answers Check(const char* call)
{
    Answers answers{};
    SetLastError(0);
    answers.error = winsim::FailureInjected(call) ? GetLastError() : 0;
    if (!winsim::FailureInjectedStatus(call, std::string(), &answers.status)) {
        answers.status = 0;
    }
    if (!winsim::FailureInjectedWarning(call, std::string(), &answers.warning)) {
        answers.warning = 0;
    }
    return answers;
}

struct KindCase {
    const char* name;
    winsim::FailureKind kind;
    std::vector<std::string> tool_arguments;  // after the call
    DWORD code;
    Answers answers;
};

const KindCase kKindCases[] = {
    {"error", winsim::FailureKind::kError, {"5"}, ERROR_ACCESS_DENIED, {ERROR_ACCESS_DENIED, 0, 0}},
    {"status", winsim::FailureKind::kStatus, {"--status", "0xC0000022"}, 0xC0000022,
     {0, static_cast<NTSTATUS>(0xC0000022), 0}},
    {"warning", winsim::FailureKind::kWarning, {"--warning", "1824"}, kUuidLocalOnly,
     {0, 0, kUuidLocalOnly}},
};

class FailureKindTest : public MachineTest {};

TEST_F(FailureKindTest, EachKindAnswersOnlyItsOwnCheckFromTheApiAndTheTool)
{
    for (const KindCase& c : kKindCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(winsim::FailureAddRule("UuidCreate", c.kind, c.code, 1, nullptr));
        std::vector<std::string> tool = {WINSIM_TOOL, "fail", root_, "NtOpenKey"};
        tool.insert(tool.end(), c.tool_arguments.begin(), c.tool_arguments.end());
        tool.insert(tool.end(), {"--times", "1"});
        ProcessResult added = RunProcess(tool);
        ASSERT_EQ(added.exit_code, 0) << added.err;
        for (const char* call : {"UuidCreate", "NtOpenKey"}) {
            Answers answers = Check(call);
            EXPECT_EQ(answers.error, c.answers.error) << call;
            EXPECT_EQ(answers.status, c.answers.status) << call;
            EXPECT_EQ(answers.warning, c.answers.warning) << call;
            Answers again = Check(call);  // used up
            EXPECT_EQ(again.error + static_cast<DWORD>(again.status) + again.warning, 0u) << call;
        }
    }
    ProcessResult zero = RunProcess({WINSIM_TOOL, "fail", root_, "NtOpenKey", "--status", "0"});
    EXPECT_EQ(zero.exit_code, 2);
    EXPECT_NE(zero.err.find("not a nonzero NTSTATUS: 0"), std::string::npos) << zero.err;
}

// A folder that names itself a machine but whose store is not a database: any use of the store fails.
class BrokenStoreTest : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        broken_ = root_ + "/broken";
        std::filesystem::create_directories(broken_ + "/run");
        std::ofstream(broken_ + "/machine.db") << "not a database";
        setenv("WINSIM_ROOT", broken_.c_str(), 1);
    }

    std::string Log() const
    {
        std::ifstream file(broken_ + "/" + winsim::kDiagnosticLogName);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    // What the standard error stream received while `work` ran.
    template <typename Work>
    static std::string StandardError(Work work)
    {
        fflush(stderr);
        std::string path = TemporaryPattern("winsim-stderr-");
        int capture = mkstemp(path.data());
        int saved = dup(STDERR_FILENO);
        dup2(capture, STDERR_FILENO);
        work();
        fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        close(capture);
        std::ifstream file(path);
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        unlink(path.c_str());
        return text;
    }

    // Publishes a rule count as a writer of rules does.
    void SetRuleCount(unsigned long long count) const
    {
        int file = open((broken_ + "/run/failure-rules").c_str(), O_WRONLY | O_CREAT, 0666);
        ASSERT_GE(file, 0);
        ASSERT_EQ(pwrite(file, &count, sizeof count, 0), static_cast<ssize_t>(sizeof count));
        close(file);
    }

    std::string broken_;
};

TEST_F(BrokenStoreTest, WithoutRulesACheckDoesNotReachTheStore)
{
    SetRuleCount(0);
    SetLastError(123);
    EXPECT_FALSE(winsim::FailureInjected("CreateFileW", u"C:\\a.txt"));
    EXPECT_EQ(GetLastError(), 123u);
    EXPECT_EQ(Log(), "");
    SetRuleCount(1);
    EXPECT_FALSE(winsim::FailureInjected("CreateFileW", u"C:\\a.txt"));
    EXPECT_EQ(GetLastError(), 123u);
    EXPECT_NE(Log().find("machine store: "), std::string::npos);
}

TEST_F(BrokenStoreTest, StoreFailuresGoToTheMachineLogNotToStandardError)
{
    SetRuleCount(1);
    std::string error_output = StandardError([] { winsim::FailureInjected("CreateFileW", u"C:\\a.txt"); });
    EXPECT_EQ(error_output, "");
    std::string log = Log();
    std::string line = " pid " + std::to_string(getpid()) + " (" + program_invocation_short_name +
                       "): machine store: begin: file is not a database\n";
    ASSERT_GT(log.size(), 24u);
    EXPECT_EQ(log.substr(23), line) << log;  // after "YYYY-MM-DD HH:MM:SS.mmm"
    EXPECT_EQ(log[4], '-');
    EXPECT_EQ(log[19], '.');

    unsetenv("WINSIM_ROOT");  // without a machine the stand-in's messages are dropped
    EXPECT_EQ(StandardError([] { winsim::LogDiagnostic("dropped"); }), "");
}

}  // namespace
