// WaitForInputIdle: a process waits for input once the thread that runs its windows asks for a message.
//
// Only the process's main thread is looked at (the programs of the machine run their windows there), and a process
// busy again makes a later call wait again, where Windows answers every call after the first idle at once. A process
// whose main thread has no message queue yet is waited for, as Windows waits for a new GUI program; one that ends
// before it asks for a message gives WAIT_FAILED.
#include <windows.h>

#include "core/failure_injection.h"
#include "kernel32/process_object.h"
#include "message_queue.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace winsim;

namespace {

constexpr long long kLookMs = 10;  // the longest one look at the thread waits for its answer

long long NowMs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1000000;
}

}  // namespace

extern "C" DWORD WINAPI WaitForInputIdle(HANDLE hProcess, DWORD dwMilliseconds)
{
    if (FailureInjected("WaitForInputIdle")) {
        return WAIT_FAILED;
    }
    ProcessObject* process = RecordFromHandle<ProcessObject>(hProcess, &kProcessKind);
    if (process == nullptr) {
        return WAIT_FAILED;
    }
    pid_t pid = process->pid;  // on Linux the main thread's id too
    ObjectRelease(&process->header);
    long long deadline = dwMilliseconds == INFINITE ? -1 : NowMs() + dwMilliseconds;
    for (;;) {
        if (!ProcessRunning(pid)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        long long left = deadline < 0 ? kLookMs : std::max(0LL, deadline - NowMs());
        long long look = std::min(left, kLookMs);
        // A thread answers a sync when it next asks for a message; one without a queue cannot be reached yet.
        if (QueueSync(static_cast<DWORD>(pid), static_cast<DWORD>(pid), static_cast<DWORD>(look))) {
            return 0;
        }
        if (GetLastError() != ERROR_TIMEOUT) {
            std::this_thread::sleep_for(std::chrono::milliseconds(look));  // real time, also on a virtual clock
        }
        if (deadline >= 0 && NowMs() >= deadline) {
            return WAIT_TIMEOUT;
        }
    }
}
