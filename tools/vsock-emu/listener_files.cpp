/*
 * Keeps a fixed table of 64 slots naming the Unix socket files this process bound for its
 * listeners, so that those files can be removed later. remember_listener first drops any older
 * entry for the same descriptor, then claims a free slot with a kFree to kBusy compare-exchange,
 * fills it and publishes it as kReady. forget_listener and forget_all_listeners claim ready slots
 * of the current process the same way, and release then unlinks each file. Slot states and the
 * g_used counter are atomics, and no lock is taken anywhere.
 */
#include "listener_files.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace vsock_emu {
namespace {

// kBusy marks a slot that one caller has claimed and is filling or emptying; other callers act
// only on kReady slots.
enum SlotState : int { kFree = 0, kBusy = 1, kReady = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    int fd = -1;
    // A forked child holds a copy of the parent's slots with the parent's pid, so release_matching
    // in the child skips them.
    pid_t pid = 0;
    // Together with ino, this identifies the bound file, so that release removes the path only
    // while it still names that same socket.
    dev_t dev = 0;
    ino_t ino = 0;
    char path[sizeof(sockaddr_un::sun_path)] = {};
};

constexpr int kSlots = 64;
Slot g_slots[kSlots];
// Counts the claimed slots, so that release_matching returns at once when nothing is stored.
std::atomic<int> g_used{0};

void release(Slot& slot) {
    struct stat st;
    // stat follows the current path. A file that was recreated there since the bind has another
    // device or inode and is left in place.
    if (stat(slot.path, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == slot.dev && st.st_ino == slot.ino)
        unlink(slot.path);
    slot.state.store(kFree, std::memory_order_release);
    g_used.fetch_sub(1, std::memory_order_relaxed);
}

// Releases every ready slot of this process that matches fd (any fd when fd is -1).
void release_matching(int fd) {
    // An empty table returns here without a scan.
    if (g_used.load(std::memory_order_relaxed) == 0) return;
    pid_t self = getpid();
    for (Slot& slot : g_slots) {
        if (slot.state.load(std::memory_order_acquire) != kReady) continue;
        if (slot.pid != self || (fd != -1 && slot.fd != fd)) continue;
        int expected = kReady;
        // The compare-exchange lets only one of several racing callers release a given slot.
        if (slot.state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) release(slot);
    }
}

}  // namespace

void remember_listener(int fd, const char* path) {
    release_matching(fd);
    struct stat st;
    // If the path cannot be stat'ed, nothing is remembered.
    if (stat(path, &st) != 0) return;
    for (Slot& slot : g_slots) {
        int expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) continue;
        g_used.fetch_add(1, std::memory_order_relaxed);
        slot.fd = fd;
        slot.pid = getpid();
        slot.dev = st.st_dev;
        slot.ino = st.st_ino;
        // A longer path is cut to fit, and the next line always terminates it.
        std::strncpy(slot.path, path, sizeof slot.path - 1);
        slot.path[sizeof slot.path - 1] = '\0';
        // The release store makes the filled fields visible before any other caller can see
        // kReady.
        slot.state.store(kReady, std::memory_order_release);
        return;
    }
    // Table full: the file stays behind and is recognised as stale by the next bind.
}

void forget_listener(int fd) { release_matching(fd); }

void forget_all_listeners() { release_matching(-1); }

}  // namespace vsock_emu
