// Reads what the creator passed (see process_startup.h), and GetModuleFileName and GetCommandLine on top of it.
#include "process_startup.h"

#include "exit_status.h"

#include "core/failure_injection.h"
#include "ntdll/handle_table.h"
#include "ntdll/path_mapping.h"
#include "code_pages.h"
#include "command_line.h"
#include "file_object.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

namespace winsim {
namespace {

// Filled once by ReadStartup before main; the strings here back the pointers that GetCommandLineW,
// GetCommandLineA and the rewritten argv hand out, so they must not change after start-up.
struct StartupState {
    bool from_create_process = false;
    std::string image;
    std::string command_line;
    WideString wide_command_line;
    std::string ansi_command_line;
    std::vector<std::string> ansi_arguments;
};

StartupState& State()
{
    // Allocated on first use and never deleted, so it exists when the constructor runs before
    // other static objects are built, and stays valid while the process exits.
    static StartupState* state = new StartupState;
    return *state;
}

std::string LinuxProgramPath()
{
    char path[PATH_MAX];
    // readlink does not terminate the buffer, so the returned length builds the string; on failure
    // the result is empty.
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

std::string DefaultImagePath()
{
    std::string linux_path = LinuxProgramPath();
    std::string windows;
    if (WindowsPathOfLinux(linux_path, &windows)) {
        return windows;
    }
    // Without a simulated drive, "/opt/tools/report" becomes "C:\report.exe" and
    // "/opt/tools/tool.bin" stays "C:\tool.bin"; when there is no '/', rfind gives npos and npos +
    // 1 wraps to 0, so the whole path is the name.
    std::string name = linux_path.substr(linux_path.rfind('/') + 1);
    if (name.find('.') == std::string::npos) {
        name += ".exe";
    }
    return "C:\\" + name;
}

std::vector<std::string> LinuxArguments()
{
    std::vector<std::string> arguments;
    // /proc/self/cmdline holds the arguments, each ended by a NUL; "e" is the glibc flag that
    // opens the stream close-on-exec.
    FILE* file = fopen("/proc/self/cmdline", "re");
    if (file == nullptr) {
        return arguments;
    }
    std::string current;
    for (int c = fgetc(file); c != EOF; c = fgetc(file)) {
        // Each NUL ends one argument, so the last argument is pushed only through its terminating
        // NUL.
        if (c == '\0') {
            arguments.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(c);
        }
    }
    fclose(file);
    return arguments;
}

// Parses entries such as "12:5:1:0;16:6:0:1" and stops at the first one that does not parse; each
// entry becomes a file handle at the creator's handle value, with read and write access taken from
// the two flags.
void RebuildInheritedHandles(const char* list)
{
    for (const char* at = list; *at != '\0';) {
        unsigned long long handle = 0;
        int descriptor = -1;
        int can_read = 0;
        int can_write = 0;
        int used = 0;
        // %n stores how many characters the four fields used, so the parser can step past the
        // entry and an optional ';'.
        if (sscanf(at, "%llu:%d:%d:%d%n", &handle, &descriptor, &can_read, &can_write, &used) != 4) {
            return;
        }
        at += used;
        at += *at == ';';
        // Close-on-exec stops the descriptor from reaching programs this one starts unless they
        // inherit it again; if fcntl fails, the descriptor is taken as not open and the entry is
        // skipped.
        if (fcntl(descriptor, F_SETFD, FD_CLOEXEC) != 0) {
            continue;  // not passed on after all
        }
        FileObject* file = FileObjectCreate(descriptor, can_read != 0, can_write != 0);
        HandleCreateAt(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)), &file->header,
                       (can_read ? GENERIC_READ : 0) | (can_write ? GENERIC_WRITE : 0), true);
    }
}

// A program started in the machine gets its arguments in the machine's ANSI code page, as a narrow main does on
// Windows; programs started from Linux keep Linux's UTF-8.
void ConvertArguments(int argc, char** argv, StartupState* state)
{
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        state->ansi_arguments.push_back(AnsiFromUtf8(argv[i]));
    }
    // argv is repointed only after every push_back, because growing the vector can move the
    // strings and change what data() returns.
    for (size_t i = 0; i < state->ansi_arguments.size(); ++i) {
        argv[i] = state->ansi_arguments[i].data();
    }
}

