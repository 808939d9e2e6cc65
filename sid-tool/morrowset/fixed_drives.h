// The file-system scope of a run: every fixed drive from a: to z:, scanned and then flushed.
#pragma once

#include "run_result.h"

#include <windows.h>

// Scans and flushes every fixed drive; each drive whose scan fails is a failed step of `run` (the later drives are
// still scanned and flushed). A failed flush is reported only.
void scanFixedDrives(DWORD flags, PSID sidOld, DWORD sizeOld, PSID sidNew, DWORD sizeNew, runResult* run);
