/*
 * Parses morrowset's command line into its options and the global verbosity, or sets the exit code
 * when the program should stop. Every argument is a dash followed by any mix of option letters,
 * read left to right.
 */
#include "options.h"

#include "console_output.h"
#include "sidchng/sidctx.h"

#include <stdio.h>

namespace {

const char kUsage[] =
    "Tesserine SID change tool\n"
    "Usage:\n"
    "  morrowset -[f][r][s][d][q][v][h]\n"
    "Options:\n"
    "  -f       perform fast registry scan\n"
    "  -b       reboot on completion\n"
    "  -r       shutdown on completion\n"
    "  -s       simulate dry run, do not change anything\n"
    "  -q       quiet mode\n"
    "  -v[v]    verbose mode\n"
    "  -h       this help\n";

}  // namespace

bool parseOptions(int argc, WCHAR** argv, morrowsetOptions* options, int* exitCode)
{
    // Defaults: descriptors rewritten recursively, with no simulation, no fast scan and no
    // shutdown.
    options->flags = SIDCHNG_SECURITY | SIDCHNG_RECURSIVE;
    options->fast = false;
    options->reboot = false;
    options->powerOff = false;
    for (int index = 1; index < argc; ++index) {
        const WCHAR* argument = argv[index];
        // A bare "-" has no letters, so it is valid and does nothing; an argument without a dash
        // ends the parse as invalid.
        bool valid = argument[0] == '-';
        for (const WCHAR* letter = argument + 1; valid && *letter != 0; ++letter) {
            switch (*letter) {
            case 'f':
                options->fast = true;
                break;
            case 'b':
                options->reboot = true;
                break;
            case 'r':
                options->powerOff = true;
                break;
            case 's':
                options->flags |= SIDCHNG_SIMULATE;
                break;
            case 'q':
                // Letters repeat: -qq lowers verbosity by 2, -vv raises it by 2, and -qv leaves it
                // where it was.
                --verbosity;
                break;
            case 'v':
                ++verbosity;
                break;
            case 'h':
                fputs(kUsage, stdout);
                *exitCode = 0;
                // Returns at -h at once, so the letters and arguments after it are not read.
                return false;
            default:
                valid = false;
                break;
            }
        }
        if (!valid) {
            printFailure("invalid option: %ws\n", argument);
            fputs(kUsage, stdout);
            *exitCode = -1;
            return false;
        }
    }
    return true;
}
