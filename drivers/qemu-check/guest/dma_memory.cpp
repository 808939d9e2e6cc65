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

} // namespace

bool DmaBlockAllocate(size_t size, DmaBlock* block, char* why, size_t whySize)
{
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

    // Reserve twice the window so that a window-aligned one fits, then give back the rest.
    void* reserved = mmap(nullptr, 2 * kWindow, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (reserved == MAP_FAILED) {
        snprintf(why, whySize, "mmap: %s", strerror(errno));
        return false;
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
    madvise(window, kWindow, MADV_HUGEPAGE);   // a hint: without it the scan below still finds a run or fails
    memset(window, 0, kWindow);
    if (mlock(window, kWindow) != 0) {
        snprintf(why, whySize, "mlock: %s", strerror(errno));
        munmap(window, kWindow);
        return false;
    }

    if (!ReadFrames(window, pageSize, windowPages, frames, why, whySize)) {
        munmap(window, kWindow);
        return false;
    }
    for (size_t first = 0; first + pagesWanted <= windowPages; ++first) {
        size_t run = 0;
        while (run < pagesWanted && frames[first + run] != 0 && frames[first + run] == frames[first] + run) {
            ++run;
        }
        if (run == pagesWanted) {
            block->va = window + first * pageSize;
            block->pa = frames[first] * pageSize;
            block->size = size;
            return true;
        }
    }
    snprintf(why, whySize, "no %zu physically contiguous pages in a locked 2 MiB window", pagesWanted);
    munmap(window, kWindow);
    return false;
}
