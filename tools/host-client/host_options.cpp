/*
 * Turns tw-host's arguments into HostOptions: the guest's cid, the port, and the STARTUP payload
 * encoded from --shell, the --env entries and the words that follow the options. Errors go to
 * standard error through usage_error, which returns ParseResult::error. For --help the function
 * only returns ParseResult::help and leaves printing to the caller. The getopt globals are reset
 * on each call.
 */
#include "host_options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tw_host {
namespace {

// The check on the first digit rejects the forms strtoull would accept, such as "-1", "+5", " 5"
// and the empty string. A trailing "12a" fails because end stops at 'a', and anything above
// 0xFFFFFFFF fails the range test.
bool parse_u32(const char* text, uint32_t* value) {
    if (text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

// format must hold exactly one %s, which takes arg. The result is always error, so callers can
// return it directly.
ParseResult usage_error(const char* program, const char* format, const char* arg) {
    std::fprintf(stderr, "tw-host: ");
    std::fprintf(stderr, format, arg);
    std::fprintf(stderr, "\nTry '%s --help' for more information.\n", program);
    return ParseResult::error;
}

}  // namespace

// The arguments fill the placeholders in order: the program name, the default port, then the four
// tw-host exit codes.
void print_help(const char* program) {
    std::printf(
        "Usage: %s --cid N [--port P] [--shell] [--env NAME=VALUE]... [--] [PROGRAM [ARG]...]\n"
        "Runs PROGRAM with its arguments in the guest whose vsock context identifier is N, through\n"
        "the guest's command service. Without PROGRAM the service starts its interactive command\n"
        "interpreter.\n"
        "\n"
        "Standard input is sent to the command until its end; the command's standard output and\n"
        "error arrive on this program's standard output and error.\n"
        "\n"
        "Options (the first word that is not an option starts the command):\n"
        "  -c, --cid N            context identifier of the guest (required)\n"
        "  -p, --port P           vsock port of the service (default %u)\n"
        "  -s, --shell            run the command through the guest's command interpreter\n"
        "  -e, --env NAME=VALUE   add an environment entry for the command (repeatable; split at the\n"
        "                         first \"=\"; a later entry of the same name wins)\n"
        "  -h, --help             show this help\n"
        "\n"
        "Exit status:\n"
        "  the command's exit code (0 to 255); 255 when its status does not fit an exit code\n"
        "  128+N  the command ended by signal N (INT 2, ILL 4, FPE 8, SEGV 11, TERM 15, ABRT 22)\n"
        "  %d     bad command line\n"
        "  %d     vsock is not available, or the connection was refused\n"
        "  %d     the connection closed or failed before the command's exit status arrived\n"
        "  %d     the service's hello was not valid, or it broke the protocol\n",
        program, twp::kDefaultPort, kExitUsage, kExitUnavailable, kExitIoError, kExitProtocol);
}

ParseResult parse_options(int argc, char** argv, HostOptions* options) {
    static const option kLong[] = {
        {"cid", required_argument, nullptr, 'c'},   {"port", required_argument, nullptr, 'p'},
        {"shell", no_argument, nullptr, 's'},       {"env", required_argument, nullptr, 'e'},
        {"help", no_argument, nullptr, 'h'},        {nullptr, 0, nullptr, 0},
    };
    const char* program = argv[0];
    twp::Startup startup;
    bool have_cid = false;
    // opterr = 0 silences getopt's own messages. In the option string, '+' stops at the first
    // non-option word, so flags such as -c that belong to PROGRAM reach the command. The leading
    // ':' makes a missing value return ':' rather than '?'.
    opterr = 0;
    optind = 1;
    for (;;) {
        int c = getopt_long(argc, argv, "+:c:p:se:h", kLong, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'c':
            if (!parse_u32(optarg, &options->cid)) return usage_error(program, "invalid context identifier: %s", optarg);
            have_cid = true;
            break;
        case 'p':
            if (!parse_u32(optarg, &options->port)) return usage_error(program, "invalid port: %s", optarg);
            break;
        case 's':
            startup.shell = true;
            break;
        case 'e': {
            const char* eq = std::strchr(optarg, '=');
            // The entry is split at the first '=': "A=b=c" gives name "A" and value "b=c". "A=" is
            // accepted with an empty value, and "=x" is rejected for its empty name.
            if (eq == nullptr || eq == optarg)
                return usage_error(program, "environment entry must be NAME=VALUE: %s", optarg);
            startup.env.emplace_back(std::string(optarg, static_cast<size_t>(eq - optarg)), std::string(eq + 1));
            break;
        }
        case 'h':
            return ParseResult::help;
        case ':':
            // argv[optind - 1] is the word that held the option, reported as written.
            return usage_error(program, "option needs a value: %s", argv[optind - 1]);
        default:
            return usage_error(program, "unknown option: %s", argv[optind - 1]);
        }
    }
    // The cid is checked only after every option has been read, so --help returns help even when
    // --cid is absent.
    if (!have_cid) return usage_error(program, "%s", "--cid is required (the guest's context identifier)");
    // The words left from optind on become the command's argv; getopt has already passed over a
    // "--" separator.
    for (int i = optind; i < argc; ++i) startup.argv.emplace_back(argv[i]);
    // The switch has no default, so each StartupError value is handled by name. too_large leaves
    // the switch and gets the message that uses kMaxPayload.
    switch (twp::encode_startup(startup, options->startup_payload)) {
    case twp::StartupError::none:
        return ParseResult::run;
    case twp::StartupError::entry_too_long:
        return usage_error(program, "%s", "an environment name or value is longer than 65535 bytes");
    case twp::StartupError::too_large:
        break;
    }
    std::string limit = std::to_string(twp::kMaxPayload);
    return usage_error(program, "the command line and environment exceed the %s byte limit of the protocol",
                       limit.c_str());
}

}  // namespace tw_host
