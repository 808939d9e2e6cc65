// The record of a connection's pipe operations: their buffers and their count, which may outlive the
// connection when an operation that a cancel cannot interrupt is still in flight at its end.
#include "tidewell.h"

tw_pipe_io *tw_pipe_io_new(Conn *c) {
  tw_pipe_io *io = g_new0(tw_pipe_io, 1);
  io->conn = c;
  io->context = g_main_context_ref(c->context);
  return io;
}

// Counts a pipe operation or the wait as started; the completion gets the buffers' record.
tw_pipe_io *tw_pipe_op_start(Conn *c) {
  c->io->pending++;
  return c->io;
}

// Counts one completion; returns the connection, or null when it has ended (the completion then only
// releases what the operation held).
Conn *tw_pipe_op_done(gpointer io) {
  tw_pipe_io *p = (tw_pipe_io *)io;
  p->pending--;
  return p->conn;
}

namespace {

void pipe_io_free(tw_pipe_io *io) {
  g_main_context_unref(io->context);
  g_free(io);
}

// Dispatches the completions of a connection that has ended until the last one has come; then the
// connection's descriptors are released.
gpointer wait_pipe_io(gpointer io) {
  tw_pipe_io *p = (tw_pipe_io *)io;
  while (p->pending > 0)
    g_main_context_iteration(p->context, TRUE);
  pipe_io_free(p);
  tw_conn_released();
  return NULL;
}

} // namespace

// At the connection's end, after the cancel and the job's end: detaches the record, takes the
// completions that have come, then leaves the buffers to the operations still in flight and lets the
// worker go on. Detached first, so that no completion reaches the record: a stdin write that completed
// would otherwise lift the back-pressure and run the receive path, which can begin an abort and arm its
// deadline on a record about to be freed. The context must no longer be the worker's thread-default one.
gboolean tw_pipe_io_release(Conn *c) {
  tw_pipe_io *io = c->io;
  if (io == NULL)
    return FALSE;
  io->conn = NULL;
  c->io = NULL;
  while (io->pending > 0 && g_main_context_iteration(c->context, FALSE)) {
  }
  if (io->pending == 0) {
    pipe_io_free(io);
    return FALSE;
  }
  GError *err = NULL;
  GThread *waiter = g_thread_try_new("tw-pipe-io", wait_pipe_io, io, &err);
  if (waiter == NULL) {
    // Without a thread the completions are never dispatched: the buffers stay allocated, and the
    // descriptors of the operations stay open.
    g_warning("conn %u: %u pipe operation(s) still in flight and no thread to wait for them: %s",
              c->id, io->pending, err->message);
    g_error_free(err);
    return FALSE;
  }
  g_thread_unref(waiter);
  return TRUE;
}
