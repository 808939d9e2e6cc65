// Job objects: ending a job ends its whole process groups; a kill-on-close job ends them when its last handle is
// closed or when the process holding it dies.
#include <windows.h>

#include "process_groups.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>

#include <map>
#include <string>

namespace {

// Polls until `done` holds, for at most ten seconds.
template <typename Predicate>
bool Eventually(Predicate done)
{
    for (int round = 0; round < 1000; ++round) {
        if (done()) {
            return true;
        }
        timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    return done();
}

// A sleeper group for one test; killed and reaped at the end whatever happened.
struct SleeperGroup {
    pid_t leader = StartSleeperGroup();
    bool reaped = false;

    ~SleeperGroup()
    {
        kill(-leader, SIGKILL);
        if (!reaped) {
            waitpid(leader, nullptr, 0);
        }
    }

    // Both sleepers are up.
    bool Complete() const
    {
        return Eventually([&] { return LiveMembers(leader) == 2; });
    }

    int Reap()
    {
        int status = 0;
        waitpid(leader, &status, 0);
        reaped = true;
        return status;
    }
};

HANDLE MakeJob(DWORD limit_flags)
{
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = limit_flags;
    EXPECT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
    return job;
}

bool Assign(HANDLE job, pid_t pid)
{
    HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    bool assigned = process != nullptr && AssignProcessToJobObject(job, process);
    CloseHandle(process);
    return assigned;
}

TEST(JobTest, ClosingOrTerminatingEndsTheGroupsOnlyWhereItShould)
{
    struct Case {
        const char* name;
        DWORD limit_flags;
        bool terminate;  // TerminateJobObject first, then CloseHandle
        bool ended;
    } cases[] = {
        {"close, kill-on-close", JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, false, true},
        {"close, no limit", 0, false, false},
        {"terminate, no limit", 0, true, true},
        {"terminate, kill-on-close", JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SleeperGroup group;
        ASSERT_TRUE(group.Complete());
        HANDLE job = MakeJob(c.limit_flags);
        ASSERT_TRUE(Assign(job, group.leader));
        if (c.terminate) {
            EXPECT_TRUE(TerminateJobObject(job, 3));
        }
        EXPECT_TRUE(CloseHandle(job));
        if (c.ended) {
            int status = group.Reap();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            EXPECT_TRUE(Eventually([&] { return LiveMembers(group.leader) == 0; }));
        } else {
            EXPECT_EQ(LiveMembers(group.leader), 2u);
        }
    }
    // The watcher that kill-on-close jobs started is no child of this process, and the image started to fork it
    // (named after /proc/self/exe) is reaped: nothing here waits for either.
    for (const ProcStat& process : AllProcesses()) {
        EXPECT_FALSE(process.parent == getpid() && (process.name == "exe" || process.name == "winsim-jobwatch"))
            << process.name << " " << process.pid;
    }
}

TEST(JobTest, WhenTheOwnerDiesOnlyItsKillOnCloseJobsEndTheirGroups)
{
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    char program[] = WINSIM_JOB_OWNER;
    char kill_arg[] = "kill", late[] = "late", cleared[] = "cleared", none[] = "none";
    char* argv[] = {program, kill_arg, late, cleared, none, nullptr};
    pid_t owner;
    ASSERT_EQ(posix_spawn(&owner, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(output[1]);

    std::map<std::string, pid_t> leaders;
    FILE* lines = fdopen(output[0], "r");
    char kind[16];
    int leader;
    while (leaders.size() < 4 && fscanf(lines, "%15s %d", kind, &leader) == 2) {
        leaders[kind] = leader;
    }
    fclose(lines);
    ASSERT_EQ(leaders.size(), 4u);
    for (const auto& [name, group] : leaders) {
        EXPECT_TRUE(Eventually([&] { return LiveMembers(group) == 2; })) << name;
    }

    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
    EXPECT_TRUE(Eventually([&] { return LiveMembers(leaders["kill"]) + LiveMembers(leaders["late"]) == 0; }));
    // The watcher ends all its groups at once: those it does not hold are still running.
    EXPECT_EQ(LiveMembers(leaders["cleared"]), 2u);
    EXPECT_EQ(LiveMembers(leaders["none"]), 2u);
    for (const auto& entry : leaders) {
        kill(-entry.second, SIGKILL);
    }
}

TEST(JobTest, ErrorCodes)
{
    EXPECT_EQ(CreateJobObjectW(nullptr, u"named"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));

    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    struct Case {
        JOBOBJECTINFOCLASS information_class;
        DWORD length;
        DWORD error;
    } cases[] = {
        {JobObjectExtendedLimitInformation, sizeof limits - 1, ERROR_BAD_LENGTH},
        {JobObjectBasicLimitInformation, sizeof limits, ERROR_BAD_LENGTH},
        {static_cast<JOBOBJECTINFOCLASS>(0x7777), sizeof limits, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(SetInformationJobObject(job, c.information_class, &limits, c.length));
        EXPECT_EQ(GetLastError(), c.error);
    }

    // A process that does not lead its own group cannot be assigned: its group could not be ended.
    char sleep_program[] = "sleep";
    char seconds[] = "600";
    char* argv[] = {sleep_program, seconds, nullptr};
    pid_t member;
    ASSERT_EQ(posix_spawnp(&member, "sleep", nullptr, nullptr, argv, environ), 0);
    EXPECT_FALSE(Assign(job, member));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    kill(member, SIGKILL);
    waitpid(member, nullptr, 0);
    EXPECT_TRUE(CloseHandle(job));
    EXPECT_FALSE(TerminateJobObject(job, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
