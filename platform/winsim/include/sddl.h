// Security identifiers as strings ("S-1-5-32-544").
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// The string is allocated with LocalAlloc; the caller frees it with LocalFree.
BOOL WINAPI ConvertSidToStringSidA(PSID Sid, LPSTR* StringSid);
BOOL WINAPI ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid);

#ifdef UNICODE
#define ConvertSidToStringSid ConvertSidToStringSidW
#else
#define ConvertSidToStringSid ConvertSidToStringSidA
#endif

#ifdef __cplusplus
}
#endif
