// The SID change library: ownership of files whose security the process may not read, and the scopes of the
// replacement: registry keys and paths, the file-sharing server GUID, and folder trees.
#pragma once

#include "common/memory.h"

#include <windows.h>

// Makes the process token's default owner the owner of a file or folder (a long path); nothing else of its
// descriptor changes. 0, or the Win32 error.
DWORD takeFileOwnership(LPCWSTR path);

// Replaces the old SID in the security of the file or folder at `path` (a drive root "X:" counts as a folder) and,
// with SIDCHNG_RECURSIVE, of every entry below it; reparse points are handled but not walked through. Flags:
// SIDCHNG_SECURITY, SIDCHNG_IGNORE_MISSING, SIDCHNG_EXACT, SIDCHNG_SIMULATE, SIDCHNG_RECURSIVE. 0; 87 for an
// unusable pair; the start path's GetFileAttributesW error; else the first failure of the walk: an entry's
// descriptor, 1359 for a folder deeper than 256 (not listed; the walk goes on with its siblings), or 8 (which ends
// the walk).
DWORD sidReplaceInPath(LPCWSTR path, DWORD flags, PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew);
// One entry of the walk: pathBuffer holds its long path of `length` characters; the buffers serve the whole walk.
DWORD sidReplaceInPathImpl(qlsrvBuffer* pathBuffer, DWORD length, DWORD attributes, PSID sidOld, PSID sidNew,
                           DWORD sidLength, qlsrvBuffer* sdBuffer, DWORD flags, DWORD depth);

// The toolkit flags of a scope's key opens: the ownership fallback where access is denied, which a simulation only
// reports (REGTK_SIMULATE).
DWORD sidToolkitFlags(DWORD flags);
// Whether a failed key open is a key that a simulation passed over because only ownership would open it (the
// toolkit has logged it): no failure then.
bool sidPassedOver(DWORD flags, DWORD error);

// One row of a table of key paths below a root; the table ends with a row whose flags are 0.
struct sidKeyPath {
    LPCWSTR path;
    DWORD flags;            // added to the caller's flags word
    LPCWSTR* valueNames;    // null-ended list of the values to examine, or null for all
};

// The replacement in the open key (its security and values as the flags say) and, with SIDCHNG_RECURSIVE, in its
// whole subtree, which is walked on after a failure. 0, 87 for an unusable pair of SIDs, or the Win32 code of the
// first failure in the key, a subkey or the scan.
DWORD sidReplaceInKey(HANDLE key, DWORD flags, LPCWSTR* valueNames, PSID sidOld, DWORD sizeOld, PSID sidNew,
                      DWORD sizeNew);
// The same with the key's name for its own lines (the names of the keys below are relative to it).
DWORD sidReplaceInNamedKey(HANDLE key, LPCWSTR keyName, DWORD flags, LPCWSTR* valueNames, PSID sidOld, DWORD sizeOld,
                           PSID sidNew, DWORD sizeNew);
// Opens root\path (ownership taken where denied) and replaces in it; a missing key is no failure only with
// SIDCHNG_IGNORE_MISSING.
DWORD sidReplaceInKeyPath(HKEY root, DWORD flags, LPCWSTR path, LPCWSTR* valueNames, PSID sidOld, DWORD sizeOld,
                          PSID sidNew, DWORD sizeNew);
// Every row in order, also after a failure; the first failure's code is returned.
DWORD sidReplaceInKeyPaths(HKEY root, DWORD flags, const sidKeyPath* paths, PSID sidOld, DWORD sizeOld, PSID sidNew,
                           DWORD sizeNew);
// The built-in table of the paths below HKEY_LOCAL_MACHINE that hold the machine SID in names, values or security.
DWORD sidReplaceInSelectedPaths(HKEY root, DWORD flags, PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew);
// Writes a new UUID into the file-sharing server's "Guid" below root; under simulation too.
DWORD lanmanServerReplaceGuid(HKEY root);
