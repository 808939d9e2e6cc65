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

// Where the block must lie in physical memory: wholly below 4 GiB, or wholly above, so that its bus addresses
// have a high half that is not zero.
enum class DmaPlacement { Below4G, Above4G };

// Finds `size` bytes (at most 2 MiB) that are contiguous in physical memory, lie where `placement` says, and are
// locked in place and zero-filled. On failure writes the reason into why and returns false.
bool DmaBlockAllocate(size_t size, DmaPlacement placement, DmaBlock* block, char* why, size_t whySize);
