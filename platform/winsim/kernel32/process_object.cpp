// Process and thread kernel objects, OpenProcess, waiting, exit codes, TerminateProcess, ExitProcess.
#include "process_object.h"

#include "process_startup.h"

#include "core/failure_injection.h"
#include "core/machine_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace winsim {
namespace {

// These are the status codes that ExitCodeOfSignal reports for the signals mapped to them.
constexpr DWORD kStatusAccessViolation = 0xC0000005;
constexpr DWORD kStatusIllegalInstruction = 0xC000001D;
constexpr DWORD kStatusIntegerDivideByZero = 0xC0000094;
constexpr DWORD kStatusControlCExit = 0xC000013A;
constexpr DWORD kAbortExitCode = 3;

// A thread handle owns a reference to its process and has no descriptor of its own.
struct ThreadObject {
    KernelObject header;
    ProcessObject* process;
};

int OpenPidfd(pid_t pid)
{
    // Gives -1 when the process is gone or the call fails.
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

void DestroyProcess(KernelObject* object)
{
    ProcessObject* process = reinterpret_cast<ProcessObject*>(object);
    // Runs on the last release. A child that has not been seen to end is reaped by a detached
    // thread, so no zombie is left.
    if (process->own_child && !process->ended) {
        // Nobody can wait for it any more: reap it when it ends, so that it leaves no zombie behind.
        std::string exit_file;
        // A start time of 0 means it is unknown, and then there is no exit-code file to remove.
        if (process->start_time == 0 || !ExitCodeFilePath(process->pid, process->start_time, &exit_file)) {
            exit_file.clear();
        }
        // pid and path are captured by value because `process` is deleted right below.
        std::thread([pid = process->pid, exit_file] {
            siginfo_t info{};
            // Only EINTR retries; any other error ends the wait.
            while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED) != 0 && errno == EINTR) {
            }
            if (!exit_file.empty()) {
                unlink(exit_file.c_str());
            }
        }).detach();
    }
    close(process->pidfd);
    delete process;
}

bool ReadExitCodeFile(ProcessObject* process, DWORD* code)
{
    std::string path;
    if (process->start_time == 0 || !ExitCodeFilePath(process->pid, process->start_time, &path)) {
        return false;
    }
    FILE* file = fopen(path.c_str(), "re");
    if (file == nullptr) {
        return false;
    }
    unsigned long value = 0;
    bool read = fscanf(file, "%lu", &value) == 1;
    fclose(file);
    // Only the creator removes the file; for a process opened by OpenProcess it is left for that
    // creator.
    if (process->own_child) {
        unlink(path.c_str());
    }
    *code = static_cast<DWORD>(value);
    // *code is written even when fscanf fails, but the false result makes callers ignore it.
    return read;
}

// Collects the exit code of an ended process; the caller holds the lock.
void CollectExitCode(ProcessObject* process)
{
    siginfo_t info{};
    // An own child is reaped here. For any other process, WNOWAIT leaves the status for its real
    // parent.
    int options = WEXITED | WNOHANG | (process->own_child ? 0 : WNOWAIT);
    // With WNOHANG, an si_pid of 0 means no status was ready.
    bool have_status = waitid(P_PIDFD, static_cast<id_t>(process->pidfd), &info, options) == 0 && info.si_pid != 0;
    DWORD code;
    // The file wins because it holds the full code. ExitProcess(300) leaves 300 in the file, while
    // the Linux status holds only 44.
    if (ReadExitCodeFile(process, &code)) {
        process->exit_code = code;
        process->exit_known = true;
    } else if (have_status) {
        process->exit_code = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status)
                                                        : ExitCodeOfSignal(info.si_status);
        process->exit_known = true;
    }
    // `ended` is set even when no code was found; GetExitCodeProcess then fails with
    // ERROR_ACCESS_DENIED.
    process->ended = true;
}

