// winsim fail: adds a failure rule (a Win32 error, an NTSTATUS or a warning value) for a call.
#include "failure_command.h"
#include "machine_root.h"

#include <windows.h>

#include "core/error_text.h"
#include "core/failure_injection.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

int Problem(const std::string& message)
{
    fprintf(stderr, "winsim: fail: %s\n%s", message.c_str(), kFailureUsage);
    return 2;
}

bool ParseNumber(const char* text, unsigned long long maximum, unsigned long long* value)
{
    if (text == nullptr || *text == '\0' || *text == '-') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    *value = strtoull(text, &end, 0);
    return errno == 0 && *end == '\0' && *value <= maximum;
}

struct KindOption {
    const char* option;
    winsim::FailureKind kind;
    const char* what;
};

const KindOption kKindOptions[] = {
    {"--status", winsim::FailureKind::kStatus, "NTSTATUS"},
    {"--warning", winsim::FailureKind::kWarning, "warning value"},
};

}  // namespace

const char kFailureUsage[] =
    "  winsim fail <root> <call> <error> | --status <ntstatus> | --warning <code> [--times <n>] [--arg <argument>]\n"
    "             [--after <n>]\n"
    "      makes a call (e.g. CreateFileW, or CreateFile for both forms) fail with a Win32 error code, a native call\n"
    "      return an NTSTATUS (e.g. 0xC0000022), or a call succeed with a warning value (e.g. 1824), every time or\n"
    "      n times, for any argument or only for one (e.g. a path, compared without case), from the first matching\n"
    "      call or once n of them have passed\n";

int FailureCommand(int argc, char** argv)
{
    if (argc < 3) {
        return Problem("give the machine's folder, the call and the error");
    }
    winsim::FailureKind kind = winsim::FailureKind::kError;
    const char* what = "Win32 error code";
    const char* code_text = argv[2];
    int at = 3;
    for (const KindOption& option : kKindOptions) {
        if (strcmp(argv[2], option.option) == 0) {
            kind = option.kind;
            what = option.what;
            code_text = argc > 3 ? argv[3] : "";
            at = 4;
        }
    }
    unsigned long long code = 0;
    if (!ParseNumber(code_text, 0xFFFFFFFFull, &code) || code == 0) {
        return Problem(std::string("not a nonzero ") + what + ": " + code_text);
    }
    unsigned long long times = 0;
    unsigned long long after = 0;
    const char* argument = nullptr;
    for (int i = at; i < argc; i += 2) {
        if (i + 1 >= argc) {
            return Problem(std::string(argv[i]) + " needs a value");
        }
        if (strcmp(argv[i], "--times") == 0) {
            if (!ParseNumber(argv[i + 1], 0xFFFFFFFFull, &times) || times == 0) {
                return Problem(std::string("not a positive count: ") + argv[i + 1]);
            }
        } else if (strcmp(argv[i], "--arg") == 0) {
            argument = argv[i + 1];
        } else if (strcmp(argv[i], "--after") == 0) {
            if (!ParseNumber(argv[i + 1], 0xFFFFFFFFull, &after)) {
                return Problem(std::string("not a count: ") + argv[i + 1]);
            }
        } else {
            return Problem(std::string("unknown option ") + argv[i]);
        }
    }
    std::string error;
    if (!UseMachine(argv[0], &error)) {
        fprintf(stderr, "winsim: %s\n", error.c_str());
        return 1;
    }
    if (!winsim::FailureAddRule(argv[1], kind, static_cast<DWORD>(code), static_cast<unsigned>(times), argument,
                                static_cast<unsigned>(after))) {
        fprintf(stderr, "winsim: cannot store the rule: %s\n", winsim::ErrorText(GetLastError()).c_str());
        return 1;
    }
    return 0;
}
