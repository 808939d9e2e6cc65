// One command run over a vsock connection: connect, hellos, STARTUP, the relay of the standard
// streams in both directions, and the exit status.
#pragma once

#include "host_options.h"

namespace tw_host {

// Returns the exit code for tw-host: the command's, or one of ExitCode on failure (the reason is
// written to the standard error stream).
int run_session(const HostOptions& options);

}  // namespace tw_host
