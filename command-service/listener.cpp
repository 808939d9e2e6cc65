// The listener: vsock socket on port 22222, the accept thread, the pool of workers and the stall
// sweep on the service's main loop.
#include "tidewell.h"
#include "timing.h"

static GSocket *g_listen_socket;
GCancellable *shutdown_cancel;
GPtrArray *sessions;
GMutex sessions_mx;

namespace {

guint max_waiting; // connections that may wait for a worker; set by serve
guint tcp_port;    // the test build's loopback TCP port in place of vsock, where every peer is the host; or 0

// The accept thread's pause after a failed accept, which the stop ends early.
struct stop_wait {
  GMutex mx;
  GCond cond;
  gboolean stopped;
};

void on_stop(GCancellable *cancellable, gpointer wait) {
  (void)cancellable;
  stop_wait *w = (stop_wait *)wait;
  g_mutex_lock(&w->mx);
  w->stopped = TRUE;
  g_cond_broadcast(&w->cond);
  g_mutex_unlock(&w->mx);
}

// Waits ms milliseconds; TRUE when the stop came first.
gboolean wait_for_stop(stop_wait *w, guint ms) {
  gint64 end = g_get_monotonic_time() + (gint64)ms * 1000;
  g_mutex_lock(&w->mx);
  while (!w->stopped && g_cond_wait_until(&w->cond, &w->mx, end)) {
  }
  gboolean stopped = w->stopped;
  g_mutex_unlock(&w->mx);
  return stopped;
}

gpointer accept_loop(gpointer pool_ptr) {
  GThreadPool *pool = (GThreadPool *)pool_ptr;
  stop_wait w;
  g_mutex_init(&w.mx);
  g_cond_init(&w.cond);
  w.stopped = FALSE;
  gulong stop_handler = g_cancellable_connect(shutdown_cancel, G_CALLBACK(on_stop), &w, NULL);
  guint backoff = 0;
  for (;;) {
    GError *err = NULL;
    GSocket *client = g_socket_accept(g_listen_socket, shutdown_cancel, &err);
    if (client == NULL) {
      // Any failure but the stop (descriptors used up, a peer that reset before the accept) is
      // waited out: accepting goes on for the life of the service.
      gboolean stop = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      if (!stop)
        g_warning("accept: %s", err->message);
      g_error_free(err);
      backoff = backoff == 0 ? TW_ACCEPT_BACKOFF_MS : MIN(backoff * 2, TW_ACCEPT_BACKOFF_MAX_MS);
      if (stop || wait_for_stop(&w, backoff))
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
    g_thread_pool_push(pool, client, NULL);
  }
  g_cancellable_disconnect(shutdown_cancel, stop_handler);
  g_cond_clear(&w.cond);
  g_mutex_clear(&w.mx);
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

int serve(void) {
  max_waiting = tw_max_waiting(tw_nofile_raise());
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
  g_message("listening (port %u)", TW_PORT);

  shutdown_cancel = g_cancellable_new();
  g_listen_socket = sock;
  sessions = g_ptr_array_new();
  GThreadPool *pool = g_thread_pool_new_full(conn_thread, NULL, g_object_unref, TW_WORKERS, TRUE, &err);
  if (pool == NULL) {
    g_warning("thread pool: %s", err->message);
    g_error_free(err);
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
  return 0;
}
