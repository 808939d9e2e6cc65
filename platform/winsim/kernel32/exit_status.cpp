// A program that returns from main (or calls exit) leaves its whole 32-bit exit code for its creator, as on Windows;
// ExitProcess has already written it when it was the way out.
#include "exit_status.h"
#include "process_object.h"
#include "process_startup.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winsim {
namespace {

void LeaveExitCode(int status, void*)
{
    std::string path;
    unsigned long long start_time = ProcessStartTime(getpid());
    struct stat info;
    if (ProcessStartedByCreateProcess() && ExitCodeFilePath(getpid(), start_time, &path) &&
        stat(path.c_str(), &info) != 0) {
        WriteExitCodeFile(getpid(), start_time, static_cast<DWORD>(status));
    }
}

}  // namespace

void LeaveExitCodeAtExit()
{
    on_exit(LeaveExitCode, nullptr);
}
}  // namespace winsim
