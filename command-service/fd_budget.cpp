#include "fd_budget.h"
#include "tidewell.h"

#ifndef G_OS_WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifndef G_OS_WIN32
int reserve_fd = -1;

// The descriptors the process has open now.
guint64 open_count(void) {
  GDir *dir = g_dir_open("/proc/self/fd", 0, NULL);
  if (dir == NULL)
    return 0;
  guint64 n = 0;
  while (g_dir_read_name(dir) != NULL)
    n++;
  g_dir_close(dir);
  return n > 0 ? n - 1 : 0; // the listing's own descriptor
}
#endif

} // namespace

guint tw_fd_room(guint64 limit, guint64 *needed) {
#ifdef G_OS_WIN32
  guint64 fixed = 0;
#else
  guint64 fixed = open_count() + TW_FDS_FIRST_NEED + TW_FDS_RESERVE;
#endif
  *needed = fixed + TW_FDS_PER_CONNECTION;
  if (limit == 0)
    return G_MAXUINT;
  if (*needed > limit)
    return 0;
  guint64 left = limit - fixed;
  guint64 on_workers = MIN(left / TW_FDS_PER_CONNECTION, (guint64)TW_WORKERS);
  // Past the workers, each further connection waits for one and holds its socket only.
  guint64 waiting = on_workers == TW_WORKERS ? left - on_workers * TW_FDS_PER_CONNECTION : 0;
  return (guint)MIN(on_workers + waiting, (guint64)G_MAXUINT);
}

void tw_fd_reserve_make(void) {
#ifndef G_OS_WIN32
  if (reserve_fd < 0)
    reserve_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
#endif
}

gboolean tw_fd_reserve_free(void) {
#ifdef G_OS_WIN32
  return FALSE;
#else
  if (reserve_fd < 0)
    return FALSE;
  close(reserve_fd);
  reserve_fd = -1;
  return TRUE;
#endif
}
