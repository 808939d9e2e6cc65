// The registry scopes of morrowset itself: the full scan of every subkey of a root, and the user profile hives that
// are not loaded, each loaded, scanned and unloaded in turn. Only key security is rewritten there.
#pragma once

#include <windows.h>

// Every subkey of root, opened with ownership taken where denied; rootName names the root in the lines. Always 0.
DWORD scanRootSubkeys(HKEY root, LPCWSTR rootName, PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew,
                      DWORD flags);
// The hives of the profile list that are not in use. Nonzero only when the profile list cannot be opened.
DWORD scanProfileHives(PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew, DWORD flags);
// The hive loaded as loadName below HKEY_LOCAL_MACHINE; the open's error code.
DWORD scanLoadedHive(LPCWSTR loadName, PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew, DWORD flags);
