// The system's <stdio.h> plus the Microsoft C run-time's secure and wide file opening.
#pragma once

#include_next <stdio.h>

#ifndef __cplusplus
#include <uchar.h>
#endif

#ifndef _ERRNO_T_DEFINED
#define _ERRNO_T_DEFINED
typedef int errno_t;
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Opens a file by its Windows path. Modes: r, w or a, then any of + b t x; text mode (the default) writes "\n" as
// "\r\n" and reads "\r\n" as "\n", and a Ctrl-Z ends the data read. Returns 0, or an errno value with *file null.
errno_t fopen_s(FILE** file, const char* filename, const char* mode);
errno_t _wfopen_s(FILE** file, const char16_t* filename, const char16_t* mode);
FILE* _wfopen(const char16_t* filename, const char16_t* mode);
// fopen with a sharing mode from <share.h> (_SH_DENYNO: others may read and write meanwhile). The stand-in
// does not simulate sharing, so the mode is accepted and not enforced. Returns null on failure.
FILE* _fsopen(const char* filename, const char* mode, int shflag);

#ifdef __cplusplus
}
#endif