// True once the process has ended; collects its exit code then.
bool PollEnded(ProcessObject* process, int timeout_ms)
{
    {
        std::lock_guard<std::mutex> guard(process->lock);
        if (process->ended) {
            return true;
        }
    }
    // The pidfd becomes readable when the process ends. The lock is not held while polling, so
    // other threads are not blocked.
    pollfd entry{process->pidfd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    // Both a timeout and a poll error count as not ended.
    if (ready <= 0) {
        return false;
    }
    std::lock_guard<std::mutex> guard(process->lock);
    // Checked again because another thread may have collected the code while this one polled;
    // collecting twice would try to reap an own child again.
    if (!process->ended) {
        CollectExitCode(process);
    }
    return true;
}

DWORD WaitProcessEnd(ProcessObject* process, DWORD milliseconds)
{
    // poll takes an int: wait in slices so that long finite timeouts stay exact.
    constexpr DWORD kSlice = 0x7FFFFFFF;
    DWORD left = milliseconds;
    for (;;) {
        // For 0xFFFFFFFE ms the first slice is 0x7FFFFFFF, the second takes the rest, and left
        // then reaches 0. A timeout of 0 polls once and returns WAIT_TIMEOUT.
        int timeout = milliseconds == INFINITE ? -1 : static_cast<int>(left < kSlice ? left : kSlice);
        if (PollEnded(process, timeout)) {
            return WAIT_OBJECT_0;
        }
        if (milliseconds != INFINITE) {
            left -= static_cast<DWORD>(timeout);
            if (left == 0) {
                return WAIT_TIMEOUT;
            }
        }
    }
}

DWORD WaitProcess(KernelObject* object, DWORD milliseconds)
{
    return WaitProcessEnd(reinterpret_cast<ProcessObject*>(object), milliseconds);
}

int ProcessDescriptor(KernelObject* object)
{
    return reinterpret_cast<ProcessObject*>(object)->pidfd;
}

void DestroyThread(KernelObject* object)
{
    ThreadObject* thread = reinterpret_cast<ThreadObject*>(object);
    // Drops the reference taken in ThreadHandleCreate.
    ObjectRelease(&thread->process->header);
    delete thread;
}

DWORD WaitThread(KernelObject* object, DWORD milliseconds)
{
    // A thread handle is signalled when its whole process ends.
    return WaitProcessEnd(reinterpret_cast<ThreadObject*>(object)->process, milliseconds);
}

// What /proc/<pid>/stat tells of a process: its state letter and its start time in clock ticks after boot.
struct ProcessStat {
    char state;
    unsigned long long start_time;
};

// False when the process is gone or its line cannot be read.
bool ReadProcessStat(pid_t pid, ProcessStat* stat)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* file = fopen(path, "re");
    if (file == nullptr) {
        return false;
    }
    char line[1024];
    // At most 1023 bytes are read, leaving room for the terminator.
    size_t length = fread(line, 1, sizeof line - 1, file);
    fclose(file);
    line[length] = '\0';
    // The command name may hold spaces and parentheses: fields are counted after its last ')'.
    const char* field = strrchr(line, ')');
    // Field 3 is the state; fields 4..21 are skipped; field 22 is the start time.
    return field != nullptr && field[1] == ' ' &&
           sscanf(field + 2, "%c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                  &stat->state, &stat->start_time) == 2;
}

// Not ended: a zombie (ended, not yet reaped) or a dead process is not running.
bool IsRunning(const ProcessStat& stat)
{
    // 'Z' is a zombie and 'X' a dead process.
    return stat.state != 'Z' && stat.state != 'X';
}

}  // namespace

bool WriteExitCodeFile(pid_t pid, unsigned long long start_time, DWORD code)
{
    std::string path;
    if (start_time == 0 || !ExitCodeFilePath(pid, start_time, &path)) {
        return false;
    }
    // Written to a temporary name and then renamed, so a reader sees either no file or a complete
    // one.
    std::string temporary = path + ".tmp";
    FILE* file = fopen(temporary.c_str(), "we");
    if (file == nullptr) {
        return false;
    }
    bool written = fprintf(file, "%lu\n", static_cast<unsigned long>(code)) > 0;
    written = fclose(file) == 0 && written;
    return written && rename(temporary.c_str(), path.c_str()) == 0;
}

// A process can be waited on and exposes its pidfd; a thread can only be waited on.
const HandleKind kProcessKind = {"Process", DestroyProcess, WaitProcess, ProcessDescriptor};
const HandleKind kThreadKind = {"Thread", DestroyThread, WaitThread, nullptr};

DWORD ExitCodeOfSignal(int signal_number)
{
    switch (signal_number) {
    case SIGSEGV:
    case SIGBUS:
        return kStatusAccessViolation;
    case SIGILL:
        return kStatusIllegalInstruction;
    case SIGFPE:
        return kStatusIntegerDivideByZero;
    case SIGINT:
        return kStatusControlCExit;
    case SIGABRT:
        return kAbortExitCode;
    default:
        // SIGKILL and SIGTERM, among others, give 1.
        return 1;  // killed from outside, as by a forced task kill
    }
}

unsigned long long ProcessStartTime(pid_t pid)
{
    ProcessStat stat;
    // 0 serves as "unknown" everywhere a start time is checked.
    return ReadProcessStat(pid, &stat) ? stat.start_time : 0;
}

unsigned long long OwnStartTime()
{
    // Read once, on the first call.
    static unsigned long long start_time = ProcessStartTime(getpid());
    return start_time;
}

bool ProcessAlive(long long pid, long long process_start)
{
    ProcessStat stat;
    // The start time must match, so a pid that has been reused by another process does not count.
    return pid > 0 && ReadProcessStat(static_cast<pid_t>(pid), &stat) &&
           static_cast<long long>(stat.start_time) == process_start && IsRunning(stat);
}

bool ProcessRunning(pid_t pid)
{
    ProcessStat stat;
    return pid > 0 && ReadProcessStat(pid, &stat) && IsRunning(stat);
}

bool ExitCodeFilePath(pid_t pid, unsigned long long start_time, std::string* path)
{
    // Pairing pid with start time, as in "exit/4242-<ticks>", keeps a reused pid from picking up
    // an older process's file.
    return MachineRunPath("exit/" + std::to_string(pid) + "-" + std::to_string(start_time), path);
}

