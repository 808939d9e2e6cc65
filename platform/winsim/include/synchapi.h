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

// A second creator of a name gets a handle to the same mutex and ERROR_ALREADY_EXISTS; the descriptor of the
// first creator stays. Access to an existing mutex is not checked against its descriptor, and ownership is not
// modelled: a mutex is a named object whose existence counts, kept while any process holds a handle to it.
HANDLE WINAPI CreateMutexA(struct _SECURITY_ATTRIBUTES* lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
HANDLE WINAPI CreateMutexW(struct _SECURITY_ATTRIBUTES* lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);

#ifdef UNICODE
#define CreateMutex CreateMutexW
#else
#define CreateMutex CreateMutexA
#endif

#ifdef __cplusplus
}
#endif
