// The replacement context that travels through one key scope, and the bits of the flags word.
#pragma once

#include "common/memory.h"

#include <windows.h>
#include <winternl.h>

#define SIDCHNG_NAMES 0x1             // rename subkeys whose name begins with the old string SID
#define SIDCHNG_VALUES 0x2            // replace in values (all, or the listed ones)
#define SIDCHNG_SECURITY 0x4          // replace in the security descriptors of keys and files
#define SIDCHNG_IGNORE_MISSING 0x10   // a starting key or path that does not exist is no failure
#define SIDCHNG_EXACT 0x100           // whole SIDs and whole strings only
#define SIDCHNG_RECURSIVE 0x1000      // every subkey, every entry below a folder
#define SIDCHNG_SIMULATE 0x10000      // find and report only; write nothing

struct sidCtx {
    PSID sidOld;                // borrowed
    PSID sidNew;                // borrowed
    DWORD sidLength;            // the new SID's size in bytes
    UNICODE_STRING sidOldStr;   // LocalAlloc block ending with a NUL, which Length does not count
    UNICODE_STRING sidNewStr;
    DWORD flags;
    LPCWSTR* valueNames;        // null-ended list of value names, or null for all values; borrowed
    qlsrvBuffer queryBuf;       // 512 bytes at start
    qlsrvBuffer replaceBuf;
    qlsrvBuffer multiBuf;
    DWORD error;                // the first failure met in the key and its subtree
    UNICODE_STRING renamedTo;   // the new name of the key the scan's callback renamed last (in queryBuf)
};

// The first of two results that is a failure (0 when neither is).
inline DWORD sidFirstFailure(DWORD first, DWORD next)
{
    return first != ERROR_SUCCESS ? first : next;
}

// Fills ctx. 0; 8 when the query buffer cannot be had (ctx then holds nothing to free); or the string conversion's
// error, after which ctx has been released already.
DWORD sidCtxInit(sidCtx* ctx, PSID sidOld, PSID sidNew, DWORD length, DWORD flags, LPCWSTR* valueNames);
// Releases the buffers and the string forms; the SIDs and the value list are the caller's.
void sidCtxFree(sidCtx* ctx);
