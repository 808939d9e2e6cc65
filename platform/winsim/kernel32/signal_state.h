// The signalled state of a waitable object of this process (events, threads): a flag, its lock and its waiters.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>

namespace winsim {

struct SignalState {
    std::mutex lock;
    std::condition_variable changed;
    bool signalled = false;
};

// Sets or clears the flag; setting wakes every waiter.
void SignalSet(SignalState* state, bool signalled);

// Waits until the flag is set: WAIT_OBJECT_0 or WAIT_TIMEOUT. `consume` clears it for the one waiter that got through
// (auto-reset).
DWORD SignalWait(SignalState* state, DWORD milliseconds, bool consume);

}  // namespace winsim
