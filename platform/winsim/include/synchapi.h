// Named and unnamed mutexes. A named mutex is shared by every process of the machine: "Global\" names by all
// sessions, "Local\" and plain names by the processes of one session.
#pragma once

#include <windef.h>

#ifdef __cplusplus
extern "C" {
#endif

struct _SECURITY_ATTRIBUTES;

#define MUTEX_MODIFY_STATE 0x0001
#define MUTEX_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | MUTEX_MODIFY_STATE)

// A second creator of a name gets a handle to the same mutex and ERROR_ALREADY_EXISTS, when the mutex's descriptor
// (the first creator's) grants MUTEX_ALL_ACCESS, else ERROR_ACCESS_DENIED. Ownership is not modelled: a mutex is a
// named object whose existence counts, kept while any process holds a handle to it.
HANDLE WINAPI CreateMutexA(struct _SECURITY_ATTRIBUTES* lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
HANDLE WINAPI CreateMutexW(struct _SECURITY_ATTRIBUTES* lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
// Opens an existing named mutex with the access its descriptor grants; ERROR_FILE_NOT_FOUND when there is none.
HANDLE WINAPI OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
HANDLE WINAPI OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);

// Events, waits on several objects, and critical sections.
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3)
#define MAXIMUM_WAIT_OBJECTS 64

// An unnamed event (a name is refused with ERROR_INVALID_PARAMETER: no program here shares one). A manual-reset
// event stays signalled until ResetEvent; an auto-reset one lets one wait through and returns to not signalled.
HANDLE WINAPI CreateEventW(struct _SECURITY_ATTRIBUTES* lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                           LPCWSTR lpName);
BOOL WINAPI SetEvent(HANDLE hEvent);
BOOL WINAPI ResetEvent(HANDLE hEvent);
// Waits for one (bWaitAll false: the lowest signalled index) or all of 1 to MAXIMUM_WAIT_OBJECTS objects.
DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

// The record's size and fields follow Windows' layout; the stand-in keeps its lock behind LockSemaphore.
typedef struct _RTL_CRITICAL_SECTION {
    void* DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
} RTL_CRITICAL_SECTION, CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

#ifdef UNICODE
#define CreateEvent CreateEventW
#endif

#ifdef UNICODE
#define CreateMutex CreateMutexW
#define OpenMutex OpenMutexW
#else
#define CreateMutex CreateMutexA
#define OpenMutex OpenMutexA
#endif

#ifdef __cplusplus
}
#endif
