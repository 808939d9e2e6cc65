#include "timing.h"
#include "tidewell.h"

#include <stdlib.h>

namespace {

struct period_def {
  guint ms;
  const char *test_env; // read only in the test build
};

const period_def periods[] = {
    {5000, "TW_TEST_HEARTBEAT_MS"},
    {30000, "TW_TEST_SWEEP_MS"},
    {60000, "TW_TEST_FLUSH_MS"},
    {5000, "TW_TEST_ABORT_MS"},
    {250, "TW_TEST_BACKOFF_MS"},
};

// The value the test build takes from test_env instead of value, when it is set.
guint test_value(guint value, const char *test_env) {
#ifdef TW_TEST_TIMERS
  const char *v = g_getenv(test_env);
  if (v != NULL && *v != '\0') {
    guint64 n = g_ascii_strtoull(v, NULL, 10);
    if (n > 0 && n <= G_MAXUINT)
      return (guint)n;
  }
#else
  (void)test_env;
#endif
  return value;
}

} // namespace

guint tw_period_ms(tw_period which) { return test_value(periods[which].ms, periods[which].test_env); }

guint tw_max_waiting(void) { return test_value(TW_MAX_WAITING, "TW_TEST_MAX_WAITING"); }

guint tw_test_tcp_port(void) {
  guint port = test_value(0, "TW_TEST_TCP_PORT");
  return port <= 65535 ? port : 0;
}

void tw_test_pipes(GSubprocess *proc, GInputStream **out, GInputStream **err, GOutputStream **in) {
#if defined(TW_TEST_TIMERS) && !defined(G_OS_WIN32) // Windows' pipes block anyway
  if (g_getenv("TW_TEST_BLOCKING_PIPES") != NULL)
    tw_blocking_pipes(proc, out, err, in);
#else
  (void)proc;
  (void)out;
  (void)err;
  (void)in;
#endif
}
