// Memory that a device reaches by bus address: a locked, virtually and physically contiguous block whose
// physical address comes from /proc/self/pagemap (the guest has no IOMMU, so bus address = physical).
#pragma once

#include <cstddef>
#include <cstdint>

struct DmaBlock {
    uint8_t* va;    // start of the block in this process
    uint64_t pa;    // its physical address
    size_t size;    // bytes asked for
};

// Finds `size` bytes (at most 2 MiB) that are contiguous in physical memory, locked in place and zero-filled.
// On failure writes the reason into why and returns false.
bool DmaBlockAllocate(size_t size, DmaBlock* block, char* why, size_t whySize);
