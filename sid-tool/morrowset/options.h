// morrowset's command line: options after a dash, several per argument, taken left to right.
#pragma once

#include <windows.h>

struct morrowsetOptions {
    DWORD flags;    // the flags word every scope is given
    bool fast;      // f: no full scans, no profile hives
    bool reboot;    // b
    bool powerOff;  // r (b wins)
};

// Fills options (and `verbosity`) from the arguments after the program name. False when the process ends at once
// with *exitCode: 0 after h printed the usage text, -1 after an invalid option was reported.
bool parseOptions(int argc, WCHAR** argv, morrowsetOptions* options, int* exitCode);
