// Stand-in for a Windows tool: copied onto a simulated drive under the tool's name (certutil.exe,
// padloader64.exe, msiexec, powershell, sc.exe, schtasks, cmd.exe, ...). It records its run, prints the output the
// test configured and exits with its code; as cmd.exe it also carries out the self-delete loop (command_loop.h), as
// msiexec it removes an uninstalled product's entry (product_removal.h).
//
// Run under its own name, it configures instead: "win-tool-standin rule <tool> <exit code> [<match> [<output>]]"
// adds a rule (tool_behaviour.h, for every run) to the machine WINSIM_ROOT names, for scripts that set one up.
#include "command_loop.h"
#include "product_removal.h"
#include "tool_behaviour.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

namespace {

// The file name the stand-in was started as, from its path (either slash).
std::string ToolName(const char* path)
{
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '/' || *c == '\\') {
            name = c + 1;
        }
    }
    return name;
}

// The arguments as the creator wrote them: the Windows command line without its program word.
std::string ArgumentText(const char* command_line)
{
    const char* at = command_line;
    bool quoted = false;
    for (; *at != '\0' && (quoted || (*at != ' ' && *at != '\t')); ++at) {
        quoted = *at == '"' ? !quoted : quoted;
    }
    while (*at == ' ' || *at == '\t') {
        ++at;
    }
    return at;
}

constexpr const char* kOwnName = "win-tool-standin";

int AddRule(int argc, char** argv)
{
    char* end = nullptr;
    unsigned long exit_code = argc >= 4 ? strtoul(argv[3], &end, 10) : 0;
    if (argc < 4 || argc > 6 || strcmp(argv[1], "rule") != 0 || *argv[3] == '\0' || *end != '\0') {
        fprintf(stderr, "usage: %s rule <tool> <exit code> [<match> [<output>]]\n", kOwnName);
        return 2;
    }
    if (!wintools::ToolBehaviourAdd(argv[2], argc >= 5 ? argv[4] : "", argc >= 6 ? argv[5] : "",
                                    static_cast<unsigned>(exit_code), 0)) {
        fprintf(stderr, "%s: the machine store cannot be used\n", kOwnName);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string tool = ToolName(argv[0]);
    if (tool == kOwnName) {
        return AddRule(argc, argv);
    }
    std::string arguments = ArgumentText(GetCommandLineA());
    wintools::ToolBehaviour behaviour;
    if (!wintools::ToolRun(tool, arguments, &behaviour)) {
        fprintf(stderr, "%s (stand-in): the machine store cannot be used\n", tool.c_str());
        return 1;
    }
    int loop_exit_code = 0;
    if (strcasecmp(tool.c_str(), "cmd.exe") == 0 && wintools::RunDeleteLoop(arguments, &loop_exit_code)) {
        ExitProcess(static_cast<UINT>(loop_exit_code));
    }
    if (strcasecmp(tool.c_str(), "msiexec") == 0 && (behaviour.exit_code == 0 || behaviour.exit_code == 3010) &&
        !wintools::RemoveUninstalledProduct(arguments)) {
        fprintf(stderr, "msiexec (stand-in): the machine store cannot be used\n");
        return 1;
    }
    fwrite(behaviour.output.data(), 1, behaviour.output.size(), stdout);
    fflush(stdout);
    ExitProcess(behaviour.exit_code);
}
