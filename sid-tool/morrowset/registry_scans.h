// The registry scopes of morrowset itself: the full scan of every subkey of a root, and the user profile hives that
// are not loaded, each loaded, scanned and unloaded in turn. Only key security is rewritten there. Each subkey and
// each profile is a step of the run: its failure is counted in `run` and the scope goes on.
#pragma once

#include "run_result.h"

#include <windows.h>

// Every subkey of root, opened with ownership taken where denied; rootName names the root in the lines.
void scanRootSubkeys(HKEY root, LPCWSTR rootName, PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew, DWORD flags,
                     runResult* run);
// The hives of the profile list that are not in use; a profile list that cannot be opened is a failed step too.
void scanProfileHives(PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew, DWORD flags, runResult* run);
// The hive loaded as loadName below HKEY_LOCAL_MACHINE; the open's or the replacement's error code.
DWORD scanLoadedHive(LPCWSTR loadName, PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew, DWORD flags);
