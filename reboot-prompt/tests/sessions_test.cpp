// One prompt per administrator's session: starts that end before any window, and the exit verb, which reaches the
// prompt of the session it runs in and no other.
#include "prompt_fixture.h"

TEST_F(PromptTest, StartsThatEndBeforeTheDialogShowNothing)
{
    RunningPrompt first = StartNotified("Administrator", 1);
    ASSERT_NE(first.dialog, nullptr);
    struct Case {
        const char* what;
        const char* user;
        DWORD session;
        int exit_code;
        const char* output;
    } const cases[] = {
        {"a second instance in the session", "Administrator", 1, 0, "Another instance is running, exiting.\n"},
        {"a user outside Administrators", "bob", 3, 1,
         "Current user is not a member of the Administrators group. Exiting.\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ProcessResult run = Run(test.user, test.session, "");
        EXPECT_EQ(run.exit_code, test.exit_code) << run.err;
        EXPECT_EQ(run.out, test.output);
        PassSeconds(2);
        std::vector<winsim::ScreenWindow> windows;
        ASSERT_TRUE(winsim::ScreenWindows(test.session, &windows));
        EXPECT_EQ(windows.size(), test.session == first.session ? 4u : 0u);  // the first prompt's dialog only
        EXPECT_EQ(Icons(test.session).size(), test.session == first.session ? 1u : 0u);
    }
    EXPECT_TRUE(StillRunning(first));
}

TEST_F(PromptTest, ExitVerbEndsThePromptOfItsSessionOnly)
{
    RunningPrompt prompts[] = {StartNotified("Administrator", 1), StartNotified("alice", 2)};
    ASSERT_NE(prompts[0].dialog, nullptr);
    ASSERT_NE(prompts[1].dialog, nullptr);
    struct Case {
        const char* user;
        DWORD session;
        const char* argument;
        bool ends[2];  // the prompts of sessions 1 and 2 that have ended after it
    } const cases[] = {
        {"bob", 3, "exit", {false, false}},  // a session without a prompt
        {"Administrator", 1, "exit", {true, false}},
        {"alice", 2, "EXIT", {true, true}},
        {"alice", 2, "exit", {true, true}},  // no prompt left to reach
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.argument) + " in session " + std::to_string(test.session));
        ProcessResult run = Run(test.user, test.session, test.argument);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "");
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(prompts[i].session);
            if (test.ends[i]) {
                EXPECT_EQ(WaitForEnd(prompts[i]), 0u);
                EXPECT_TRUE(Icons(prompts[i].session).empty());  // deleted on the way out
            } else {
                EXPECT_TRUE(StillRunning(prompts[i]));
                EXPECT_EQ(Icons(prompts[i].session).size(), 1u);
            }
        }
    }
}
