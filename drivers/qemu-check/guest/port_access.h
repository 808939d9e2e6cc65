// I/O port access for the guest program: the ports of the two QEMU devices are opened to this process
// with ioperm, then reached with single in/out instructions.
#pragma once

#include <cstddef>

// Panic device register and the firmware configuration device's register block (selector, data, DMA).
constexpr unsigned kPanicPort = 0x505;
constexpr unsigned kCfgPortBase = 0x510;
constexpr unsigned kCfgPortCount = 12;

// Grants this process the ports above. On failure writes the reason into why and returns false.
bool PortAccessGrant(char* why, size_t whySize);
