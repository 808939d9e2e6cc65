// Failures of the prompt and of its exit verb, each on a machine of its own: the exit code and the message of the run
// that meets it, whether the prompt already running in the session was reached, and whether the session can still
// get a prompt afterwards.
#include "prompt_fixture.h"

#include "core/failure_injection.h"

#include <ostream>

namespace {

struct Case {
    const char* name;
    const char* call;      // the call that fails once
    DWORD error;
    const char* argument;  // the call's argument it fails for, or null
    bool prompt_running;   // a prompt runs in the session before the run
    const char* verb;      // the run's argument: "exit", or "" for a prompt
    DWORD exit_code;
    const char* output;
    bool prompt_reached;  // the prompt that ran before has ended
};

void PrintTo(const Case& test, std::ostream* out)
{
    *out << test.name;
}

class PromptFailures : public PromptTest, public ::testing::WithParamInterface<Case> {};

TEST_P(PromptFailures, EndTheRunWithItsCodeAndKeepNoSessionFromItsPrompt)
{
    const Case& test = GetParam();
    RunningPrompt before;
    if (test.prompt_running) {
        before = StartNotified("Administrator", 1);
        ASSERT_NE(before.dialog, nullptr);
    }
    ASSERT_TRUE(winsim::FailureAdd(test.call, test.error, 1, test.argument));
    // A prompt that does not end by itself is ended with its run's time limit.
    std::vector<std::string> command = {BuildProgram("winsim"), "run", machine_.root(), "--user", "Administrator",
                                        "--session", "1", kPromptPath};
    if (test.verb[0] != 0) {
        command.push_back(test.verb);
    }
    ProcessResult run = RunProcess(command, {}, {}, std::chrono::seconds(20));
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(static_cast<DWORD>(run.exit_code), test.exit_code) << run.err;
    EXPECT_EQ(run.out, test.output);
    if (test.prompt_running) {
        if (test.prompt_reached) {
            EXPECT_EQ(WaitForEnd(before), 0u);
        } else {
            EXPECT_TRUE(StillRunning(before));
        }
        return;
    }
    // The session is free for the next prompt.
    RunningPrompt next = Start("Administrator", 1);
    EXPECT_NE(next.dialog, nullptr);
}

const Case kCases[] = {
    {"ExitNotSent", "SendMessageTimeoutW", ERROR_ACCESS_DENIED, nullptr, true, "exit", 1, "", false},
    {"ExitMessageNotRegistered", "RegisterWindowMessageW", ERROR_NOT_ENOUGH_MEMORY, "Discwarden-PealwickExit", true,
     "exit", 1, "Basic initialization failed!\n", false},
    // A prompt that could never be reached by the exit message, or never look for the marker, does not stay.
    {"PromptMessageNotRegistered", "RegisterWindowMessageW", ERROR_NOT_ENOUGH_MEMORY, "Discwarden-PealwickExit",
     false, "", 1, "Basic initialization failed!\n", false},
    {"TimerNotSet", "SetTimer", ERROR_NOT_ENOUGH_MEMORY, nullptr, false, "", 1, "SetTimer failed with 8\n", false},
};

INSTANTIATE_TEST_SUITE_P(Pealwick, PromptFailures, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
