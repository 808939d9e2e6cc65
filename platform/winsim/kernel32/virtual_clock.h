// The machine's virtual clock for tests that would otherwise wait in real time.
//
// With the machine setting "virtual_clock" = "1", Sleep does not wait: it moves the machine's virtual time
// ("virtual_ms") forward and returns once every timer that has come due by then has been served by its owner. A
// program that acts after a delay (a test service that stops N seconds after its stop control) takes a timer, waits
// for it and marks it served once it has acted; so the sleeper sees the outcome, and nothing depends on real time.
#pragma once

#include <windows.h>

namespace winsim {

bool VirtualClockEnabled();

// Sleep's virtual form: false when the clock is off (Sleep then waits in real time).
bool VirtualClockSleep(DWORD milliseconds);

// A timer `milliseconds` from now; false when the clock is off or the store fails.
bool VirtualTimerStart(DWORD milliseconds, long long* timer);
// Waits (in short real steps) until the virtual time has reached the timer.
void VirtualTimerWait(long long timer);
// The owner has acted on the timer: sleepers may return.
void VirtualTimerServed(long long timer);

// Whether the virtual time has reached the timer (a timer that is gone counts as reached).
bool VirtualTimerDue(long long timer);
// A number that changes whenever the virtual time moves, read from memory: a process that waits for its timers
// looks into the store only when it has changed. kVirtualClockStampUnknown when the machine's counter cannot be
// used: the waiter must look every time then.
constexpr unsigned long long kVirtualClockStampUnknown = ~0ull;
unsigned long long VirtualClockStamp();

}  // namespace winsim
