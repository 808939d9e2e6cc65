// Helpers that wait to be ended (test services, children told to wait) also end when the test that started them
// has gone, even when it was killed: the test names itself in the environment they inherit, through the stand-in's
// process creation and the service supervisors alike.
#pragma once

#include "kernel32/process_object.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

constexpr const char* kTestOwnerVariable = "WINSIM_TEST_OWNER";  // <pid>:<start time>

// Names this process as the owner of the helpers it starts from now on.
inline void BecomeTestOwner()
{
    std::string mark = std::to_string(getpid()) + ":" + std::to_string(winsim::ProcessStartTime(getpid()));
    setenv(kTestOwnerVariable, mark.c_str(), 1);
}

// Waits until the test named in the environment has ended (at once when it has already gone); false at once when
// no test is named.
inline bool WaitForTestOwnerEnd()
{
    const char* mark = getenv(kTestOwnerVariable);
    int pid = 0;
    unsigned long long start_time = 0;
    if (mark == nullptr || sscanf(mark, "%d:%llu", &pid, &start_time) != 2) {
        return false;
    }
    // The pidfd is opened before the start time is compared: it then refers to the owner, not to a later process
    // that got its pid.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0 && winsim::ProcessStartTime(pid) == start_time) {
        pollfd entry{pidfd, POLLIN, 0};
        while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
        }
    }
    if (pidfd >= 0) {
        close(pidfd);
    }
    return true;
}
