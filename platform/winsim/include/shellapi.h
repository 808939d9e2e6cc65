// Shell calls: splitting a command line into arguments.
#pragma once

#include <windef.h>

#ifdef __cplusplus
extern "C" {
#endif

// One LocalAlloc block of the pointer array and the strings; freed with one LocalFree.
LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);

#ifdef __cplusplus
}
#endif
