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

// The message with its control bytes written as escapes ("\n", "\r" and "\t" by name, the others as
// "\xNN"), so that a command's argument, an environment entry or a library's text carrying them stays
// on one line and cannot pass for a line of its own; null when it has none.
gchar *escape_controls(const gchar *message) {
  const gchar *p = message;
  while (*p != '\0' && (guchar)*p >= 0x20)
    p++;
  if (*p == '\0')
    return NULL;
  GString *s = g_string_new_len(message, p - message);
  for (; *p != '\0'; p++) {
    guchar b = (guchar)*p;
    if (b >= 0x20)
      g_string_append_c(s, (gchar)b);
    else if (b == '\n')
      g_string_append(s, "\\n");
    else if (b == '\r')
      g_string_append(s, "\\r");
    else if (b == '\t')
      g_string_append(s, "\\t");
    else
      g_string_append_printf(s, "\\x%02x", b);
  }
  return g_string_free(s, FALSE);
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
    gchar *escaped = message != NULL ? escape_controls(message) : NULL;
    const gchar *text = escaped != NULL ? escaped : message != NULL ? message : "";
    fprintf(fp, "%s.%03d %s: %s\n", stamp, g_date_time_get_microsecond(now) / 1000,
            level_word(log_level), text);
    fflush(fp);
    g_free(escaped);
  }
  g_free(stamp);
  g_date_time_unref(now);
}
