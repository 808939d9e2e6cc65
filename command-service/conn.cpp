// One connection per worker: the record, its own main context and loop, the heartbeat, the state
// dump, the callbacks that quit the loop, and the end sequence with the close line.
#include "tidewell.h"
#include "protocol.h"
#include "timing.h"

#include <new>

static std::atomic<guint32> next_conn_id{1};

namespace {

gboolean on_heartbeat(gpointer conn) {
  Conn *c = (Conn *)conn;
  c->hb_ticks++;
  guint64 total = tw_ld(c->rx) + tw_ld(c->tx) + tw_ld(c->stdin_bytes);
  if (total != c->hb_last_total) {
    c->hb_last_total = total;
    c->idle_ticks = 0;
  } else if (++c->idle_ticks % 6 == 0) {
    log_conn_state(c, "no progress");
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_shutdown_quit(GCancellable *cancellable, gpointer conn) {
  (void)cancellable;
  g_main_loop_quit(((Conn *)conn)->loop);
  return G_SOURCE_REMOVE;
}

void log_close_line(Conn *c) {
  gchar *status;
  if (c->signaled)
    status = g_strdup_printf("killed by signal %d", c->term_signal);
  else if (c->proc_exited)
    status = g_strdup_printf("exit %d", c->exit_status);
  else if (c->proc != NULL)
    status = g_strdup("child still running");
  else
    status = g_strdup("no command ran");
  double seconds = (double)(g_get_monotonic_time() - c->start_time) / G_USEC_PER_SEC;
  g_message("conn %u: closed after %.3fs: %s%s, rx=%llu tx=%llu stdin=%llu dropped=%llu", c->id,
            seconds, status, c->aborting ? " (aborted)" : "", (unsigned long long)tw_ld(c->rx),
            (unsigned long long)tw_ld(c->tx), (unsigned long long)tw_ld(c->stdin_bytes),
            (unsigned long long)c->dropped);
  g_free(status);
}

void destroy_source(GSource **src) {
  if (*src != NULL) {
    g_source_destroy(*src);
    g_source_unref(*src);
    *src = NULL;
  }
}

// Every source left whose callback takes the record: the deadlines and a back-off.
void drop_timers(Conn *c) {
  GSource *src;
  while ((src = g_main_context_find_source_by_user_data(c->context, c)) != NULL)
    g_source_destroy(src);
}

} // namespace

void tw_conn_add_timeout(Conn *c, guint ms, GSourceFunc fn) {
  GSource *src = g_timeout_source_new(ms);
  g_source_set_callback(src, fn, c, NULL);
  g_source_attach(src, c->context);
  g_source_unref(src);
}

gboolean on_flush_deadline(gpointer conn) {
  g_warning("flush timed out; output may be truncated");
  g_main_loop_quit(((Conn *)conn)->loop);
  return G_SOURCE_REMOVE;
}

gboolean on_abort_deadline(gpointer conn) {
  Conn *c = (Conn *)conn;
  g_warning("conn %u: abort timed out waiting for child output EOF; forcing connection closed",
            c->id);
  g_main_loop_quit(c->loop);
  return G_SOURCE_REMOVE;
}

void log_conn_state(Conn *c, const char *label) {
  GIOCondition now = g_socket_condition_check(
      c->sock, (GIOCondition)(G_IO_IN | G_IO_OUT | G_IO_ERR | G_IO_HUP));
  gssize pending = g_socket_get_available_bytes(c->sock);
  guint8 byte;
  GInputVector vec = {&byte, 1};
  gint flags = G_SOCKET_MSG_PEEK;
  GError *err = NULL;
  gssize peek = g_socket_receive_message(c->sock, NULL, &vec, 1, NULL, NULL, &flags, NULL, &err);
  g_warning("conn %u: %s: rx=%llu tx=%llu stdin=%llu dropped=%llu stdin_q=%u out=%u in=%u "
            "read_paused=%d io_backoff=%d retries=%u stdin_draining=%d stdin_eof=%d "
            "stdin_dead=%d proc_exited=%d finishing=%d aborting=%d sock_cond=0x%x src=%s "
            "cond_now=0x%x pending=%lli peek=%lli (%s)",
            c->id, label, (unsigned long long)tw_ld(c->rx), (unsigned long long)tw_ld(c->tx),
            (unsigned long long)tw_ld(c->stdin_bytes), (unsigned long long)c->dropped,
            tw_bq_len(&c->stdin_q), c->out->len, tw_conn_unparsed(c), tw_ld(c->read_paused),
            tw_ld(c->io_backoff), c->retries,
            tw_ld(c->stdin_draining), tw_ld(c->stdin_eof), tw_ld(c->stdin_dead),
            tw_ld(c->proc_exited), tw_ld(c->finishing), tw_ld(c->aborting), tw_ld(c->sock_cond),
            c->sock_src != NULL ? "attached" : "none", (guint)now, (long long)pending,
            (long long)peek, err != NULL ? err->message : "no error");
  g_clear_error(&err);
}

void conn_thread(gpointer socket, gpointer pool_data) {
  (void)pool_data;
  // Once the stop has begun, a connection that reaches a worker is closed unserved: no hello is sent and
  // nothing is started. One that the stop overtakes later is quit by its stop watch, which is attached
  // before the socket watch and so comes first in the loop's first iteration (see on_sock_event).
  if (g_cancellable_is_cancelled(shutdown_cancel)) {
    tw_conn_drop_unserved(socket);
    return;
  }
  Conn *c = new (g_malloc0(sizeof(Conn))) Conn();
  c->id = next_conn_id.fetch_add(1);
  c->start_time = g_get_monotonic_time();
  c->sock = (GSocket *)socket;
  g_socket_set_blocking(c->sock, FALSE);

  c->context = g_main_context_new();
  g_main_context_push_thread_default(c->context);
  c->loop = g_main_loop_new(c->context, FALSE);
  c->cancellable = g_cancellable_new();
  tw_bq_init(&c->in);
  c->out = g_byte_array_new();
  tw_bq_init(&c->stdin_q);

  c->stop_src = g_cancellable_source_new(shutdown_cancel);
  g_source_set_callback(c->stop_src, (GSourceFunc)(void (*)(void))on_shutdown_quit, c, NULL);
  g_source_attach(c->stop_src, c->context);
  c->hb_src = g_timeout_source_new(tw_period_ms(TW_HEARTBEAT));
  g_source_set_callback(c->hb_src, on_heartbeat, c, NULL);
  g_source_attach(c->hb_src, c->context);

  tw_queue_service_hello(c->out);
  update_sock_watch(c);

  g_mutex_lock(&sessions_mx);
  g_ptr_array_add(sessions, c);
  g_mutex_unlock(&sessions_mx);

  g_main_loop_run(c->loop);
  c->ended = TRUE;

  g_mutex_lock(&sessions_mx);
  g_ptr_array_remove_fast(sessions, c);
  // The stop watch goes while the mutex is held: serve cancels shutdown_cancel under the same mutex,
  // and GLib's cancellable source leaks when it is disposed on one thread while its cancellable is
  // being cancelled on another.
  destroy_source(&c->stop_src);
  g_mutex_unlock(&sessions_mx);

  log_close_line(c);
  destroy_source(&c->hb_src);
  destroy_source(&c->sock_src);
  drop_timers(c);
  // The pipe operations and the wait end with the cancel, and a pipe operation that it cannot
  // interrupt (a blocking pipe call) with the end of the job's processes; one that outlives both (a
  // process outside the job holds the pipe) keeps the buffers, not the worker.
  g_cancellable_cancel(c->cancellable);
  if (c->job != NULL) {
    CloseHandle(c->job);
    c->job = NULL; // its handle value may be given to another connection's job
  }
  g_main_context_pop_thread_default(c->context);
  gboolean io_left = tw_pipe_io_release(c);
  g_clear_object(&c->proc);
  g_clear_object(&c->cancellable);
  g_clear_pointer(&c->env, g_ptr_array_unref);
  tw_bq_free(&c->in);
  g_byte_array_unref(c->out);
  tw_bq_free(&c->stdin_q);
  g_main_loop_unref(c->loop);
  g_main_context_unref(c->context);
  g_object_unref(c->sock);
  c->~Conn();
  g_free(c);
  if (!io_left)
    tw_conn_released();
}
