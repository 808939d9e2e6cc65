// Critical sections: a recursive lock of the process, kept behind the record's LockSemaphore.
#include <windows.h>

#include <mutex>

namespace {

// Valid only between InitializeCriticalSection, which allocates the mutex, and
// DeleteCriticalSection, which frees it.
std::recursive_mutex* LockOf(LPCRITICAL_SECTION section)
{
    return static_cast<std::recursive_mutex*>(section->LockSemaphore);
}

}  // namespace

extern "C" void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    *lpCriticalSection = {};
    // LockCount is set to -1 here and no later call in this file changes it.
    lpCriticalSection->LockCount = -1;
    lpCriticalSection->LockSemaphore = new std::recursive_mutex;
}

extern "C" void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    LockOf(lpCriticalSection)->lock();
    // Counted only after the lock is held, so only the owning thread changes it.
    ++lpCriticalSection->RecursionCount;
}

extern "C" void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    --lpCriticalSection->RecursionCount;
    LockOf(lpCriticalSection)->unlock();
}

extern "C" void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection)
{
    delete LockOf(lpCriticalSection);
    // Clears the pointer so the record no longer refers to the freed mutex.
    lpCriticalSection->LockSemaphore = nullptr;
}
