/*
 * Both functions take the state's lock before touching the flag. SignalSet wakes waiters only when
 * it sets the flag. SignalWait uses the flag as the wait predicate, so spurious wakeups go back to
 * waiting.
 */
#include "signal_state.h"

#include <chrono>

namespace winsim {

void SignalSet(SignalState* state, bool signalled)
{
    std::lock_guard<std::mutex> guard(state->lock);
    state->signalled = signalled;
    if (signalled) {
        state->changed.notify_all();
    }
}

DWORD SignalWait(SignalState* state, DWORD milliseconds, bool consume)
{
    std::unique_lock<std::mutex> guard(state->lock);
    auto is_set = [state] { return state->signalled; };
    // INFINITE waits with no deadline, not as a 4294967295 ms timeout.
    if (milliseconds == INFINITE) {
        state->changed.wait(guard, is_set);
    } else if (!state->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), is_set)) {
        return WAIT_TIMEOUT;
    }
    // The flag is cleared while the lock is still held, so only one waiter can consume a given
    // set.
    if (consume) {
        state->signalled = false;
    }
    return WAIT_OBJECT_0;
}

}  // namespace winsim