// Runs before main, with main's arguments (as the C library passes them to constructors): takes the variables out
// of the environment so that they do not reach other programs.
__attribute__((constructor)) void ReadStartup(int argc, char** argv, char**)
{
    // Every getenv result is copied into the state before the unsetenv calls at the end, which may
    // invalidate those pointers.
    StartupState& state = State();
    const char* image = getenv(kImageVariable);
    // A WINSIM_IMAGE variable that is present but empty still marks the process as started by
    // CreateProcess; only the image path falls back to the default.
    state.from_create_process = image != nullptr;
    state.image = image != nullptr && *image != '\0' ? image : DefaultImagePath();
    const char* command_line = getenv(kCommandLineVariable);
    // Without the variable, the command line is rebuilt from the Linux arguments.
    state.command_line = command_line != nullptr ? command_line : JoinCommandLine(LinuxArguments());
    state.wide_command_line = WideFromUtf8(state.command_line);
    state.ansi_command_line = AnsiFromUtf8(state.command_line);
    const char* inherited = getenv(kInheritedVariable);
    if (inherited != nullptr) {
        RebuildInheritedHandles(inherited);
    }
    if (state.from_create_process) {
        ConvertArguments(argc, argv, &state);
    }
    unsetenv(kImageVariable);
    unsetenv(kCommandLineVariable);
    unsetenv(kInheritedVariable);
    LeaveExitCodeAtExit();
}

// Answers only for the program's own module; Text's characters must have the size of Char, because
// the copy counts bytes with sizeof(Char).
template <typename Char, typename Text>
DWORD ModuleFileName(HMODULE module, const Text& image, Char* buffer, DWORD capacity)
{
    if (module != nullptr && module != GetModuleHandleW(nullptr)) {
        SetLastError(ERROR_MOD_NOT_FOUND);  // the system libraries have no file here
        return 0;
    }
    if (capacity == 0 || buffer == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Example with image "C:\app.exe" (10 characters): a capacity of 11 copies the string and its
    // terminator and returns 10, while a capacity of 10 copies 9 characters, terminates the
    // buffer, and returns 10 with ERROR_INSUFFICIENT_BUFFER.
    if (image.size() < capacity) {
        memcpy(buffer, image.c_str(), (image.size() + 1) * sizeof(Char));
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(image.size());
    }
    // Truncated and terminated; the result is the buffer size.
    memcpy(buffer, image.c_str(), (capacity - 1) * sizeof(Char));
    buffer[capacity - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return capacity;
}

}  // namespace

const std::string& ProcessImagePath()
{
    return State().image;
}

const std::string& ProcessCommandLine()
{
    return State().command_line;
}

bool ProcessStartedByCreateProcess()
{
    return State().from_create_process;
}

}  // namespace winsim

using namespace winsim;

extern "C" DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize)
{
    if (FailureInjected("GetModuleFileNameW")) {
        return 0;
    }
    // The path is converted on every call into a temporary that lives until the copy is done.
    return ModuleFileName(hModule, WideFromUtf8(ProcessImagePath()), lpFilename, nSize);
}

extern "C" DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize)
{
    if (FailureInjected("GetModuleFileNameA")) {
        return 0;
    }
    return ModuleFileName(hModule, AnsiFromUtf8(ProcessImagePath()), lpFilename, nSize);
}

extern "C" LPWSTR WINAPI GetCommandLineW(void)
{
    // The pointer is to the state's string, which nothing changes after start-up, so it stays the
    // same for every call.
    return State().wide_command_line.data();
}

extern "C" LPSTR WINAPI GetCommandLineA(void)
{
    return State().ansi_command_line.data();
}
