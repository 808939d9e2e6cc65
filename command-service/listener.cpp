// The listener: vsock socket on port 22222, the accept thread, the pool of workers and the stall
// sweep on the service's main loop.
#include "fd_budget.h"
#include "tidewell.h"
#include "timing.h"

static GSocket *g_listen_socket;
GCancellable *shutdown_cancel;
GPtrArray *sessions;
GMutex sessions_mx;

namespace {

guint max_waiting; // connections that may wait for a worker; set by serve
guint tcp_port;    // the test build's loopback TCP port in place of vsock, where every peer is the host; or 0

// What the accept thread waits for: the stop, and room under the descriptor budget for one more
// connection. A connection holds its place from its accept until its descriptors are released.
struct listener_gate {
  GMutex mx;
  GCond cond;
  gboolean stopped;
  guint held;
  guint room; // the most connections that may be held at once (tw_fd_room)
};

listener_gate gate;

void on_stop(GCancellable *cancellable, gpointer unused) {
  (void)cancellable;
  (void)unused;
  g_mutex_lock(&gate.mx);
  gate.stopped = TRUE;
  g_cond_broadcast(&gate.cond);
  g_mutex_unlock(&gate.mx);
}

// Waits ms milliseconds; TRUE when the stop came first.
gboolean wait_for_stop(guint ms) {
  gint64 end = g_get_monotonic_time() + (gint64)ms * 1000;
  g_mutex_lock(&gate.mx);
  while (!gate.stopped && g_cond_wait_until(&gate.cond, &gate.mx, end)) {
  }
  gboolean stopped = gate.stopped;
  g_mutex_unlock(&gate.mx);
  return stopped;
}

// Waits until one more connection may be held; FALSE when the stop came first. Meanwhile further
// connections wait in the listener's backlog.
gboolean wait_for_room(void) {
  g_mutex_lock(&gate.mx);
  while (!gate.stopped && gate.held >= gate.room)
    g_cond_wait(&gate.cond, &gate.mx);
  gboolean stopped = gate.stopped;
  g_mutex_unlock(&gate.mx);
  return !stopped;
}

void hold_connection(void) {
  g_mutex_lock(&gate.mx);
  gate.held++;
  g_mutex_unlock(&gate.mx);
}

// Descriptors have run out all the same: the reserve descriptor makes room to accept a waiting
// connection and close it at once, so that its host is refused instead of left waiting. The accept does
// not wait (an accept fails for want of a descriptor also when no connection is waiting). FALSE when
// there is no reserve, no connection or the accept failed again.
gboolean refuse_with_reserve(void) {
  if (!tw_fd_reserve_free())
    return FALSE;
  g_socket_set_blocking(g_listen_socket, FALSE);
  GSocket *client = g_socket_accept(g_listen_socket, NULL, NULL);
  g_socket_set_blocking(g_listen_socket, TRUE);
  if (client == NULL)
    return FALSE;
  g_object_unref(client);
  return TRUE;
}

gpointer accept_loop(gpointer pool_ptr) {
  GThreadPool *pool = (GThreadPool *)pool_ptr;
  gulong stop_handler = g_cancellable_connect(shutdown_cancel, G_CALLBACK(on_stop), NULL, NULL);
  // The descriptor of the wait for the stop is made once: each blocking accept waits with it instead
  // of making one of its own, which GLib cannot do without ending the process once descriptors run out.
  GPollFD stop_fd;
  gboolean stop_fd_made = g_cancellable_make_pollfd(shutdown_cancel, &stop_fd);
  guint backoff = 0;
  for (;;) {
    if (!wait_for_room())
      break;
    tw_fd_reserve_make(); // again after it was used
    GError *err = NULL;
    GSocket *client = g_socket_accept(g_listen_socket, shutdown_cancel, &err);
    if (client == NULL) {
      // Any failure but the stop (descriptors used up, a peer that reset before the accept) is
      // waited out: accepting goes on for the life of the service.
      gboolean stop = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      if (!stop)
        g_warning("accept: %s", err->message);
      gboolean refused = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TOO_MANY_OPEN_FILES) &&
                         refuse_with_reserve();
      g_error_free(err);
      if (stop)
        break;
      if (refused)
        continue;
      backoff = backoff == 0 ? TW_ACCEPT_BACKOFF_MS : MIN(backoff * 2, TW_ACCEPT_BACKOFF_MAX_MS);
      if (wait_for_stop(backoff))
        break;
      continue;
    }
    backoff = 0;
    guint16 family = 0;
    guint32 cid = 0;
    if (tcp_port == 0 && !tw_socket_peer_vsock(client, &family, &cid)) {
      g_warning("rejected connection: peer address unavailable");
      g_object_unref(client);
      continue;
    }
    if (tcp_port == 0 && (family != TW_AF_VSOCK || cid != TW_HOST_CID)) {
      g_warning("rejected connection from cid %u", cid);
      g_object_unref(client);
      continue;
    }
    guint waiting = g_thread_pool_unprocessed(pool);
    if (waiting >= max_waiting) {
      g_warning("rejected connection: %u connection(s) already waiting for a free worker (limit %u)",
                waiting, max_waiting);
      g_object_unref(client);
      continue;
    }
    if (waiting > 0)
      g_warning("thread pool saturated: %u connection(s) already waiting for a free worker",
                waiting);
    hold_connection();
    g_thread_pool_push(pool, client, NULL);
  }
  if (stop_fd_made)
    g_cancellable_release_fd(shutdown_cancel);
  g_cancellable_disconnect(shutdown_cancel, stop_handler);
  return NULL;
}

