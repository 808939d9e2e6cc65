// Program entry: the log first, then the road chosen by the first argument.
#include <stdio.h>
#include <string.h>

#include "tidewell.h"

#ifndef G_OS_WIN32
#include <signal.h>
#endif
#if defined(TW_TEST_TIMERS) && !defined(G_OS_WIN32)
#include <glib-unix.h>

// The test build stops on SIGTERM the way the service stops on a stop control, so that tests see
// the tear-down and a sanitized build can check for leaks at exit.
static gboolean on_test_stop(gpointer unused) {
  (void)unused;
  tw_service_quit();
  return G_SOURCE_CONTINUE;
}
#endif

int main(int argc, char **argv) {
  tw_log_init();

#ifndef G_OS_WIN32
  // A child that closes its standard input must turn the next pipe write into an error, not a signal.
  signal(SIGPIPE, SIG_IGN);
#endif

  if (argc > 1 && strcmp(argv[1], "--version") == 0) {
    printf("tidewell %s\n", TW_VERSION);
    return 0;
  }
#if defined(TW_TEST_TIMERS) && !defined(G_OS_WIN32)
  g_unix_signal_add(SIGTERM, on_test_stop, NULL);
#endif
  if (argc > 1 && strcmp(argv[1], "run") == 0)
    return serve();
  return tw_service_main(argc, argv, serve);
}
