// Loaded system libraries and the routines they export, looked up by name at run time.
#pragma once

#include <windef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef INT_PTR(WINAPI* FARPROC)(void);

// The system libraries are always loaded: "kernel32", "ntdll", "advapi32", ... with or without ".dll", in any
// case. Null with ERROR_MOD_NOT_FOUND for any other name.
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
// Null with ERROR_PROC_NOT_FOUND for a routine the stand-in does not export from that library.
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

#ifdef UNICODE
#define GetModuleHandle GetModuleHandleW
#else
#define GetModuleHandle GetModuleHandleA
#endif

#ifdef __cplusplus
}
#endif
