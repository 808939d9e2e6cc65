// CreateThread and GetExitCodeThread: a detached Linux thread per call; its handle is signalled when it ends.
#include "core/failure_injection.h"
#include "ntdll/handle_table.h"
#include "signal_state.h"

#include <pthread.h>

#include <atomic>

namespace winsim {
namespace {

// DestroyThread and WaitThread cast the KernelObject pointer straight back to this record, which
// relies on header coming first.
struct ThreadObject {
    KernelObject header;
    LPTHREAD_START_ROUTINE start;
    LPVOID parameter;
    // Holds STILL_ACTIVE until the start routine returns. It is atomic because GetExitCodeThread
    // reads it from other threads.
    std::atomic<DWORD> exit_code;
    SignalState ended;
};

const DWORD kThreadAllAccess = STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF;
// Each CreateThread takes the next id from this counter. The ids are not related to Linux thread
// ids.
std::atomic<DWORD> next_thread_id{0x1000};

void DestroyThread(KernelObject* object)
{
    delete reinterpret_cast<ThreadObject*>(object);
}

DWORD WaitThread(KernelObject* object, DWORD milliseconds)
{
    // Waits never consume the signal. ended stays set, so every current and later wait sees the
    // thread as finished.
    return SignalWait(&reinterpret_cast<ThreadObject*>(object)->ended, milliseconds, false);
}

const HandleKind kThreadKind = {"Thread", DestroyThread, WaitThread, nullptr};

// The thread holds one reference to its record until it has ended.
void* RunThread(void* argument)
{
    ThreadObject* thread = static_cast<ThreadObject*>(argument);
    // The exit code is stored before the signal, so a waiter that wakes reads the real code, not
    // STILL_ACTIVE.
    thread->exit_code = thread->start(thread->parameter);
    SignalSet(&thread->ended, true);
    // Drops the reference CreateThread took for this thread. If the handle is already closed, the
    // record may be freed here.
    ObjectRelease(&thread->header);
    return nullptr;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                      LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                                      DWORD dwCreationFlags, LPDWORD lpThreadId)
{
    (void)lpThreadAttributes;
    (void)dwStackSize;
    if (FailureInjected("CreateThread")) {
        return nullptr;
    }
    // Only an immediate start is supported, so any creation flag is rejected.
    if (lpStartAddress == nullptr || dwCreationFlags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ThreadObject* thread = new ThreadObject;
    ObjectInit(&thread->header, &kThreadKind);
    thread->start = lpStartAddress;
    thread->parameter = lpParameter;
    thread->exit_code = STILL_ACTIVE;
    // This extra reference belongs to RunThread, so the record outlives a handle that is closed
    // while the thread still runs.
    ObjectReference(&thread->header);
    HANDLE handle = HandleCreate(&thread->header, kThreadAllAccess, false);
    if (handle == nullptr) {
        ObjectRelease(&thread->header);
        return nullptr;
    }
    pthread_t linux_thread;
    if (pthread_create(&linux_thread, nullptr, RunThread, thread) != 0) {
        // The thread never ran, so its reference is dropped here and closing the handle drops the
        // rest.
        ObjectRelease(&thread->header);
        CloseHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Nothing joins the thread; its handle's signal state is the only way to wait for it.
    pthread_detach(linux_thread);
    if (lpThreadId != nullptr) {
        *lpThreadId = next_thread_id++;
    }
    return handle;
}

extern "C" BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode)
{
    ThreadObject* thread = RecordFromHandle<ThreadObject>(hThread, &kThreadKind);
    if (thread == nullptr) {
        return FALSE;
    }
    if (lpExitCode != nullptr) {
        *lpExitCode = thread->exit_code;
    }
    // Releases the reference that RecordFromHandle's record was used under.
    ObjectRelease(&thread->header);
    return TRUE;
}
