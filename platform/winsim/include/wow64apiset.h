// Whether a process runs under the 32-bit emulation layer of 64-bit Windows.
#pragma once

#include <windef.h>

#ifdef __cplusplus
extern "C" {
#endif

// TRUE for a 32-bit program on a machine of architecture amd64. A program's Linux build tells the stand-in that it
// stands for a 32-bit program by linking platform/winsim/kernel32/bits32/image_bits32.cpp; every other program
// counts as a native program of the machine.
BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process);

#ifdef __cplusplus
}
#endif
