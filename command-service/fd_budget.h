// Descriptors, where the process has a descriptor limit (Linux; Windows has none). GLib ends the process
// when it cannot make a descriptor it needs (a main context's wakeup, the epoll descriptor with which it
// tests a pipe stream for polling), so the listener holds no more connections than the limit leaves room
// for at their worst; and a reserve descriptor still lets a connection be refused cleanly when the limit
// is reached all the same (descriptors used up from outside the budget).
#pragma once

#include <glib.h>

// Counted with strace -f on GLib 2.74, every descriptor call of the service replayed to follow its
// descriptor table through one command, then through ten commands at once on the eight workers:
// - a connection on a worker holds its socket and its main context's wakeup (2), and while its command
//   is spawned the three standard pipes and the spawn's error pipe (8, of which 3 stay): 10; after the
//   spawn it holds at most 8 (the child watch's pidfd, one epoll descriptor at a time for GLib's test of
//   each pipe stream, the job's process handle and its /proc read); and the child watch of the worker's
//   previous command can stay open until GLib has reaped that child (1): 11;
// - a connection waiting for a worker holds its socket (1);
// - made once, on first need: GLib's worker context's wakeup, the job watcher's socket pair (one end
//   kept), and a locale or time-zone file read once: 4.
#define TW_FDS_PER_CONNECTION 11u
#define TW_FDS_FIRST_NEED 4u
// The listener's own, made after the count: the reserve descriptor, the accept thread's descriptor of its
// wait for the stop, and the connection being accepted.
#define TW_FDS_RESERVE 3u

// The most connections that may be held at once (waiting for a worker or on one) under the descriptor
// limit `limit` with the descriptors open now: G_MAXUINT without a limit (0), 0 when not even one fits.
// *needed: the descriptors that one connection needs with what is open now.
guint tw_fd_room(guint64 limit, guint64 *needed);

// The reserve descriptor: made at start and again after each use; none on Windows.
void tw_fd_reserve_make(void);
// Closes the reserve descriptor so that one more descriptor can be made; FALSE when there is none.
gboolean tw_fd_reserve_free(void);
