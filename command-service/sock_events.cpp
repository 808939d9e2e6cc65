// The socket readiness watch of a connection: sending the send queue, receiving into the receive
// buffer, back-pressure between the socket and the child's stdin, and bounded retries of transient
// socket errors.
#include "tidewell.h"
#include "timing.h"

namespace {

GIOCondition watch_condition(Conn *c) {
  guint cond = G_IO_ERR | G_IO_HUP;
  if (!c->io_backoff) {
    if (!c->read_paused)
      cond |= G_IO_IN;
    if (c->out->len > 0)
      cond |= G_IO_OUT;
  }
  return (GIOCondition)cond;
}

gboolean on_sock_event_cb(GSocket *socket, GIOCondition condition, gpointer conn) {
  (void)socket;
  return on_sock_event((Conn *)conn, condition);
}

gboolean on_io_backoff_done(gpointer conn) {
  Conn *c = (Conn *)conn;
  c->io_backoff = FALSE;
  update_sock_watch(c);
  return G_SOURCE_REMOVE;
}

gboolean is_transient(const GError *err) {
  return err != NULL && err->domain == G_IO_ERROR &&
         (err->code == G_IO_ERROR_FAILED || err->code == G_IO_ERROR_NO_SPACE ||
          err->code == G_IO_ERROR_BUSY);
}

gboolean sock_hiccup(Conn *c, const char *what, const GError *err) {
  if (!is_transient(err))
    return FALSE;
  if (++c->retries > TW_MAX_RETRIES)
    return FALSE;
  guint backoff = tw_period_ms(TW_IO_BACKOFF);
  g_warning("conn %u: socket %s failed: %s; retry %u/%u in %d ms", c->id, what,
            err != NULL ? err->message : "(no error set)", c->retries, TW_MAX_RETRIES, (int)backoff);
  c->io_backoff = TRUE;
  update_sock_watch(c);
  tw_conn_add_timeout(c, backoff, on_io_backoff_done);
  return TRUE;
}

// Aborts with "<prefix>: <message>" and frees the error.
void abort_with_error(Conn *c, const char *prefix, GError *err) {
  gchar *reason = g_strdup_printf("%s: %s", prefix, err->message);
  g_error_free(err);
  begin_abort(c, reason);
  g_free(reason);
}

void resume_output_readers(Conn *c) {
  if (c->out_paused) {
    c->out_paused = FALSE;
    tw_arm_stdout_read(c);
  }
  if (c->err_paused) {
    c->err_paused = FALSE;
    tw_arm_stderr_read(c);
  }
}

enum send_result { SEND_DONE, SEND_RETRYING, SEND_FAILED };

send_result send_queue(Conn *c) {
  while (c->out->len > 0) {
    GError *err = NULL;
    gssize n = g_socket_send(c->sock, (const gchar *)c->out->data, c->out->len, NULL, &err);
    if (n > 0) {
      c->tx += (guint64)n;
      c->retries = 0;
      g_byte_array_remove_range(c->out, 0, (guint)n);
      continue;
    }
    if (n == 0) {
      c->retries = 0;
    } else if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      g_error_free(err);
    } else {
      if (sock_hiccup(c, "send", err)) {
        g_error_free(err);
        return SEND_RETRYING;
      }
      abort_with_error(c, "socket send failed", err);
      return SEND_FAILED;
    }
    if (c->out->len > TW_QUEUE_LIMIT)
      return SEND_DONE; // the output readers stay paused
    break;
  }
  resume_output_readers(c);
  if (c->finishing && c->out->len == 0 && !c->write_shut) {
    g_socket_shutdown(c->sock, FALSE, TRUE, NULL);
    c->write_shut = TRUE;
  }
  return SEND_DONE;
}

enum recv_result { RECV_DRAINED, RECV_KEEP_WATCH, RECV_REMOVE_WATCH };

recv_result receive_input(Conn *c) {
  for (;;) {
    GError *err = NULL;
    gssize n = g_socket_receive(c->sock, (gchar *)c->rx_buf, sizeof c->rx_buf, NULL, &err);
    if (n < 0) {
      if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
        g_error_free(err);
        return RECV_DRAINED;
      }
      if (sock_hiccup(c, "recv", err)) {
        g_error_free(err);
        return RECV_KEEP_WATCH;
      }
      abort_with_error(c, "socket recv failed", err);
      return RECV_REMOVE_WATCH;
    }
    c->rx += (guint64)n;
    c->retries = 0;
    if (n == 0) {
      if (c->finishing)
        g_main_loop_quit(c->loop);
      else
        begin_abort(c, "peer closed the connection");
      return RECV_REMOVE_WATCH;
    }
    if (!tw_conn_parse_input(c, c->rx_buf, (guint)n))
      return RECV_REMOVE_WATCH;
    if (c->read_paused || c->aborting || c->finishing)
      return RECV_DRAINED;
  }
}

} // namespace

void update_sock_watch(Conn *c) {
  if (c->ended)
    return; // a completion or timer during the clean-up
  GIOCondition cond = watch_condition(c);
  if (c->sock_src != NULL && (guint32)cond == c->sock_cond)
    return;
  if (c->sock_src != NULL) {
    g_source_destroy(c->sock_src);
    g_source_unref(c->sock_src);
  }
  c->sock_cond = (guint32)cond;
  c->sock_src = g_socket_create_source(c->sock, cond, NULL);
  g_source_set_callback(c->sock_src, (GSourceFunc)(void (*)(void))on_sock_event_cb, c, NULL);
  g_source_attach(c->sock_src, c->context);
}

gboolean on_sock_event(Conn *c, GIOCondition condition) {
  // Nothing more happens once the loop has been quit, by the stop watch or by another event earlier in
  // the same iteration.
  if (!g_main_loop_is_running(c->loop))
    return FALSE;
  if (condition & G_IO_OUT) {
    switch (send_queue(c)) {
    case SEND_RETRYING: return TRUE;
    case SEND_FAILED: return FALSE;
    case SEND_DONE: break;
    }
  }
  if (condition & G_IO_IN) {
    switch (receive_input(c)) {
    case RECV_KEEP_WATCH: return TRUE;
    case RECV_REMOVE_WATCH: return FALSE;
    case RECV_DRAINED: break;
    }
  }
  if (condition & (G_IO_HUP | G_IO_ERR)) {
    if (c->finishing)
      g_main_loop_quit(c->loop);
    else
      begin_abort(c, (condition & G_IO_HUP) ? "transport hangup (HUP)" : "transport error (ERR)");
    return FALSE;
  }
  update_sock_watch(c);
  return TRUE;
}

void tw_stdin_backpressure(Conn *c) {
  if (tw_bq_len(&c->stdin_q) > TW_QUEUE_LIMIT && !c->read_paused) {
    c->read_paused = TRUE;
    update_sock_watch(c);
  }
}
