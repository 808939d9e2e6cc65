// tw-host: runs a command in a guest through its command service over vsock.
#include "host_options.h"
#include "host_session.h"

int main(int argc, char** argv) {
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
