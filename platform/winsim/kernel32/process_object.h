// Process objects: a real Linux process seen through a pidfd, with a full 32-bit exit code.
//
// Exit codes: a Linux exit status has 8 bits, so a program started by CreateProcess that ends through ExitProcess
// (which also ends a `wmain` that returns) first writes its 32-bit code to <root>/run/exit/<pid>-<start time>; the
// process object reads that file once the process has ended, and its creator removes it. TerminateProcess writes
// the file for the process it ends. Without the file the Linux status counts: the exit status
// itself, or for a process killed by a signal a Windows-style code (see ExitCodeOfSignal).
#pragma once

#include "ntdll/handle_table.h"

#include <sys/types.h>

#include <mutex>

namespace winsim {

struct ProcessObject {
    KernelObject header;
    pid_t pid;
    int pidfd;
    unsigned long long start_time;  // clock ticks after boot, from /proc/<pid>/stat; 0 if unknown
    bool own_child;                 // started by this process: it reaps it
    std::mutex lock;
    bool ended;
    bool exit_known;
    DWORD exit_code;
};

extern const HandleKind kProcessKind;
extern const HandleKind kThreadKind;

// A process object for a live Linux process, or nullptr with the last error set.
ProcessObject* ProcessObjectOpen(pid_t pid, bool own_child);

// Handle for the main thread of a process: waits like the process.
HANDLE ThreadHandleCreate(ProcessObject* process, DWORD access, bool inheritable);

// The Windows exit code reported for a process ended by a Linux signal.
DWORD ExitCodeOfSignal(int signal_number);

// Start time of a Linux process in clock ticks after boot; 0 if unknown.
unsigned long long ProcessStartTime(pid_t pid);
// This process's start time, read once.
unsigned long long OwnStartTime();

// A live process with this pid and start time; a zombie (ended, not yet reaped) is not alive.
bool ProcessAlive(long long pid, long long process_start);
// A live process with this pid, whenever it started.
bool ProcessRunning(pid_t pid);

// The file a process with this pid and start time writes its exit code to; false without a machine.
bool ExitCodeFilePath(pid_t pid, unsigned long long start_time, std::string* path);
// Writes the exit code for the creator; false when it cannot be written.
bool WriteExitCodeFile(pid_t pid, unsigned long long start_time, DWORD code);

}  // namespace winsim
