#include "timing.h"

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

} // namespace

guint tw_period_ms(tw_period which) {
  const period_def &p = periods[which];
#ifdef TW_TEST_TIMERS
  const char *v = g_getenv(p.test_env);
  if (v != NULL && *v != '\0') {
    guint64 ms = g_ascii_strtoull(v, NULL, 10);
    if (ms > 0 && ms <= G_MAXUINT)
      return (guint)ms;
  }
#endif
  return p.ms;
}
