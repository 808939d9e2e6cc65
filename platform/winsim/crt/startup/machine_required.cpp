// A program of the system runs inside a simulated machine. Started without one (WINSIM_ROOT unset, or naming a
// folder without a machine store), it says so in one line on its standard error, with how to run it, and ends with
// exit code 1 before its first call could fail with a status that tells nothing. It runs before main; wide
// programs get it with their entry (winsim::wmain), others link winsim::machine_program.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>
#include <string>

namespace {

std::string ProgramName()
{
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string program = length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string("program");
    return program.substr(program.rfind('/') + 1);
}

__attribute__((constructor(101))) void RequireMachine()
{
    const char* root = getenv("WINSIM_ROOT");
    struct stat info;
    if (root != nullptr && *root != '\0' && stat((std::string(root) + "/machine.db").c_str(), &info) == 0) {
        return;
    }
    std::string name = ProgramName();
    std::string where = root == nullptr || *root == '\0' ? std::string("WINSIM_ROOT is not set")
                                                         : "WINSIM_ROOT=" + std::string(root) + " holds no machine";
    fprintf(stderr,
            "%s: not inside a simulated Windows machine (%s): run it with \"winsim run <machine folder> <Windows path "
            "of the program> [arguments]\", or set WINSIM_ROOT to the folder of a machine made by \"winsim create\"\n",
            name.c_str(), where.c_str());
    _exit(1);
}

}  // namespace

// Called by the entry of wide programs too, so that the linker keeps this file in every one of them.
extern "C" void winsim_require_machine()
{
    RequireMachine();
}
