// Pool allocation tracked by tag.
#include "machine.h"

#include <cstdlib>
#include <cstring>

using namespace kmsim;
using namespace kmsim::detail;

namespace {

// Fresh pool is not zero: a driver that relies on it shows.
constexpr uint8_t kPoolFill = 0xCD;

PVOID Allocate(int poolType, SIZE_T bytes, ULONG tag, bool zero)
{
    if (bytes == 0 || TakeFault(Fault::PoolAllocation, nullptr, tag)) {
        return nullptr;
    }
    void *block = std::aligned_alloc(16, (bytes + 15) & ~size_t(15));
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(block, zero ? 0 : kPoolFill, bytes);
    M().pool[block] = {block, bytes, tag, poolType};
    M().poolAllocations[tag]++;
    return block;
}

} // namespace

extern "C" PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag)
{
    return Allocate(PoolType, NumberOfBytes, Tag, false);
}

extern "C" PVOID ExAllocatePool2(POOL_FLAGS Flags, SIZE_T NumberOfBytes, ULONG Tag)
{
    int type = (Flags & POOL_FLAG_PAGED) ? PagedPool : NonPagedPoolNx;
    return Allocate(type, NumberOfBytes, Tag, (Flags & POOL_FLAG_UNINITIALIZED) == 0);
}

extern "C" VOID ExFreePoolWithTag(PVOID P, ULONG Tag)
{
    auto it = M().pool.find(P);
    if (it == M().pool.end()) {
        KernelError("free of a block that is not allocated");
        return;
    }
    if (it->second.tag != Tag) {
        KernelError("free with another tag than the allocation's");
    }
    if (DmaMemoryNames(P)) {
        KernelError("free of a block whose address DMA memory still holds, where the host can read it");
    }
    std::free(P);
    M().pool.erase(it);
}

namespace kmsim {

uint32_t PoolTag(const char (&text)[5])
{
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

std::vector<PoolBlock> PoolBlocks()
{
    std::vector<PoolBlock> blocks;
    for (auto &entry : M().pool) {
        blocks.push_back(entry.second);
    }
    return blocks;
}

size_t PoolAllocations(uint32_t tag)
{
    return M().poolAllocations[tag];
}

size_t Mappings()
{
    return M().mappings.size();
}

namespace detail {

void ReleaseAllMemory()
{
    for (auto &entry : M().pool) {
        std::free(entry.first);
    }
    M().pool.clear();
    for (auto &mapping : M().mappings) {
        std::free(mapping.va);
    }
    M().mappings.clear();
}

} // namespace detail
} // namespace kmsim
