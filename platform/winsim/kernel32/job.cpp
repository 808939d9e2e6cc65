// Job objects. On Linux a job holds process groups: every process assigned to it must lead its own
// group, and ending the job sends SIGKILL to each whole group. A job with the kill-on-close limit is
// ended when its last handle is closed, or when this process dies while holding it (see job_watcher.h).
#include <windows.h>

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "ntdll/handle_table.h"
#include "job_watcher.h"

namespace {

struct Job {
    winsim::KernelObject header;
    std::mutex lock;
    DWORD limit_flags = 0;
    std::vector<pid_t> groups;
    uint64_t watch_id = winsim::JobWatchNewId();
};

bool KillsOnClose(DWORD limit_flags)
{
    return (limit_flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) != 0;
}

void EndGroups(Job* job)
{
    std::lock_guard<std::mutex> guard(job->lock);
    for (pid_t group : job->groups) {
        kill(-group, SIGKILL);
    }
}

void JobDestroy(winsim::KernelObject* object)
{
    Job* job = reinterpret_cast<Job*>(object);
    if (KillsOnClose(job->limit_flags)) {
        EndGroups(job);
        winsim::JobWatchForget(job->watch_id);
    }
    delete job;
}

const winsim::HandleKind kJobKind = {"job", JobDestroy, nullptr, nullptr};

}  // namespace

extern "C" HANDLE WINAPI CreateJobObjectW(LPSECURITY_ATTRIBUTES lpJobAttributes, LPCWSTR lpName)
{
    if (lpName != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);  // named jobs are not simulated
        return nullptr;
    }
    Job* job = new Job;
    winsim::ObjectInit(&job->header, &kJobKind);
    bool inheritable = lpJobAttributes != nullptr && lpJobAttributes->bInheritHandle;
    return winsim::HandleCreate(&job->header, 0x1F001F /* JOB_OBJECT_ALL_ACCESS */, inheritable);
}

extern "C" BOOL WINAPI SetInformationJobObject(HANDLE hJob, JOBOBJECTINFOCLASS JobObjectInformationClass,
                                               LPVOID lpJobObjectInformation, DWORD cbJobObjectInformationLength)
{
    DWORD flags;
    if (JobObjectInformationClass == JobObjectExtendedLimitInformation) {
        if (cbJobObjectInformationLength != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
            SetLastError(ERROR_BAD_LENGTH);
            return FALSE;
        }
        flags = static_cast<JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(lpJobObjectInformation)
                    ->BasicLimitInformation.LimitFlags;
    } else if (JobObjectInformationClass == JobObjectBasicLimitInformation) {
        if (cbJobObjectInformationLength != sizeof(JOBOBJECT_BASIC_LIMIT_INFORMATION)) {
            SetLastError(ERROR_BAD_LENGTH);
            return FALSE;
        }
        flags = static_cast<JOBOBJECT_BASIC_LIMIT_INFORMATION*>(lpJobObjectInformation)->LimitFlags;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Job* job = winsim::RecordFromHandle<Job>(hJob, &kJobKind);
    if (job == nullptr) {
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(job->lock);
        if (KillsOnClose(flags) && !KillsOnClose(job->limit_flags)) {
            for (pid_t group : job->groups) {
                winsim::JobWatchAdd(job->watch_id, group);
            }
        } else if (!KillsOnClose(flags) && KillsOnClose(job->limit_flags)) {
            winsim::JobWatchForget(job->watch_id);
        }
        job->limit_flags = flags;
    }
    winsim::ObjectRelease(&job->header);
    return TRUE;
}

extern "C" BOOL WINAPI AssignProcessToJobObject(HANDLE hJob, HANDLE hProcess)
{
    DWORD pid = GetProcessId(hProcess);
    if (pid == 0) {
        return FALSE;
    }
    // Only a group leader can be ended together with everything it starts.
    if (getpgid(static_cast<pid_t>(pid)) != static_cast<pid_t>(pid)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    Job* job = winsim::RecordFromHandle<Job>(hJob, &kJobKind);
    if (job == nullptr) {
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(job->lock);
        job->groups.push_back(static_cast<pid_t>(pid));
        if (KillsOnClose(job->limit_flags)) {
            winsim::JobWatchAdd(job->watch_id, static_cast<pid_t>(pid));
        }
    }
    winsim::ObjectRelease(&job->header);
    return TRUE;
}

extern "C" BOOL WINAPI TerminateJobObject(HANDLE hJob, UINT uExitCode)
{
    (void)uExitCode;  // a process ended by a signal carries no exit code on Linux
    Job* job = winsim::RecordFromHandle<Job>(hJob, &kJobKind);
    if (job == nullptr) {
        return FALSE;
    }
    EndGroups(job);
    winsim::ObjectRelease(&job->header);
    return TRUE;
}