ProcessObject* ProcessObjectOpen(pid_t pid, bool own_child)
{
    int pidfd = pid > 0 ? OpenPidfd(pid) : -1;
    if (pidfd < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Close-on-exec keeps children spawned later from inheriting the pidfd.
    fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    ProcessObject* process = new ProcessObject;
    ObjectInit(&process->header, &kProcessKind);
    process->pid = pid;
    process->pidfd = pidfd;
    // Read after the pidfd is open; 0 if /proc no longer has the process.
    process->start_time = ProcessStartTime(pid);
    process->own_child = own_child;
    process->ended = false;
    process->exit_known = false;
    process->exit_code = 0;
    return process;
}

HANDLE ThreadHandleCreate(ProcessObject* process, DWORD access, bool inheritable)
{
    ThreadObject* thread = new ThreadObject;
    ObjectInit(&thread->header, &kThreadKind);
    // Released in DestroyThread, so the process outlives every thread handle made for it.
    ObjectReference(&process->header);
    thread->process = process;
    return HandleCreate(&thread->header, access, inheritable);
}

}  // namespace winsim

using namespace winsim;

extern "C" DWORD WINAPI GetCurrentProcessId(void)
{
    return static_cast<DWORD>(getpid());
}

extern "C" DWORD WINAPI GetCurrentThreadId(void)
{
    return static_cast<DWORD>(gettid());
}

extern "C" HANDLE WINAPI OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId)
{
    if (FailureInjected("OpenProcess", std::to_string(dwProcessId))) {
        return nullptr;
    }
    // own_child false: this handle never reaps the process and never removes its exit-code file.
    ProcessObject* process = ProcessObjectOpen(static_cast<pid_t>(dwProcessId), false);
    if (process == nullptr) {
        return nullptr;
    }
    return HandleCreate(&process->header, dwDesiredAccess, bInheritHandle != FALSE);
}

extern "C" DWORD WINAPI GetProcessId(HANDLE Process)
{
    if (Process == GetCurrentProcess()) {
        return GetCurrentProcessId();
    }
    // The object comes back referenced and is released once its pid is read.
    ProcessObject* process = RecordFromHandle<ProcessObject>(Process, &kProcessKind);
    if (process == nullptr) {
        return 0;
    }
    DWORD pid = static_cast<DWORD>(process->pid);
    ObjectRelease(&process->header);
    return pid;
}

// A process that ended without an exit-code file and whose Linux status was taken by another parent has no
// known exit code: that is reported as ERROR_ACCESS_DENIED rather than a made-up code.
extern "C" BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    if (FailureInjected("GetExitCodeProcess")) {
        return FALSE;
    }
    if (lpExitCode == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if (hProcess == GetCurrentProcess()) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    ProcessObject* process = RecordFromHandle<ProcessObject>(hProcess, &kProcessKind);
    if (process == nullptr) {
        return FALSE;
    }
    BOOL result = TRUE;
    // A zero timeout makes this a check that does not block.
    if (!PollEnded(process, 0)) {
        *lpExitCode = STILL_ACTIVE;
    } else {
        std::lock_guard<std::mutex> guard(process->lock);
        if (process->exit_known) {
            *lpExitCode = process->exit_code;
        } else {
            SetLastError(ERROR_ACCESS_DENIED);
            result = FALSE;
        }
    }
    ObjectRelease(&process->header);
    return result;
}

extern "C" BOOL WINAPI TerminateProcess(HANDLE hProcess, UINT uExitCode)
{
    if (FailureInjected("TerminateProcess")) {
        return FALSE;
    }
    if (hProcess == GetCurrentProcess()) {
        // ExitProcess does not return.
        ExitProcess(uExitCode);
    }
    ProcessObject* process = RecordFromHandle<ProcessObject>(hProcess, &kProcessKind);
    if (process == nullptr) {
        return FALSE;
    }
    BOOL result = TRUE;
    // A process that has already ended cannot be terminated.
    if (PollEnded(process, 0)) {
        SetLastError(ERROR_ACCESS_DENIED);
        result = FALSE;
    } else {
        // The file is written before the kill so that collection reads uExitCode rather than the 1
        // mapped from SIGKILL. If writing fails, the code falls back to that 1.
        WriteExitCodeFile(process->pid, process->start_time, uExitCode);
        if (syscall(SYS_pidfd_send_signal, process->pidfd, SIGKILL, nullptr, 0) != 0) {
            SetLastError(ERROR_ACCESS_DENIED);
            result = FALSE;
        }
    }
    ObjectRelease(&process->header);
    return result;
}

// Only a process started by CreateProcess leaves its exit code behind: its creator reads and removes the file.
extern "C" void WINAPI ExitProcess(UINT uExitCode)
{
    // A process not started by CreateProcess leaves only the low byte of its code in its Linux
    // status.
    if (ProcessStartedByCreateProcess()) {
        WriteExitCodeFile(getpid(), ProcessStartTime(getpid()), uExitCode);
    }
    // Linux keeps 8 bits of the status: ExitProcess(300) exits with 44.
    exit(static_cast<int>(uExitCode & 0xFF));
}
