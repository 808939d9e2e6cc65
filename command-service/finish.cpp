// The two ways a connection with a command ends: the exit report once the child and both of its
// output streams have ended, and the abort on a protocol or transport error.
#include "tidewell.h"
#include "protocol.h"
#include "timing.h"

void maybe_finish(Conn *c) {
  if (!c->proc_exited || !c->stdout_eof || !c->stderr_eof)
    return;
  // Completions that arrive after the loop was quit (during the connection's clean-up) change nothing.
  if (!g_main_loop_is_running(c->loop))
    return;
  if (c->aborting) {
    g_main_loop_quit(c->loop);
    return;
  }
  if (c->exit_queued)
    return;
  tw_queue_exit_report(c->out, c->signaled, c->term_signal, c->exit_status);
  c->exit_queued = TRUE;
  c->finishing = TRUE;
  update_sock_watch(c);
  tw_conn_add_timeout(c, tw_period_ms(TW_FLUSH_DEADLINE), on_flush_deadline);
}

void begin_abort(Conn *c, const char *reason) {
  g_warning("conn %u: aborting: %s (rx=%llu tx=%llu stdin=%llu stdin_q=%u out=%u read_paused=%d "
            "stdin_draining=%d)",
            c->id, reason, (unsigned long long)tw_ld(c->rx), (unsigned long long)tw_ld(c->tx),
            (unsigned long long)tw_ld(c->stdin_bytes), tw_bq_len(&c->stdin_q), c->out->len,
            tw_ld(c->read_paused), tw_ld(c->stdin_draining));
  log_conn_state(c, "abort state");
  g_cancellable_cancel(c->cancellable);
  if (c->proc == NULL) {
    g_main_loop_quit(c->loop);
    return;
  }
  if (!c->proc_exited) {
    if (c->job != NULL) {
      TerminateJobObject(c->job, 1);
    } else {
      g_warning("conn %u: no job to terminate on abort, killing the direct child only", c->id);
      g_subprocess_force_exit(c->proc);
    }
  }
  c->aborting = TRUE;
  c->stdin_dead = TRUE;
  c->dropped += tw_bq_len(&c->stdin_q);
  tw_bq_clear(&c->stdin_q);
  if (!c->stdin_draining)
    tw_stdin_close(c);
  if (c->read_paused) {
    c->read_paused = FALSE;
    update_sock_watch(c);
  }
  if (!c->stdout_reading)
    c->stdout_eof = TRUE;
  if (!c->stderr_reading)
    c->stderr_eof = TRUE;
  tw_conn_add_timeout(c, tw_period_ms(TW_ABORT_DEADLINE), on_abort_deadline);
  maybe_finish(c);
}
