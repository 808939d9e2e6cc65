// tw-host: runs a command in a guest through its command service over vsock.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host_options.h"
#include "host_session.h"

namespace {

// Keeps the socket from taking the number of a closed standard stream. The stand-in is read-only:
// a closed standard input reads as empty, and writes to a closed output still fail.
void reserve_standard_streams() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    reserve_standard_streams();
    tw_host::HostOptions options;
    switch (tw_host::parse_options(argc, argv, &options)) {
    case tw_host::ParseResult::help:
        tw_host::print_help(argv[0]);
        return 0;
    case tw_host::ParseResult::error:
        return tw_host::kExitUsage;
    case tw_host::ParseResult::run:
        break;
    }
    return tw_host::run_session(options);
}
