#include "service_restart.h"

#include "core/error_text.h"
#include "service_db.h"

#include "kernel32/process_object.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#ifndef PIDFD_SIGNAL_PROCESS_GROUP
#define PIDFD_SIGNAL_PROCESS_GROUP (1U << 2)
#endif

namespace winsim {
namespace {

constexpr int kEndWaitMs = 5000;  // for a killed process to be gone

// A pidfd for the process a record names, when that process still runs: a pid of a record that has gone may
// belong to another process by now, so the start time must match too. -1 otherwise.
int OpenRecordedProcess(long long pid, long long start_time)
{
    if (pid <= 0 || start_time == 0) {
        return -1;
    }
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (pidfd >= 0 && static_cast<long long>(ProcessStartTime(static_cast<pid_t>(pid))) != start_time) {
        close(pidfd);
        return -1;
    }
    return pidfd;
}

// Kills the process behind `pidfd`, with the process group it leads when `group`.
void KillRecordedProcess(int pidfd, long long pid, bool group)
{
    unsigned flags = group ? PIDFD_SIGNAL_PROCESS_GROUP : 0;
    if (syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, flags) != 0 && group && errno == EINVAL) {
        kill(-static_cast<pid_t>(pid), SIGKILL);  // a kernel without group signals through a pidfd
    }
}

void AwaitEnd(int pidfd)
{
    pollfd entry{pidfd, POLLIN, 0};
    while (poll(&entry, 1, kEndWaitMs) < 0 && errno == EINTR) {
    }
    close(pidfd);
}

// Ends the service's supervisor with its process group (which holds the service process, also one it has just
// created and not yet recorded) and the recorded service process, and waits until they are gone.
void EndServiceProcesses(const ServiceRuntime& runtime)
{
    int supervisor = OpenRecordedProcess(runtime.supervisor_pid, runtime.supervisor_start);
    int service = OpenRecordedProcess(runtime.status.dwProcessId, runtime.process_start);
    if (supervisor >= 0) {
        KillRecordedProcess(supervisor, runtime.supervisor_pid, true);
    }
    if (service >= 0) {
        KillRecordedProcess(service, runtime.status.dwProcessId, false);
    }
    for (int pidfd : {supervisor, service}) {
        if (pidfd >= 0) {
            AwaitEnd(pidfd);
        }
    }
}

}  // namespace

bool ScmRestart(std::string* error)
{
    StoreTransaction transaction;
    std::vector<WideString> names;
    DWORD result = ScmBegin(&transaction) ? ScmListServices(transaction.db, &names) : GetLastError();
    for (size_t i = 0; result == ERROR_SUCCESS && i < names.size(); ++i) {
        std::string fold;
        ServiceRuntime runtime;
        if (!ScmFoldName(names[i].c_str(), &fold) ||
            (result = ScmReadRuntime(transaction.db, fold, &runtime)) != ERROR_SUCCESS) {
            continue;
        }
        EndServiceProcesses(runtime);
        if (runtime.delete_pending) {
            runtime.status.dwCurrentState = SERVICE_STOPPED;
            runtime.status.dwProcessId = 0;
            runtime.supervisor_pid = 0;
            result = ScmWriteRuntime(transaction.db, runtime);
            if (result == ERROR_SUCCESS) {
                result = ScmFinishPendingDelete(transaction.db, fold);
            }
        } else {
            result = ScmDropRuntime(transaction.db, fold);
        }
    }
    if (result != ERROR_SUCCESS || !transaction.Commit()) {
        *error = "the services cannot be reset: " + ErrorText(result != ERROR_SUCCESS ? result : GetLastError());
        return false;
    }
    return true;
}

}  // namespace winsim
