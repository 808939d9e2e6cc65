// The job watcher: a small process that ends the process groups of this process's kill-on-close jobs when this
// process dies without closing them (a crash, SIGKILL, TerminateProcess), as Windows does when it closes the
// handles of an ended process. It is started on first need and lives in a session of its own; it learns the
// groups over a socket whose only writer is this process, and when that socket reaches its end it kills every
// group it still holds and exits.
#pragma once

#include <stdint.h>
#include <sys/types.h>

namespace winsim {

// A fresh number for a job, to name it to the watcher.
uint64_t JobWatchNewId();

// The watcher ends `group` when this process dies while job `job` is open. False when the watcher cannot be
// started or reached.
bool JobWatchAdd(uint64_t job, pid_t group);

// The watcher forgets the groups of `job` (closed, or no longer kill-on-close).
void JobWatchForget(uint64_t job);

}  // namespace winsim
