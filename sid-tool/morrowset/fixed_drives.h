// The file-system scope of a run: every fixed drive from a: to z:, scanned and then flushed.
#pragma once

#include <windows.h>

// Scans and flushes every fixed drive. 0, or the error code of the first drive whose scan failed (the later drives
// are still scanned and flushed).
DWORD scanFixedDrives(DWORD flags, PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew);
