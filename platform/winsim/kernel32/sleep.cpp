// Sleep: suspends the calling thread; Sleep(INFINITE) never returns.
#include <windows.h>

#include "virtual_clock.h"

#include <errno.h>
#include <time.h>
#include <unistd.h>

extern "C" void WINAPI Sleep(DWORD dwMilliseconds)
{
    // pause() returns after each caught signal, so the loop keeps the thread suspended for good.
    if (dwMilliseconds == INFINITE) {
        for (;;) {
            pause();
        }
    }
    // When the virtual clock is on, only the virtual time moves and there is no real wait.
    if (winsim::VirtualClockSleep(dwMilliseconds)) {
        return;
    }
    timespec left = {static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    // nanosleep writes the time still left into left, so a signal resumes the wait for the
    // remainder instead of restarting it.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}
