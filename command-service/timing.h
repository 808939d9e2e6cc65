// Periods and deadlines of the service. The test build (TW_TEST_TIMERS) may shorten each one through
// an environment variable so that tests need not wait for the real periods.
#pragma once

#include <glib.h>

enum tw_period {
  TW_HEARTBEAT,     // 5000 ms, per connection
  TW_STALL_SWEEP,   // 30000 ms, on the service's main loop
  TW_FLUSH_DEADLINE, // 60000 ms after the exit frame was queued
  TW_ABORT_DEADLINE, // 5000 ms after an abort began
  TW_IO_BACKOFF,    // 250 ms after a transient socket error
};

guint tw_period_ms(tw_period which);
