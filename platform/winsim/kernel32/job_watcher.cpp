// The watcher is this program's own image, re-executed with a mark in its environment: posix_spawn is safe from
// a process with many threads, and a fresh image holds no copy of this process's memory. The re-executed image
// forks the watcher and exits, so the watcher is nobody's child here and leaves no zombie behind.
#include "job_watcher.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace winsim {
namespace {

constexpr const char* kWatchVariable = "WINSIM_JOB_WATCH";

enum : uint32_t { kWatchAdd = 1, kWatchForget = 2 };

struct WatchMessage {
    uint32_t op;
    int32_t group;
    uint64_t job;
};

std::atomic<uint64_t> g_next_job{1};
std::mutex g_lock;
int g_socket = -1;  // this process's end; the watcher's end is its standard input

// Starts a watcher; returns the socket to it, or -1. Its end is a packet socket: one message per send, and an
// end of file once every copy of this end is closed.
int StartWatcher()
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    char name[] = "winsim-job-watch";
    char* argv[] = {name, nullptr};
    char mark[] = "WINSIM_JOB_WATCH=1";
    char* envp[] = {mark, nullptr};
    pid_t starter;
    int spawned = posix_spawn(&starter, "/proc/self/exe", &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    int status = -1;
    if (spawned == 0) {
        while (waitpid(starter, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (spawned != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        close(ends[0]);
        return -1;
    }
    return ends[0];
}

// Called with g_lock held. A watcher that cannot be reached is dropped; the next addition starts a new one.
bool Send(const WatchMessage& message)
{
    while (send(g_socket, &message, sizeof message, MSG_NOSIGNAL) < 0) {
        if (errno != EINTR) {
            close(g_socket);
            g_socket = -1;
            return false;
        }
    }
    return true;
}

// The watcher's loop: holds the groups of the open jobs; at the end of its input, kills those left.
void Watch(int input)
{
    struct Held {
        uint64_t job;
        pid_t group;
    };
    std::vector<Held> held;
    for (;;) {
        WatchMessage message;
        ssize_t got = recv(input, &message, sizeof message, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        if (got != sizeof message) {
            continue;
        }
        if (message.op == kWatchAdd) {
            held.push_back({message.job, message.group});
        } else if (message.op == kWatchForget) {
            std::erase_if(held, [&](const Held& entry) { return entry.job == message.job; });
        }
    }
    for (const Held& entry : held) {
        kill(-entry.group, SIGKILL);
    }
}

// Watcher mode, entered before anything else of the program runs when StartWatcher re-executed its image.
__attribute__((constructor(101))) void WatcherEntry()
{
    if (getenv(kWatchVariable) == nullptr) {
        return;
    }
    pid_t watcher = fork();
    if (watcher != 0) {
        _exit(watcher < 0 ? 1 : 0);
    }
    // A session of its own: a signal to the owner's group or terminal does not reach it.
    setsid();
    prctl(PR_SET_NAME, "winsim-jobwatch");
    int moved = chdir("/");  // holds no folder of the owner busy; staying put is harmless
    (void)moved;
    Watch(STDIN_FILENO);
    _exit(0);
}

}  // namespace

uint64_t JobWatchNewId()
{
    return g_next_job.fetch_add(1);
}

bool JobWatchAdd(uint64_t job, pid_t group)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_socket < 0) {
        g_socket = StartWatcher();
        if (g_socket < 0) {
            return false;
        }
    }
    return Send(WatchMessage{kWatchAdd, group, job});
}

void JobWatchForget(uint64_t job)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_socket >= 0) {
        Send(WatchMessage{kWatchForget, 0, job});
    }
}

}  // namespace winsim
