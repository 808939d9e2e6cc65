// The command line of tw-host.
#pragma once

#include <cstdint>

#include "twp_frames.h"

namespace tw_host {

// Exit codes of tw-host's own failures (sysexits.h values); otherwise the command's.
enum ExitCode : int {
    kExitUsage = 64,        // bad command line
    kExitUnavailable = 69,  // no vsock, or the connection was refused
    kExitIoError = 74,      // the connection closed or failed before the exit status
    kExitProtocol = 76,     // bad service hello, or a frame the protocol does not allow
};

struct HostOptions {
    uint32_t cid = 0;
    uint32_t port = twp::kDefaultPort;
    twp::Bytes startup_payload;  // the encoded STARTUP payload
};

enum class ParseResult { run, help, error };

// Parses argv; on error writes the message to the standard error stream.
ParseResult parse_options(int argc, char** argv, HostOptions* options);

void print_help(const char* program);

}  // namespace tw_host