gboolean is_power_of_two(guint32 v) { return v != 0 && (v & (v - 1)) == 0; }

gboolean on_stall_sweep(gpointer unused) {
  (void)unused;
  g_mutex_lock(&sessions_mx);
  for (guint i = 0; i < sessions->len; i++) {
    Conn *c = (Conn *)g_ptr_array_index(sessions, i);
    guint64 total = tw_ld(c->rx) + tw_ld(c->tx) + tw_ld(c->stdin_bytes);
    guint stdin_q = tw_len(c->stdin_q);
    guint out = tw_len(c->out);
    gboolean work = tw_ld(c->read_paused) || stdin_q > 0 || out > 0;
    guint32 hb_prev = c->sweep_hb_seen;
    c->sweep_hb_seen = tw_ld(c->hb_ticks);
    if (work && total == c->sweep_last_total) {
      c->stall_count++;
      if (is_power_of_two(c->stall_count))
        g_warning("conn %u: no progress for %u s with work queued: loop=%s stdin_q=%u "
                  "read_paused=%d stdin_draining=%d stdin_eof=%d stdin_dead=%d out=%u "
                  "out_paused=%d err_paused=%d io_backoff=%d poll=0x%x proc_exited=%d "
                  "finishing=%d aborting=%d rx=%llu tx=%llu stdin=%llu",
                  c->id, c->stall_count * TW_SWEEP_SECONDS,
                  c->sweep_hb_seen != hb_prev ? "running" : "NOT DISPATCHING", stdin_q,
                  tw_ld(c->read_paused), tw_ld(c->stdin_draining), tw_ld(c->stdin_eof),
                  tw_ld(c->stdin_dead), out, tw_ld(c->out_paused), tw_ld(c->err_paused),
                  tw_ld(c->io_backoff), tw_ld(c->sock_cond), tw_ld(c->proc_exited),
                  tw_ld(c->finishing), tw_ld(c->aborting), (unsigned long long)tw_ld(c->rx),
                  (unsigned long long)tw_ld(c->tx), (unsigned long long)tw_ld(c->stdin_bytes));
      continue;
    }
    if (total != c->sweep_last_total && c->stall_count > 0)
      g_message("conn %u: progress resumed after %u s", c->id, c->stall_count * TW_SWEEP_SECONDS);
    c->sweep_last_total = total;
    c->stall_count = 0;
  }
  g_mutex_unlock(&sessions_mx);
  return G_SOURCE_CONTINUE;
}

} // namespace

