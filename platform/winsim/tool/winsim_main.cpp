// winsim: creates a simulated Windows machine, runs programs inside it, shows its store, restarts it; and the verbs
// of its modules (failure rules, services, drives, registry, ...).
#include <windows.h>

#include "core/error_text.h"
#include "core/text_conversion.h"
#include "kernel32/command_line.h"
#include "machine/machine_dump.h"
#include "machine/machine_reboot.h"
#include "machine/machine_setup.h"
#include "testing/clone_machine.h"
#include "account_command.h"
#include "drive_command.h"
#include "event_command.h"
#include "failure_command.h"
#include "machine_root.h"
#include "registry_command.h"
#include "security_command.h"
#include "service_command.h"
#include "window_command.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr int kUsageError = 2;
constexpr const char* kToolStandIn = "win-tool-standin";

const char kUsage[] =
    "usage:\n"
    "  winsim create <root> [--version <major.minor.build>] [--arch amd64|x86] [--computer-name <name>]\n"
    "                [--code-page 1252|65001] [--clone-of-domain S-1-5-21-a-b-c]\n"
    "      creates a machine: <root>/machine.db, drive C: with the Windows folders (Windows\\System32, Program Files,\n"
    "      Users\\Administrator, ...), the stand-in Windows tools (certutil.exe, msiexec.exe, cmd.exe, ... from\n"
    "      win-tool-standin next to winsim), the machine environment and the Administrator in session 1; the A\n"
    "      forms of calls take text in the ANSI code page (--code-page, 1252 by default); --clone-of-domain makes\n"
    "      it a clone of the machine of that domain SID: the SID stands in the SAM, in key names, values and\n"
    "      security, in profile hives and in file security on the fixed drives C: and D:, the user Carol (1001)\n"
    "      beside the Administrator\n"
    "  winsim run <root> [--cwd <Windows folder>] [--user <name> [--session <n>] [--elevated]] <program>\n"
    "             [<argument>...]\n"
    "      runs a program of the machine (a Windows command line: one word is taken as written, several are\n"
    "      quoted as needed); its output is shown and winsim exits with its exit code. With --user it runs as\n"
    "      that user in the user's session (or session n), an administrator elevated only with --elevated;\n"
    "      without, as the elevated Administrator in session 1\n"
    "  winsim dump <root>\n"
    "      prints the machine store module by module: the registry as keys and values, the services with their\n"
    "      state, the drives, ..., and the tables no module declares\n"
    "  winsim reboot <root>\n"
    "      restarts the machine: service processes end and every service is stopped, pending renames and deletes\n"
    "      are carried out, runtime state (named objects, timers, ...) is cleared\n";

void PrintUsage(FILE* out);

int Usage(const char* problem)
{
    if (problem != nullptr) {
        fprintf(stderr, "winsim: %s\n", problem);
    }
    PrintUsage(stderr);
    return kUsageError;
}

int Fail(const std::string& message)
{
    fprintf(stderr, "winsim: %s\n", message.c_str());
    return 1;
}

int Create(int argc, char** argv)
{
    if (argc < 1) {
        return Usage("create: the machine's folder is missing");
    }
    winsim::MachineOptions options;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 >= argc) {
            return Usage((std::string("create: ") + argv[i] + " needs a value").c_str());
        }
        if (strcmp(argv[i], "--version") == 0) {
            options.version = argv[i + 1];
        } else if (strcmp(argv[i], "--arch") == 0) {
            options.architecture = argv[i + 1];
        } else if (strcmp(argv[i], "--computer-name") == 0) {
            options.computer_name = argv[i + 1];
        } else if (strcmp(argv[i], "--code-page") == 0) {
            options.ansi_code_page = argv[i + 1];
        } else if (strcmp(argv[i], "--clone-of-domain") == 0) {
            options.clone_of_domain = argv[i + 1];
            options.populate = winsim::CloneMachinePopulate;
        } else {
            return Usage((std::string("create: unknown option ") + argv[i]).c_str());
        }
    }
    // The stand-in Windows tools are built next to this program.
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder = length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
    options.tool_standin = folder.substr(0, folder.rfind('/') + 1) + kToolStandIn;
    if (access(options.tool_standin.c_str(), X_OK) != 0) {
        return Fail("create: the stand-in Windows tools are missing: " + options.tool_standin);
    }
    std::string error;
    if (!winsim::MachineCreate(argv[0], options, &error)) {
        return Fail(error);
    }
    return 0;
}

