// PCI devices as the guest kernel enumerated them, read from /sys/bus/pci.
#pragma once

#include <cstddef>
#include <cstdint>

// The first memory BAR of the first device with that vendor and device number: its physical start and length.
// On failure writes the reason into why and returns false.
bool PciFindMemoryBar(uint16_t vendor, uint16_t device, uint64_t* start, uint64_t* length, char* why,
                      size_t whySize);
