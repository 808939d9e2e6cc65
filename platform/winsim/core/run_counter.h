// Counters of the machine kept beside the store in <root>/run/<file> (8 bytes) that every process maps, so that a
// process learns with a memory read what would otherwise take a store query: whether there are failure rules,
// whether the registry changed since it last looked.
#pragma once

#include <stddef.h>

#include <atomic>

namespace winsim {

struct MappedRunCounter;

// One counter, or a table of `count` counters in one file; define it once, with static storage, per file name.
struct RunCounter {
    const char* file;
    std::atomic<const MappedRunCounter*> mapped{nullptr};  // the counter of the machine last asked for
    size_t count = 1;
};

// The counter (the first of the table) of the machine WINSIM_ROOT names, mapped (a missing file reads as 0); null
// without a machine or when the file cannot be used.
unsigned long long* RunCounterOf(RunCounter* counter);

}  // namespace winsim