void tw_conn_drop_unserved(gpointer socket) {
  g_object_unref(socket);
  tw_conn_released();
}

void tw_conn_released(void) {
  g_mutex_lock(&gate.mx);
  gate.held--;
  g_cond_broadcast(&gate.cond);
  g_mutex_unlock(&gate.mx);
}

int serve(void) {
  guint64 nofile = tw_nofile_raise();
  max_waiting = tw_max_waiting();
  tcp_port = tw_test_tcp_port();
  GError *err = NULL;
  GSocket *sock = NULL;
  TwSocketStep failed = tcp_port != 0 ? tw_socket_new_loopback((guint16)tcp_port, &sock, &err)
                                      : tw_socket_new_vsock(TW_PORT, 0xFFFFFFFFu, &sock, &err);
  if (failed != TW_SOCKET_OK) {
    g_warning(failed == TW_SOCKET_BIND ? "bind: %s" : "socket: %s", err->message);
    g_error_free(err);
    return 1;
  }
  g_socket_set_listen_backlog(sock, TW_LISTEN_BACKLOG);
  if (!g_socket_listen(sock, &err)) {
    g_warning("listen: %s", err->message);
    g_error_free(err);
    g_object_unref(sock);
    return 1;
  }
  // The room is measured with everything open that the service keeps from now on, the default main
  // context's wakeup included.
  g_main_context_default();
  guint64 needed;
  gate.room = tw_fd_room(nofile, &needed);
  if (gate.room == 0) {
    g_warning("descriptor limit %llu leaves no room for a connection (%llu needed)",
              (unsigned long long)nofile, (unsigned long long)needed);
    g_object_unref(sock);
    return 1;
  }
  gate.held = 0;
  gate.stopped = FALSE;
  // Made before any other thread can take a descriptor number below it, so that once the limit is
  // reached, closing it frees a number that the accept can take.
  tw_fd_reserve_make();
  g_message("listening (port %u)", TW_PORT);

  shutdown_cancel = g_cancellable_new();
  g_listen_socket = sock;
  sessions = g_ptr_array_new();
  GThreadPool *pool = g_thread_pool_new_full(conn_thread, NULL, tw_conn_drop_unserved, TW_WORKERS, TRUE,
                                             &err);
  if (pool == NULL) {
    g_warning("thread pool: %s", err->message);
    g_error_free(err);
    tw_fd_reserve_free();
    g_clear_object(&shutdown_cancel);
    g_clear_object(&g_listen_socket);
    g_clear_pointer(&sessions, g_ptr_array_unref);
    return 1;
  }
  GThread *acceptor = g_thread_new("tw-accept", accept_loop, pool);

  GMainLoop *loop = g_main_loop_new(NULL, FALSE);
  GSource *sweep = g_timeout_source_new(tw_period_ms(TW_STALL_SWEEP));
  g_source_set_callback(sweep, on_stall_sweep, NULL, NULL);
  g_source_attach(sweep, NULL);
  tw_service_loop_attach(loop);
  g_main_loop_run(loop);

  tw_service_loop_detach();
  g_mutex_lock(&sessions_mx); // see the end of conn_thread
  g_cancellable_cancel(shutdown_cancel);
  g_mutex_unlock(&sessions_mx);
  g_thread_join(acceptor);
  g_thread_pool_free(pool, TRUE, TRUE);
  g_clear_object(&shutdown_cancel);
  g_source_destroy(sweep);
  g_source_unref(sweep);
  g_clear_pointer(&sessions, g_ptr_array_unref);
  g_clear_object(&g_listen_socket);
  g_main_loop_unref(loop);
  tw_fd_reserve_free();
  return 0;
}