int Run(int argc, char** argv)
{
    if (argc < 1) {
        return Usage("run: the machine's folder is missing");
    }
    std::string error;
    if (!UseMachine(argv[0], &error)) {
        return Fail(error);
    }
    // What was put on the drives from outside is the machine's before the program sees it.
    if (!winsim::MachineAdopt(&error)) {
        return Fail(error);
    }
    int at = 1;
    const char* directory = nullptr;
    const char* user = nullptr;
    const char* session = nullptr;
    bool elevated = false;
    for (; at < argc && strncmp(argv[at], "--", 2) == 0; at += 2) {
        const char* option = argv[at];
        if (strcmp(option, "--elevated") == 0) {
            elevated = true;
            --at;
        } else if (at + 1 >= argc) {
            return Usage((std::string("run: ") + option + " needs a value").c_str());
        } else if (strcmp(option, "--cwd") == 0) {
            directory = argv[at + 1];
        } else if (strcmp(option, "--user") == 0) {
            user = argv[at + 1];
        } else if (strcmp(option, "--session") == 0) {
            session = argv[at + 1];
        } else {
            return Usage((std::string("run: unknown option ") + option).c_str());
        }
    }
    if (at >= argc) {
        return Usage("run: the program to run is missing");
    }
    if (user == nullptr && (session != nullptr || elevated)) {
        return Usage("run: --session and --elevated go with --user");
    }
    HANDLE token = nullptr;
    if (user != nullptr && !RunAsUserToken(user, session, elevated, &token, &error)) {
        return Fail(error);
    }
    std::string command_line = argv[at];
    if (argc - at > 1) {
        command_line = winsim::JoinCommandLine(std::vector<std::string>(argv + at, argv + argc));
    }
    winsim::WideString wide_command_line = winsim::WideFromUtf8(command_line);
    winsim::WideString wide_directory = directory != nullptr ? winsim::WideFromUtf8(directory) : winsim::WideString();
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process = {};
    LPCWSTR folder = directory != nullptr ? wide_directory.c_str() : nullptr;
    BOOL created = token != nullptr ? CreateProcessAsUserW(token, nullptr, wide_command_line.data(), nullptr, nullptr,
                                                           TRUE, 0, nullptr, folder, &startup, &process)
                                    : CreateProcessW(nullptr, wide_command_line.data(), nullptr, nullptr, TRUE, 0,
                                                     nullptr, folder, &startup, &process);
    if (token != nullptr) {
        CloseHandle(token);
    }
    if (!created) {
        return Fail("cannot run " + command_line + ": " + winsim::ErrorText(GetLastError()));
    }
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process.hProcess, &code)) {
        return Fail("cannot wait for " + command_line + ": " + winsim::ErrorText(GetLastError()));
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (code > 255) {
        // A Linux exit status keeps 8 bits: the full code is told here.
        fprintf(stderr, "winsim: exit code %lu (0x%08lX)\n", static_cast<unsigned long>(code),
                static_cast<unsigned long>(code));
    }
    return static_cast<int>(code & 0xFF);
}

int Dump(int argc, char** argv)
{
    if (argc != 1) {
        return Usage("dump: give exactly the machine's folder");
    }
    std::string error;
    if (!UseMachine(argv[0], &error)) {
        return Fail(error);
    }
    if (!winsim::MachineDump(stdout, &error)) {
        return Fail(error);
    }
    return 0;
}

int Reboot(int argc, char** argv)
{
    if (argc != 1) {
        return Usage("reboot: give exactly the machine's folder");
    }
    std::string error;
    if (!UseMachine(argv[0], &error)) {
        return Fail(error);
    }
    std::vector<std::string> skipped;
    if (!winsim::MachineReboot(&skipped, &error)) {
        return Fail("reboot: " + error);
    }
    for (const std::string& problem : skipped) {
        printf("skipped: %s\n", problem.c_str());
    }
    return 0;
}

struct ToolVerb {
    const char* name;
    int (*command)(int argc, char** argv);  // given the arguments after the verb; returns the exit code
    const char* usage;                      // null: told with an earlier verb
};

// The machine's own verbs, then the verbs of the modules (tool/<thing>_command.h).
const ToolVerb kVerbs[] = {
    {"create", Create, kUsage},
    {"run", Run, nullptr},
    {"dump", Dump, nullptr},
    {"reboot", Reboot, nullptr},
    {"fail", FailureCommand, kFailureUsage},
    {"service", ServiceCommand, kServiceUsage},
    {"drive", DriveCommand, kDriveUsage},
    {"reg", RegistryCommand, kRegistryUsage},
    {"user", UserCommand, kAccountUsage},
    {"session", SessionCommand, nullptr},
    {"security", SecurityCommand, kSecurityUsage},
    {"events", EventCommand, kEventUsage},
    {"window", WindowCommand, kWindowUsage},
};

void PrintUsage(FILE* out)
{
    for (const ToolVerb& verb : kVerbs) {
        if (verb.usage != nullptr) {
            fputs(verb.usage, out);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return Usage(nullptr);
    }
    const char* command = argv[1];
    if (strcmp(command, "--help") == 0 || strcmp(command, "-h") == 0 || strcmp(command, "help") == 0) {
        PrintUsage(stdout);
        return 0;
    }
    for (const ToolVerb& verb : kVerbs) {
        if (strcmp(command, verb.name) == 0) {
            return verb.command(argc - 2, argv + 2);
        }
    }
    return Usage((std::string("unknown command ") + command).c_str());
}
