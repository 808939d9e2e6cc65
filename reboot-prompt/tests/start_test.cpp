// Starts of the prompt that end before its dialog: a user outside the Administrators group.
#include "sim_machine.h"

#include <gtest/gtest.h>

namespace {

// Used both to place the prompt and to run it.
constexpr const char* kPrompt = "C:\\Program Files\\Qemu-ga\\Pealwick.exe";

// Bob is added and logged on without joining Administrators, and the lock file is written empty
// before the prompt runs as him.
TEST(PealwickStart, UserOutsideAdministratorsEndsWithOneAndItsMessage)
{
    SimMachine machine;
    machine.PlaceProgram("Pealwick", kPrompt);
    machine.WriteFile("C:\\Program Files\\Qemu-ga\\RebootRequired.lock", "");
    const std::string winsim = BuildProgram("winsim");
    ASSERT_EQ(RunProcess({winsim, "user", machine.root(), "add", "Bob"}).exit_code, 0);
    ASSERT_EQ(RunProcess({winsim, "session", machine.root(), "logon", "Bob"}).exit_code, 0);
    ProcessResult run = RunProcess({winsim, "run", machine.root(), "--user", "Bob", kPrompt});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    // The message may sit anywhere in stdout; err is printed only when the exit code is not 1.
    EXPECT_NE(run.out.find("Current user is not a member of the Administrators group. Exiting.\n"), std::string::npos)
        << run.out;
}

}  // namespace
