#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

struct Pipe {
    int read_end = -1;
    int write_end = -1;
};

Pipe MakePipe()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return {};
    }
    return {fds[0], fds[1]};
}

void CloseFd(int& fd)
{
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// Feeds `input` and drains both output pipes together so that neither side can block the other.
void Pump(int in_fd, const std::string& input, int out_fd, int err_fd, ProcessResult& result)
{
    size_t sent = 0;
    if (in_fd >= 0) {
        fcntl(in_fd, F_SETFL, fcntl(in_fd, F_GETFL) | O_NONBLOCK);
        if (input.empty()) {
            CloseFd(in_fd);
        }
    }
    char chunk[65536];
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
        if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (fds[i].revents == 0) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, input.data() + sent, input.size() - sent);
                if (w > 0) sent += static_cast<size_t>(w);
                if (w < 0 && errno != EAGAIN) sent = input.size();
                if (sent == input.size()) CloseFd(in_fd);
                continue;
            }
            int& fd = fds[i].fd == out_fd ? out_fd : err_fd;
            std::string& sink = fds[i].fd == out_fd ? result.out : result.err;
            ssize_t r = read(fd, chunk, sizeof chunk);
            if (r > 0) {
                sink.append(chunk, static_cast<size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                CloseFd(fd);
            }
        }
    }
    CloseFd(in_fd);
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessInput& input,
                         const std::vector<std::string>& env)
{
    ProcessResult result;
    Pipe in = input.path.empty() ? MakePipe() : Pipe{};
    Pipe out = MakePipe();
    Pipe err = MakePipe();
    int in_file = input.path.empty() ? -1 : open(input.path.c_str(), O_RDONLY | O_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_file >= 0 ? in_file : in.read_end, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write_end, 2);

    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    env_strings.insert(env_strings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args) argp.push_back(a.data());
    argp.push_back(nullptr);

    // A test that writes into a child which has already exited must not die of SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    CloseFd(in.read_end);
    CloseFd(out.write_end);
    CloseFd(err.write_end);
    CloseFd(in_file);
    if (spawned != 0) {
        result.err = std::string("spawn failed: ") + strerror(spawned);
        CloseFd(in.write_end);
        CloseFd(out.read_end);
        CloseFd(err.read_end);
        return result;
    }
    Pump(in.write_end, input.bytes, out.read_end, err.read_end, result);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
