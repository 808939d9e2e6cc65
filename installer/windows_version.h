// The running Windows as the installer sees it.
#pragma once

#include "kitwright.h"

// Reads the Windows version into `version` (its size field set by the caller) through ntdll's RtlGetVersion.
void QueryWindowsVersion(OSVERSIONINFOEXW* version);

// TRUE when this 32-bit program runs on 64-bit Windows; a Windows without IsWow64Process counts as 32-bit.
BOOL IsWindows64Bit(void);

// The driver folder for this Windows version ("w10", "2k22", ...), or null when no row of the table matches.
const char* SelectDriverFolder(const OSVERSIONINFOEXW* version);
