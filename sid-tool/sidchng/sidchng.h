// The SID change library: ownership of files whose security the process may not read, and the walk of a folder
// tree that replaces the old SID in the security of every entry.
#pragma once

#include "common/memory.h"

#include <windows.h>

// Makes the process token's default owner the owner of a file or folder (a long path); nothing else of its
// descriptor changes. 0, or the Win32 error.
DWORD takeFileOwnership(LPCWSTR path);

// Replaces the old SID in the security of the file or folder at `path` (a drive root "X:" counts as a folder) and,
// with SIDCHNG_RECURSIVE, of every entry below it; reparse points are handled but not walked through. Flags:
// SIDCHNG_SECURITY, SIDCHNG_IGNORE_MISSING, SIDCHNG_EXACT, SIDCHNG_SIMULATE, SIDCHNG_RECURSIVE. 0; 87 for an
// unusable pair; 8, 1359 (a tree deeper than 256) or the start path's GetFileAttributesW error.
DWORD sidReplaceInPath(LPCWSTR path, DWORD flags, PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew);
// One entry of the walk: pathBuffer holds its long path of `length` characters; the buffers serve the whole walk.
DWORD sidReplaceInPathImpl(qlsrvBuffer* pathBuffer, DWORD length, DWORD attributes, PSID sidOld, PSID sidNew,
                           DWORD sidLength, qlsrvBuffer* sdBuffer, DWORD flags, DWORD depth);
