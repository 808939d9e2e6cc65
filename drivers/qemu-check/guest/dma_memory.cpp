#include "dma_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr size_t kWindow = 2u << 20;          // one huge page: the kernel backs it contiguously when it can
constexpr uint64_t kPagePresent = 1ull << 63;
constexpr uint64_t kPfnMask = (1ull << 55) - 1;

// Reads the page-frame numbers of `count` pages from `va` on; 0 stands for a page that is not present.
bool ReadFrames(const uint8_t* va, size_t pageSize, size_t count, uint64_t* frames, char* why, size_t whySize)
{
    int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        snprintf(why, whySize, "open /proc/self/pagemap: %s", strerror(errno));
        return false;
    }
    off_t offset = static_cast<off_t>(reinterpret_cast<uintptr_t>(va) / pageSize * sizeof(uint64_t));
    ssize_t want = static_cast<ssize_t>(count * sizeof(uint64_t));
    ssize_t got = pread(fd, frames, static_cast<size_t>(want), offset);
    int err = errno;
    close(fd);
    if (got != want) {
        snprintf(why, whySize, "read /proc/self/pagemap: %s", got < 0 ? strerror(err) : "short read");
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        frames[i] = (frames[i] & kPagePresent) ? (frames[i] & kPfnMask) : 0;
    }
    return true;
}

// Maps a locked, zero-filled window aligned to its size; nullptr on failure (why says what failed).
uint8_t* LockWindow(char* why, size_t whySize)
{
    // Reserve twice the window so that an aligned one fits, then give back the rest.
    void* reserved = mmap(nullptr, 2 * kWindow, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) {
        snprintf(why, whySize, "mmap: %s", strerror(errno));
        return nullptr;
    }
    uintptr_t base = reinterpret_cast<uintptr_t>(reserved);
    uintptr_t start = (base + kWindow - 1) & ~(uintptr_t(kWindow) - 1);
    if (start > base) {
        munmap(reserved, start - base);
    }
    if (start + kWindow < base + 2 * kWindow) {
        munmap(reinterpret_cast<void*>(start + kWindow), base + 2 * kWindow - (start + kWindow));
    }
    uint8_t* window = reinterpret_cast<uint8_t*>(start);
    madvise(window, kWindow, MADV_HUGEPAGE);   // a hint: a huge page is contiguous, but 4 KiB pages may do
    memset(window, 0, kWindow);
    if (mlock(window, kWindow) != 0) {
        snprintf(why, whySize, "mlock: %s", strerror(errno));
        munmap(window, kWindow);
        return nullptr;
    }
    return window;
}

constexpr uint64_t k4G = 1ull << 32;

bool PlacedAsWanted(uint64_t pa, size_t size, DmaPlacement placement)
{
    return placement == DmaPlacement::Above4G ? pa >= k4G : pa + size <= k4G;
}

// Index of the first run of `wanted` present pages with consecutive frame numbers that lies where `placement`
// says, or `count` when none.
size_t FindContiguousRun(const uint64_t* frames, size_t count, size_t pageSize, size_t wanted,
                         DmaPlacement placement)
{
    for (size_t first = 0; first + wanted <= count; ++first) {
        if (frames[first] == 0 || !PlacedAsWanted(frames[first] * pageSize, wanted * pageSize, placement)) {
            continue;
        }
        size_t run = 0;
        while (run < wanted && frames[first + run] != 0 && frames[first + run] == frames[first] + run) {
            ++run;
        }
        if (run == wanted) {
            return first;
        }
    }
    return count;
}

} // namespace

bool DmaBlockAllocate(size_t size, DmaPlacement placement, DmaBlock* block, char* why, size_t whySize)
{
    constexpr int kAttempts = 16;
    const size_t pageSize = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t pagesWanted = (size + pageSize - 1) / pageSize;
    const size_t windowPages = kWindow / pageSize;
    static uint64_t frames[kWindow / 4096];
    if (windowPages > sizeof(frames) / sizeof(frames[0])) {
        snprintf(why, whySize, "page size %zu is not supported", pageSize);
        return false;
    }
    if (size == 0 || pagesWanted > windowPages) {
        snprintf(why, whySize, "a DMA block of %zu bytes is not supported", size);
        return false;
    }

    // Windows without a run stay locked until the search ends, so that each attempt gets other pages.
    uint8_t* tried[kAttempts] = {};
    bool found = false;
    snprintf(why, whySize, "no %zu physically contiguous pages %s 4 GiB in %d locked 2 MiB windows", pagesWanted,
             placement == DmaPlacement::Above4G ? "above" : "below", kAttempts);
    for (int attempt = 0; attempt < kAttempts && !found; ++attempt) {
        uint8_t* window = LockWindow(why, whySize);
        if (window == nullptr || !ReadFrames(window, pageSize, windowPages, frames, why, whySize)) {
            if (window != nullptr) {
                munmap(window, kWindow);
            }
            break;
        }
        size_t first = FindContiguousRun(frames, windowPages, pageSize, pagesWanted, placement);
        if (first < windowPages) {
            block->va = window + first * pageSize;
            block->pa = frames[first] * pageSize;
            block->size = size;
            found = true;
        } else {
            tried[attempt] = window;
        }
    }
    for (uint8_t* window : tried) {
        if (window != nullptr) {
            munmap(window, kWindow);
        }
    }
    return found;
}
