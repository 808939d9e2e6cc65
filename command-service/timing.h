// Periods, deadlines and limits of the service. The test build (TW_TEST_TIMERS) may replace each one
// through an environment variable so that tests need not wait for the real periods.
#pragma once

#include <gio/gio.h>
#include <glib.h>

enum tw_period {
  TW_HEARTBEAT,     // 5000 ms, per connection
  TW_STALL_SWEEP,   // 30000 ms, on the service's main loop
  TW_FLUSH_DEADLINE, // 60000 ms after the exit frame was queued
  TW_ABORT_DEADLINE, // 5000 ms after an abort began
  TW_IO_BACKOFF,    // 250 ms after a transient socket error
};

guint tw_period_ms(tw_period which);

// The most connections that may wait for a free worker: TW_MAX_WAITING (the descriptor budget may
// allow fewer, fd_budget.h).
guint tw_max_waiting(void);

// The TCP port on 127.0.0.1 that the test build listens on in place of vsock when TW_TEST_TCP_PORT is set
// (Wine has no vsock provider); every peer then counts as the host. 0: vsock, and always in the release build.
guint tw_test_tcp_port(void);

// The command's pipes as the child object gives them. The test build makes them block as on Windows
// when TW_TEST_BLOCKING_PIPES is set (tw_blocking_pipes, tests/blocking_pipes.cpp).
void tw_test_pipes(GSubprocess *proc, GInputStream **out, GInputStream **err, GOutputStream **in);
#if defined(TW_TEST_TIMERS) && !defined(G_OS_WIN32)
void tw_blocking_pipes(GSubprocess *proc, GInputStream **out, GInputStream **err, GOutputStream **in);
#endif
