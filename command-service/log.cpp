// The process-wide log: "tidewell.log" under ProgramData, one line per message through GLib's default
// log handler.
#include <stdio.h>

#include <glib/gstdio.h>

#include "tidewell.h"

FILE *tw_logfp;
gboolean tw_log_verbose;

namespace {

const char *level_word(GLogLevelFlags level) {
  if (level & G_LOG_LEVEL_ERROR) return "ERROR";
  if (level & G_LOG_LEVEL_CRITICAL) return "CRIT";
  if (level & G_LOG_LEVEL_WARNING) return "WARN";
  if (level & G_LOG_LEVEL_MESSAGE) return "MSG";
  if (level & G_LOG_LEVEL_DEBUG) return "DEBUG";
  return "INFO";
}

} // namespace

void tw_log_init(void) {
  const char *data_dir = g_getenv("ProgramData");
  gchar *log_path = g_build_filename(data_dir != NULL ? data_dir : ".", "tidewell.log", NULL);
  tw_logfp = g_fopen(log_path, "a");
  tw_log_verbose = g_getenv("TW_DEBUG") != NULL;
  g_log_set_default_handler(tw_log_handler, NULL);
  g_free(log_path);
}

void tw_log_handler(const gchar *log_domain, GLogLevelFlags log_level, const gchar *message,
                    gpointer user_data) {
  (void)log_domain;
  (void)user_data;
  GDateTime *now = g_date_time_new_now_local();
  gchar *stamp = g_date_time_format(now, "%Y-%m-%d %H:%M:%S");
  FILE *fp = tw_logfp != NULL ? tw_logfp : stderr;
  if (tw_log_verbose || !(log_level & (G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG))) {
    fprintf(fp, "%s.%03d %s: %s\n", stamp, g_date_time_get_microsecond(now) / 1000,
            level_word(log_level), message != NULL ? message : "");
    fflush(fp);
  }
  g_free(stamp);
  g_date_time_unref(now);
}
