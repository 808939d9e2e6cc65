// test-session: runs a command (a test run) in a session of its own and, once it is over, fails naming every
// process it left running and every file it left in its temporary folder. The runner is a child subreaper, so
// processes that detach into sessions of their own (service supervisors, job watchers) are still found as its
// descendants. The command gets a temporary folder of its own, ${TMPDIR:-/tmp}/test-session-XXXXXX, as TMPDIR.
//
//   test-session [--grace SECONDS] COMMAND [ARGUMENT...]
//
// Exit code: the command's own when it failed (128 + n for a signal), else 1 when processes or files were left,
// else 0. Processes left are killed after they are named, and the temporary folder is removed after what it holds
// is named, so that nothing outlives the run.
#include "process_table.h"
#include "temporary_folder.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace {

volatile sig_atomic_t g_session = 0;

// Interrupts reach the command's whole session, which no terminal signal reaches any more.
void ForwardSignal(int signal_number)
{
    if (g_session > 0) {
        kill(-g_session, signal_number);
    }
}

void Usage()
{
    fprintf(stderr, "usage: test-session [--grace SECONDS] COMMAND [ARGUMENT...]\n");
}

// Reaps every ended child (orphans are reparented to this subreaper); returns the command's status once seen.
void ReapEnded(pid_t command, bool block, bool* command_done, int* command_status)
{
    for (;;) {
        int status;
        pid_t ended = waitpid(-1, &status, block && !*command_done ? 0 : WNOHANG);
        if (ended < 0 && errno == EINTR) {
            continue;
        }
        if (ended <= 0) {
            return;
        }
        if (ended == command) {
            *command_done = true;
            *command_status = status;
        }
    }
}

// Live processes of the session or descended from this runner, this runner excepted.
std::vector<ProcessEntry> LeftRunning(pid_t session)
{
    std::vector<ProcessEntry> table = ProcessTable();
    std::map<pid_t, pid_t> parents;
    for (const ProcessEntry& entry : table) {
        parents[entry.pid] = entry.parent;
    }
    pid_t self = getpid();
    std::vector<ProcessEntry> left;
    for (const ProcessEntry& entry : table) {
        if (entry.pid == self || entry.state == 'Z') {
            continue;
        }
        bool descendant = false;
        pid_t ancestor = entry.parent;
        for (size_t depth = 0; depth < table.size() && ancestor > 1 && !descendant; ++depth) {
            descendant = ancestor == self;
            auto up = parents.find(ancestor);
            ancestor = up == parents.end() ? 0 : up->second;
        }
        if (descendant || entry.session == session) {
            left.push_back(entry);
        }
    }
    return left;
}

// A new folder for the command's temporary files, inside the temporary folder the runner was given.
bool MakeTemporaryFolder(std::string* folder)
{
    std::string pattern = TemporaryPattern("test-session-");
    if (mkdtemp(pattern.data()) == nullptr) {
        fprintf(stderr, "test-session: cannot make a temporary folder %s: %s\n", pattern.c_str(), strerror(errno));
        return false;
    }
    *folder = pattern;
    return true;
}

// Names every entry the tests left in the temporary folder (a folder with how many files and bytes it holds), then
// removes them all. Returns how many entries there were.
size_t ReportAndRemoveLeftFiles(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> left;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        left.push_back(it->path());
    }
    if (!left.empty()) {
        fprintf(stderr,
                "test-session: %zu entries left in the tests' temporary folder %s (TMPDIR); a test removes what it "
                "makes there, also when it fails:\n",
                left.size(), folder.c_str());
    }
    for (const fs::path& path : left) {
        if (fs::is_directory(fs::symlink_status(path, error))) {
            uintmax_t files = 0, bytes = 0;
            for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error), end;
                 !error && it != end; it.increment(error)) {
                if (it->is_regular_file(error)) {
                    ++files;
                    bytes += it->file_size(error);
                }
            }
            fprintf(stderr, "  %s/ (a folder of %ju files, %ju bytes)\n", path.filename().c_str(), files, bytes);
        } else {
            fprintf(stderr, "  %s\n", path.filename().c_str());
        }
    }
    fs::remove_all(folder, error);
    if (error) {
        fprintf(stderr, "test-session: cannot remove %s: %s\n", folder.c_str(), error.message().c_str());
    }
    return left.size();
}

void PauseBriefly()
{
    timespec pause = {0, 100 * 1000 * 1000};
    nanosleep(&pause, nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    int first = 1;
    double grace_seconds = 10;
    if (argc > 2 && strcmp(argv[1], "--grace") == 0) {
        char* end;
        grace_seconds = strtod(argv[2], &end);
        if (*end != '\0' || grace_seconds < 0) {
            Usage();
            return 2;
        }
        first = 3;
    }
    if (first >= argc) {
        Usage();
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        perror("test-session: cannot become a subreaper");
        return 2;
    }
    std::string temporary;
    if (!MakeTemporaryFolder(&temporary)) {
        return 2;
    }
    pid_t command = fork();
    if (command < 0) {
        perror("test-session: fork");
        std::filesystem::remove(temporary);
        return 2;
    }
    if (command == 0) {
        setsid();
        setenv("TMPDIR", temporary.c_str(), 1);
        execvp(argv[first], argv + first);
        fprintf(stderr, "test-session: cannot run %s: %s\n", argv[first], strerror(errno));
        _exit(127);
    }
    g_session = command;
    struct sigaction forward = {};
    forward.sa_handler = ForwardSignal;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(signal_number, &forward, nullptr);
    }

    bool command_done = false;
    int command_status = 0;
    while (!command_done) {
        ReapEnded(command, true, &command_done, &command_status);
    }

    // Processes that are ending (a watcher killing what it held, say) get a grace period.
    std::vector<ProcessEntry> left;
    long rounds = static_cast<long>(grace_seconds * 10);
    for (long round = 0;; ++round) {
        ReapEnded(command, false, &command_done, &command_status);
        left = LeftRunning(command);
        if (left.empty() || round >= rounds) {
            break;
        }
        PauseBriefly();
    }
    bool any_left = !left.empty();
    if (any_left) {
        fprintf(stderr, "test-session: %zu processes still running after the tests:\n", left.size());
        for (const ProcessEntry& entry : left) {
            fprintf(stderr, "  pid %d (%s, parent %d, session %d): %s\n", static_cast<int>(entry.pid),
                    entry.name.c_str(), static_cast<int>(entry.parent), static_cast<int>(entry.session),
                    ProcessCommandLine(entry.pid).c_str());
        }
        for (int round = 0; round < 50 && !left.empty(); ++round) {
            for (const ProcessEntry& entry : left) {
                kill(entry.pid, SIGKILL);
            }
            PauseBriefly();
            ReapEnded(command, false, &command_done, &command_status);
            left = LeftRunning(command);
        }
    }

    // Only now is nothing left that could still write into the temporary folder.
    bool files_left = ReportAndRemoveLeftFiles(temporary) > 0;

    if (WIFSIGNALED(command_status)) {
        return 128 + WTERMSIG(command_status);
    }
    int code = WEXITSTATUS(command_status);
    if (code != 0) {
        return code;
    }
    return any_left || files_left ? 1 : 0;
}
