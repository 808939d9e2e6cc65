// The stdin writer: the host's stdin data, queued in stdin_q, written into the child's standard input
// one chunk at a time, with the back-pressure on the socket lifted as the queue drains, and the child's
// stdin closed at the host's stdin end or given up when a write fails.
#include "tidewell.h"

#include <string.h>

namespace {

void give_up_stdin(Conn *c, GError *err) {
  g_warning("conn %u: child stdin write failed %llu byte(s) in: %s; dropping %u queued byte(s) "
            "and closing the child's stdin",
            c->id, (unsigned long long)tw_ld(c->stdin_bytes), err != NULL ? err->message : "reader gone",
            tw_bq_len(&c->stdin_q));
  c->stdin_dead = TRUE;
  c->dropped += tw_bq_len(&c->stdin_q);
  tw_bq_clear(&c->stdin_q);
  tw_stdin_close(c);
  if (c->read_paused) {
    c->read_paused = FALSE;
    update_sock_watch(c);
  }
}

void on_stdin_written(GObject *source, GAsyncResult *result, gpointer io) {
  GError *err = NULL;
  gsize n = 0;
  gboolean written = g_output_stream_writev_finish(G_OUTPUT_STREAM(source), result, &n, &err);
  Conn *c = tw_pipe_op_done(io);
  if (c == NULL) {
    g_clear_error(&err);
    return;
  }
  c->stdin_draining = FALSE;
  if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(err);
    if (c->stdin_dead)
      tw_stdin_close(c);
    return;
  }
  if (!written || n == 0) {
    give_up_stdin(c, err);
    g_clear_error(&err);
    return;
  }
  c->stdin_bytes += (guint64)n;
  tw_bq_consume(&c->stdin_q, (guint)n);
  if (c->read_paused) {
    if (tw_bq_len(&c->stdin_q) > TW_QUEUE_LIMIT) {
      tw_stdin_write_start(c);
      return;
    }
    c->read_paused = FALSE;
    // The watch is brought in line after the receive, which usually pauses reading again, so that
    // it is not widened and narrowed once per chunk.
    if (!on_sock_event(c, G_IO_IN))
      update_sock_watch(c);
  }
  if (tw_bq_len(&c->stdin_q) > 0)
    tw_stdin_write_start(c);
  else if (c->stdin_eof)
    tw_stdin_close(c);
}

} // namespace

void tw_stdin_write_start(Conn *c) {
  if (c->stdin_pipe == NULL || c->stdin_dead || c->stdin_draining || tw_bq_len(&c->stdin_q) == 0 ||
      c->ended)
    return;
  guint n = MIN(tw_bq_len(&c->stdin_q), TW_CHUNK);
  memcpy(c->io->stdin_buf, tw_bq_data(&c->stdin_q), n);
  c->stdin_draining = TRUE;
  // A write of one vector: GLib's pipe streams on Linux write a vector without polling first.
  c->io->stdin_vec.buffer = c->io->stdin_buf;
  c->io->stdin_vec.size = n;
  g_output_stream_writev_async(c->stdin_pipe, &c->io->stdin_vec, 1, G_PRIORITY_DEFAULT,
                               c->cancellable, on_stdin_written, tw_pipe_op_start(c));
}

void tw_stdin_close(Conn *c) {
  if (c->stdin_pipe == NULL || c->stdin_closed || c->stdin_draining)
    return;
  g_output_stream_close(c->stdin_pipe, NULL, NULL);
  c->stdin_closed = TRUE;
}
