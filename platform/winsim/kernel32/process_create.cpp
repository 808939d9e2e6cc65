// CreateProcessW, CreateProcessA and CreateProcessAsUserW: a real Linux process for the image the command line
// names in the machine, running with the creator's token or the given one.
#include "core/diagnostics.h"
#include "core/failure_injection.h"
#include "core/machine_paths.h"
#include "core/recorded_effects.h"
#include "ntdll/path_mapping.h"
#include "ntdll/token_serialization.h"
#include "code_pages.h"
#include "command_line.h"
#include "file_object.h"
#include "process_create.h"
#include "process_object.h"
#include "process_startup.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace winsim {
namespace {

// Environment variables of the Linux side that a replaced environment block keeps, so that the child still runs
// inside the same machine and with the same run-time aids.
const char* const kKeptPrefixes[] = {"WINSIM_", "LD_", "VSOCK_EMU_", "ASAN_", "UBSAN_", "LSAN_"};

// What CreateProcess gathers before it starts the child.
struct Launch {
    // The Windows form of the image path; BuildEnvironment hands it to the child as
    // kImageVariable.
    std::string image_windows;
    // The Linux path that posix_spawn runs.
    std::string image_linux;
    // The given command line, or the quoted application name when none was given; Spawn splits it
    // into argv, and the child also gets it whole as kCommandLineVariable.
    std::string command_line;
    std::string directory_linux;  // empty: the creator's own
    // Entries of the form "NAME=value", in the order they go to envp.
    std::vector<std::string> environment;
    // -2 is also used: CreateProcessUtf8 sets it for the null device, and Spawn reads it.
    int standard[3];              // descriptors for the child's 0, 1 and 2; -1: the creator's own
    // Each file object here holds a reference taken by CollectInherited, which ReleaseInherited
    // drops.
    std::vector<std::pair<HANDLE, FileObject*>> inherited;
};

// Looks for a dot only after the last separator. So "C:\my.dir\tool" has no extension and gets
// ".exe", while "tool.cmd" keeps its name.
bool HasExtension(const std::string& path)
{
    size_t name = path.find_last_of("\\/:");
    return path.find('.', name == std::string::npos ? 0 : name + 1) != std::string::npos;
}

// stat follows links, so a link to a regular file counts; folders and devices do not.
bool IsRegularFile(const std::string& linux_path)
{
    struct stat info;
    return stat(linux_path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Maps a candidate image path; true when a file is there.
bool TryImage(const std::string& candidate, Launch* launch)
{
    // The mapped path must name a file that exists and is regular; on failure `launch` is left as
    // it was.
    MappedPath mapped;
    if (!MapPath(candidate, &mapped) || mapped.kind != PathKind::kFile || !mapped.exists ||
        !IsRegularFile(mapped.linux_path)) {
        return false;
    }
    launch->image_windows = mapped.windows;
    launch->image_linux = mapped.linux_path;
    return true;
}

// Folders searched for a bare program name, in order.
std::vector<std::string> SearchFolders()
{
    // The order is the creator's image folder, the current folder, System32, Windows, then the
    // entries of Path and PATH.
    std::vector<std::string> folders;
    const std::string& image = ProcessImagePath();
    // With no backslash, rfind gives npos and npos + 1 wraps to 0, so the folder is empty and
    // FindImage tries the bare name.
    folders.push_back(image.substr(0, image.rfind('\\') + 1));
    folders.push_back(CurrentWindowsDirectory());
    folders.push_back("C:\\Windows\\System32");
    folders.push_back("C:\\Windows");
    // Linux names are case-sensitive, so both spellings are read; a folder listed in both is
    // searched twice.
    for (const char* name : {"Path", "PATH"}) {
        const char* value = getenv(name);
        for (const char* at = value; at != nullptr && *at != '\0';) {
            const char* end = strchr(at, ';');
            std::string entry(at, end != nullptr ? static_cast<size_t>(end - at) : strlen(at));
            // An empty entry, as between ";;", is shorter than two characters and is skipped.
            if (entry.size() >= 2 && entry[1] == ':') {  // only Windows folders; Linux ones are no drive paths
                folders.push_back(entry);
            }
            // After a trailing ';' the pointer lands on the terminator and the loop ends.
            at = end != nullptr ? end + 1 : nullptr;
        }
    }
    return folders;
}

// Finds the image for a name: a path is taken relative to the current folder, a bare name is searched for;
// ".exe" is appended when the name has no extension.
bool FindImage(const std::string& name, Launch* launch)
{
    std::string file = HasExtension(name) ? name : name + ".exe";
    // A separator or drive colon makes it a path, which is tried once and never searched.
    if (file.find_first_of("\\/:") != std::string::npos) {
        return TryImage(file, launch);
    }
    // The folder is taken by value so that appending the separator leaves the list unchanged.
    for (std::string folder : SearchFolders()) {
        if (!folder.empty() && folder.back() != '\\') {
            folder += '\\';
        }
        if (TryImage(folder + file, launch)) {
            return true;
        }
    }
    return false;
}

// The image of a command line without an application name: the quoted first word, or for an unquoted one
// every longer run of words up to a blank, as Windows tries them ("C:\Program Files\x.exe" unquoted tries
// "C:\Program" first).
bool ResolveImage(const std::string& application, const std::string& command_line, Launch* launch)
{
    // A given application name is neither searched for nor given ".exe".
    if (!application.empty()) {
        if (TryImage(application, launch)) {
            return true;
        }
        MappedPath mapped;
        // A missing parent folder gives ERROR_PATH_NOT_FOUND. A missing file, or a name that
        // cannot be mapped, gives ERROR_FILE_NOT_FOUND.
        SetLastError(MapPath(application, &mapped) && !mapped.parent_exists ? ERROR_PATH_NOT_FOUND
                                                                           : ERROR_FILE_NOT_FOUND);
        return false;
    }
    // For "\"C:\a b\x\" -v" the name is C:\a b\x, which FindImage turns into C:\a b\x.exe. An
    // unclosed quote takes the rest of the line.
    if (!command_line.empty() && command_line[0] == '"') {
        size_t close = command_line.find('"', 1);
        std::string name = command_line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        if (FindImage(name, launch)) {
            return true;
        }
    } else {
        size_t end = 0;
        // For "C:\Program Files\x.exe -v" this tries "C:\Program" (as C:\Program.exe), then
        // "C:\Program Files\x.exe", then the whole line.
        for (;;) {
            end = command_line.find_first_of(" \t", end);
            std::string name = command_line.substr(0, end);
            // The name is empty when the line starts with a blank.
            if (!name.empty() && FindImage(name, launch)) {
                return true;
            }
            if (end == std::string::npos) {
                break;
            }
            ++end;
        }
    }
    // Every failure on the command-line path reports ERROR_FILE_NOT_FOUND.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

bool KeptVariable(const std::string& entry)
{
    for (const char* prefix : kKeptPrefixes) {
        // rfind from position 0 matches only at the start, so this is a prefix test.
        if (entry.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

// The child's environment: the creator's, or the given block (ANSI, or UTF-16 with CREATE_UNICODE_ENVIRONMENT)
// plus the kept Linux variables; then the start-up variables and the token.
void BuildEnvironment(LPVOID block, bool unicode, const TokenContents& token, Launch* launch)
{
    std::vector<std::string>& environment = launch->environment;
    // The creator's whole environment is copied, so any start-up variables it holds are removed
    // below.
    if (block == nullptr) {
        for (char** at = environ; *at != nullptr; ++at) {
            environment.push_back(*at);
        }
    } else {
        bool has_linux_path = false;
        if (unicode) {
            // The block is a run of NUL-terminated strings that ends with an empty one; each
            // string's length is counted to find the next.
            for (const WCHAR* at = static_cast<const WCHAR*>(block); *at != 0;) {
                size_t length = 0;
                while (at[length] != 0) {
                    ++length;
                }
                environment.push_back(Utf8FromWide(at, length));
                at += length + 1;
            }
        } else {
            for (const char* at = static_cast<const char*>(block); *at != '\0'; at += strlen(at) + 1) {
                environment.push_back(Utf8FromAnsi(at));
            }
        }
        // Only an exact "PATH=" counts. A block holding just "Path=..." still gets the creator's
        // PATH appended.
        for (const std::string& entry : environment) {
            has_linux_path = has_linux_path || entry.rfind("PATH=", 0) == 0;
        }
        for (char** at = environ; *at != nullptr; ++at) {
            if (KeptVariable(*at) || (!has_linux_path && strncmp(*at, "PATH=", 5) == 0)) {
                environment.push_back(*at);
            }
        }
    }
    // Start-up variables inherited from the creator or the block are dropped, so the ones pushed
    // next are the only ones. kInheritedVariable is added back by Spawn only when handles are
    // passed.
    std::erase_if(environment, [](const std::string& entry) {
        return entry.rfind(std::string(kImageVariable) + "=", 0) == 0 ||
               entry.rfind(std::string(kCommandLineVariable) + "=", 0) == 0 ||
               entry.rfind(std::string(kInheritedVariable) + "=", 0) == 0 ||
               entry.rfind(std::string(kTokenVariable) + "=", 0) == 0;
    });
    environment.push_back(std::string(kImageVariable) + "=" + launch->image_windows);
    environment.push_back(std::string(kCommandLineVariable) + "=" + launch->command_line);
    // The child learns its token only from this variable.
    environment.push_back(std::string(kTokenVariable) + "=" + TokenSerialize(token));
    std::string root;
    // When the machine root is unknown, any kept WINSIM_ROOT stays as it was.
    if (MachineRoot(&root)) {
        std::erase_if(environment, [](const std::string& entry) { return entry.rfind("WINSIM_ROOT=", 0) == 0; });
        environment.push_back("WINSIM_ROOT=" + root);
    }
}

// The descriptor a child gets for a standard handle: the handle's own when it is inheritable and inheritance is
// on; otherwise the null device (a standard handle the child cannot use loses what is written to it).
int StandardDescriptor(HANDLE handle, bool inherit_handles)
{
    DWORD access;
    DWORD flags;
    // A negative result from here or from FileDescriptorOf is turned into -2, the null device, by
    // CreateProcessUtf8.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !inherit_handles ||
        !HandleQuery(handle, &access, &flags) || (flags & HANDLE_FLAG_INHERIT) == 0) {
        return -1;
    }
    return FileDescriptorOf(handle);
}

bool CollectInherited(HANDLE handle, KernelObject* object, void* context)
{
    // Only file objects are passed to the child; each is referenced so its descriptor stays open
    // until Spawn has run. The callback always returns true.
    if (object->kind == &kFileKind) {
        ObjectReference(object);
        static_cast<Launch*>(context)->inherited.emplace_back(handle, reinterpret_cast<FileObject*>(object));
    }
    return true;
}

void ReleaseInherited(Launch* launch)
{
    // Called after Spawn whether or not it succeeded; by then the child holds its own copies.
    for (auto& entry : launch->inherited) {
        ObjectRelease(&entry.second->header);
    }
    launch->inherited.clear();
}

// Starts the child; returns its pid, or -1 with the last error set.
pid_t Spawn(Launch* launch)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The descriptor is close-on-exec, so the child gets it only through the dup2 onto 0, 1 or 2.
    // If the open fails, the -2 slots are skipped and the child keeps the creator's descriptor
    // there.
    int null_device = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int index = 0; index < 3; ++index) {
        // -1 adds no action, so the child keeps the creator's descriptor for that number.
        int source = launch->standard[index] == -2 ? null_device : launch->standard[index];
        if (source >= 0) {
            posix_spawn_file_actions_adddup2(&actions, source, index);
        }
    }
    std::string inherited;
    for (auto& [handle, file] : launch->inherited) {
        posix_spawn_file_actions_adddup2(&actions, file->descriptor, file->descriptor);  // clears close-on-exec
        // Each entry is handle:descriptor:read:write. A readable-only handle 0x1c on descriptor 7
        // gives "28:7:1:0;".
        inherited += std::to_string(reinterpret_cast<uintptr_t>(handle)) + ":" + std::to_string(file->descriptor) +
                     ":" + (file->can_read ? "1" : "0") + ":" + (file->can_write ? "1" : "0") + ";";
    }
    if (!inherited.empty()) {
        // This must come before envp is built, because envp points into these strings.
        launch->environment.push_back(std::string(kInheritedVariable) + "=" + inherited);
    }
    if (!launch->directory_linux.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, launch->directory_linux.c_str());
    }
    // argv and envp point into `arguments` and `launch->environment`, which must not change before
    // posix_spawn returns.
    std::vector<std::string> arguments = SplitCommandLine(launch->command_line);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : launch->environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number rather than setting errno.
    int error = posix_spawn(&pid, launch->image_linux.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (null_device >= 0) {
        close(null_device);
    }
    if (error != 0) {
        // ENOEXEC, EACCES and ENOENT have their own errors; every other failure becomes
        // ERROR_GEN_FAILURE.
        SetLastError(error == ENOEXEC ? ERROR_BAD_EXE_FORMAT
                     : error == EACCES ? ERROR_ACCESS_DENIED
                                       : error == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_GEN_FAILURE);
        return -1;
    }
    return pid;
}

bool IsWindowsImage(const std::string& linux_path)
{
    // A file that cannot be opened, or is shorter than two bytes, is not counted as Windows;
    // posix_spawn then reports its own error.
    int descriptor = open(linux_path.c_str(), O_RDONLY | O_CLOEXEC);
    char magic[2] = {0, 0};
    bool read_magic = descriptor >= 0 && read(descriptor, magic, 2) == 2;
    if (descriptor >= 0) {
        close(descriptor);
    }
    // "MZ" is the signature that Windows executables begin with.
    return read_magic && magic[0] == 'M' && magic[1] == 'Z';
}

// Records a start without a window as the effect "hidden-process" with the command line; a store failure is only
// logged, the process runs already.
void RecordHiddenStart(const std::string& command_line)
{
    if (!StoreRecordEffectAlone("hidden-process", command_line)) {
        LogDiagnostic("cannot record the hidden start of %s", command_line.c_str());
    }
}

}  // namespace

BOOL CreateProcessUtf8(const std::string& application, const std::string& command_line, BOOL inherit_handles,
                       DWORD flags, LPVOID environment, const std::string* directory, const StartupHandles* startup,
                       LPPROCESS_INFORMATION information, const TokenContents& token,
                       const std::vector<std::string>& extra_environment)
{
    // Both names empty leaves nothing to run.
    if (startup == nullptr || information == nullptr || (command_line.empty() && application.empty())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags & (CREATE_SUSPENDED | DEBUG_PROCESS)) {
        SetLastError(ERROR_NOT_SUPPORTED);  // the stand-in starts processes running and undebugged only
        return FALSE;
    }
    Launch launch;
    // Quoting keeps a path with blanks as one argument: application C:\a b\x.exe gives the command
    // line "\"C:\a b\x.exe\"".
    launch.command_line = command_line.empty() ? "\"" + application + "\"" : command_line;
    if (!ResolveImage(application, launch.command_line, &launch)) {
        return FALSE;
    }
    if (IsWindowsImage(launch.image_linux)) {
        SetLastError(ERROR_BAD_EXE_FORMAT);  // a real Windows program cannot run here
        return FALSE;
    }
    if (directory != nullptr) {
        MappedPath mapped;
        struct stat info;
        // Any failure to map, find or stat the folder, or a target that is not a folder, gives
        // ERROR_DIRECTORY.
        if (!MapPath(*directory, &mapped) || mapped.kind != PathKind::kFile || !mapped.exists ||
            stat(mapped.linux_path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
        launch.directory_linux = mapped.linux_path;
    }
    BuildEnvironment(environment, (flags & CREATE_UNICODE_ENVIRONMENT) != 0, token, &launch);
    for (const std::string& entry : extra_environment) {  // an extra variable replaces the one of that name
        // The name keeps its '='. So "A=1" removes "A=0" but not "AB=2".
        std::string name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(launch.environment, [&name](const std::string& kept) { return kept.rfind(name, 0) == 0; });
    }
    launch.environment.insert(launch.environment.end(), extra_environment.begin(), extra_environment.end());
    // Without STARTF_USESTDHANDLES, a child with no console gets the null device on 0, 1 and 2;
    // any other child shares the creator's descriptors.
    bool no_console = (flags & (CREATE_NO_WINDOW | CREATE_NEW_CONSOLE | DETACHED_PROCESS)) != 0;
    HANDLE given[3] = {startup->input, startup->output, startup->error};
    for (int index = 0; index < 3; ++index) {
        if (startup->flags & STARTF_USESTDHANDLES) {
            int descriptor = StandardDescriptor(given[index], inherit_handles != FALSE);
            // A given handle that cannot be passed becomes the null device, never the creator's
            // descriptor.
            launch.standard[index] = descriptor >= 0 ? descriptor : -2;
        } else {
            launch.standard[index] = no_console ? -2 : -1;
        }
    }
    if (inherit_handles) {
        HandleForEachInheritable(CollectInherited, &launch);
    }
    pid_t pid = Spawn(&launch);
    // Released at once: the spawned child already holds its descriptors.
    ReleaseInherited(&launch);
    if (pid < 0) {
        return FALSE;
    }
    // own_child true makes this object reap the child and remove its exit-code file.
    ProcessObject* process = ProcessObjectOpen(pid, true);
    if (process == nullptr) {
        return FALSE;
    }
    // The thread object wraps the process, so waiting on the thread waits for the process to end.
    HANDLE thread = ThreadHandleCreate(process, THREAD_ALL_ACCESS, false);
    HANDLE process_handle = HandleCreate(&process->header, PROCESS_ALL_ACCESS, false);
    if (thread == nullptr || process_handle == nullptr) {
        // Kept because CloseHandle may overwrite the last error.
        DWORD error = GetLastError();
        for (HANDLE handle : {thread, process_handle}) {
            if (handle != nullptr) {
                CloseHandle(handle);
            }
        }
        SetLastError(error);
        return FALSE;
    }
    information->hProcess = process_handle;
    information->hThread = thread;
    information->dwProcessId = static_cast<DWORD>(pid);
    // A Linux process's main thread has a tid equal to its pid, and GetCurrentThreadId in the
    // child returns that tid.
    information->dwThreadId = static_cast<DWORD>(pid);
    // Only CREATE_NO_WINDOW is recorded; CREATE_NEW_CONSOLE and DETACHED_PROCESS are not.
    if ((flags & CREATE_NO_WINDOW) != 0) {
        RecordHiddenStart(launch.command_line);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

}  // namespace winsim

using namespace winsim;

namespace {

std::string Utf8Argument(LPCWSTR text)
{
    // A null pointer and an empty string both give an empty string, which counts as absent
    // downstream.
    return text != nullptr ? Utf8FromWide(text) : std::string();
}

std::string Utf8Argument(LPCSTR text)
{
    return text != nullptr ? Utf8FromAnsi(text) : std::string();
}

// CreateProcessW, CreateProcessA and CreateProcessAsUserW: the failure check, then the common path with the
// given token (null: the creator's as it is now).
template <typename Char, typename StartupInfo>
BOOL CreateProcessPublic(const char* call, HANDLE token_handle, const Char* application_name,
                         const Char* command_line_text, BOOL inherit_handles, DWORD flags, LPVOID environment,
                         const Char* current_directory, const StartupInfo* startup_info,
                         LPPROCESS_INFORMATION information)
{
    std::string application = Utf8Argument(application_name);
    std::string command_line = Utf8Argument(command_line_text);
    // The failure key is the application name, or the command line when there is none.
    if (FailureInjected(call, application.empty() ? command_line : application)) {
        return FALSE;
    }
    if (startup_info == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TokenContents token;
    // No handle means the creator's current token. A given one needs query, duplicate and
    // assign-primary access, and impersonation tokens are refused.
    if (token_handle == nullptr) {
        token = ProcessTokenContents();
    } else if (!TokenQuery(token_handle, TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY, &token)) {
        return FALSE;
    } else if (token.type != TokenPrimary) {
        SetLastError(ERROR_BAD_TOKEN_TYPE);
        return FALSE;
    }
    std::string directory = Utf8Argument(current_directory);
    StartupHandles startup = {startup_info->dwFlags, startup_info->hStdInput, startup_info->hStdOutput,
                              startup_info->hStdError};
    std::vector<std::string> desktop;
    // Passed as an extra variable, so it replaces any variable of that name already in the child's
    // environment.
    if (startup_info->lpDesktop != nullptr && startup_info->lpDesktop[0] != 0) {
        desktop.push_back(std::string(kDesktopVariable) + "=" + Utf8Argument(startup_info->lpDesktop));
    }
    return CreateProcessUtf8(application, command_line, inherit_handles, flags, environment,
                             current_directory != nullptr ? &directory : nullptr, &startup, information, token,
                             desktop);
}

}  // namespace

extern "C" BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                      LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                      LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                      DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                      LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation)
{
    (void)lpProcessAttributes;
    (void)lpThreadAttributes;
    return CreateProcessPublic("CreateProcessW", nullptr, lpApplicationName, lpCommandLine, bInheritHandles,
                               dwCreationFlags, lpEnvironment, lpCurrentDirectory, lpStartupInfo,
                               lpProcessInformation);
}

extern "C" BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                                      LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                      LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                      DWORD dwCreationFlags, LPVOID lpEnvironment, LPCSTR lpCurrentDirectory,
                                      LPSTARTUPINFOA lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation)
{
    (void)lpProcessAttributes;
    (void)lpThreadAttributes;
    return CreateProcessPublic("CreateProcessA", nullptr, lpApplicationName, lpCommandLine, bInheritHandles,
                               dwCreationFlags, lpEnvironment, lpCurrentDirectory, lpStartupInfo,
                               lpProcessInformation);
}

// The child runs with the given primary token, in the token's session.
extern "C" BOOL WINAPI CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                            LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL bInheritHandles,
                                            DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                            LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation)
{
    // Refused here because CreateProcessPublic reads a null token as the creator's own.
    if (hToken == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return CreateProcessPublic("CreateProcessAsUserW", hToken, lpApplicationName, lpCommandLine, bInheritHandles,
                               dwCreationFlags, lpEnvironment, lpCurrentDirectory, lpStartupInfo,
                               lpProcessInformation);
}
