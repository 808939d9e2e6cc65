// Environment blocks of users.
#pragma once

#include <windef.h>

#ifdef __cplusplus
extern "C" {
#endif

// A UTF-16 block ("name=value" strings, an empty one last) of the machine environment and the token's user's
// variables (USERNAME, USERPROFILE, HOMEDRIVE, HOMEPATH); with bInherit also this process's variables beneath them.
BOOL WINAPI CreateEnvironmentBlock(LPVOID* lpEnvironment, HANDLE hToken, BOOL bInherit);
BOOL WINAPI DestroyEnvironmentBlock(LPVOID lpEnvironment);

#ifdef __cplusplus
}
#endif
