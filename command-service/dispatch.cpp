// Takes hellos and frames out of the bytes a connection receives and acts on each frame.
#include "tidewell.h"
#include "protocol.h"

namespace {

void on_startup(Conn *c, const guint8 *payload, guint32 len) {
  if (c->started)
    return;
  c->started = TRUE;
  gboolean shell = FALSE, pty = FALSE;
  GPtrArray *argv = NULL;
  gboolean ok = tw_startup_parse(payload, len, &shell, &pty, &c->env, &argv);
  c->shell = shell;
  c->pty = pty;
  if (!ok) {
    begin_abort(c, "malformed STARTUP frame");
    return;
  }
  guint argc = argv->len - 1;
  g_message("conn %u: exec argc=%u shell=%d pty=%d cmd=%s", c->id, argc, c->shell, c->pty,
            argc > 0 ? (const char *)g_ptr_array_index(argv, 0) : "(interactive shell)");
  if (!tw_process_start(c, (char **)argv->pdata))
    begin_abort(c, "cannot start the command");
  g_ptr_array_unref(argv);
}

// A stdin data frame's payload goes from the receive straight behind the stdin queue, staged there
// until the whole frame has arrived, when it is dispatched like any frame. Without a child stdin
// pipe, or with stdin given up, nothing is staged.
void on_stdin_header(Conn *c, guint32 len) {
  c->frame_len = len;
  c->frame_left = len;
  c->frame_staged = c->stdin_pipe != NULL && !c->stdin_dead;
}

void on_stdin_data(Conn *c) {
  if (c->stdin_dead) {
    c->dropped += c->frame_len;
    tw_bq_unstage(&c->stdin_q);
    return;
  }
  if (!c->frame_staged || c->frame_len == 0)
    return;
  tw_bq_commit(&c->stdin_q);
  tw_stdin_write_start(c);
  tw_stdin_backpressure(c);
}

// Takes up to n bytes of the payload of the stdin data frame that is arriving; returns how many.
guint take_stdin_payload(Conn *c, const guint8 *data, guint n) {
  guint k = MIN(c->frame_left, n);
  if (c->frame_staged)
    tw_bq_stage(&c->stdin_q, data, k);
  c->frame_left -= k;
  if (c->frame_left == 0)
    on_stdin_data(c);
  return k;
}

void on_stdin_end(Conn *c) {
  c->stdin_eof = TRUE;
  if (c->stdin_pipe != NULL && !c->stdin_closed && !c->stdin_dead && tw_bq_len(&c->stdin_q) == 0 &&
      !c->stdin_draining)
    tw_stdin_close(c);
}

void dispatch_frame(Conn *c, guint8 type, const guint8 *payload, guint32 len) {
  switch (type) {
  case TW_FRAME_STARTUP: on_startup(c, payload, len); break;
  case TW_FRAME_STDIN_END: on_stdin_end(c); break;
  default: break; // other types are skipped by their length
  }
}

} // namespace

guint tw_conn_unparsed(const Conn *c) {
  guint stdin_frame = c->frame_left > 0 ? TW_FRAME_HEADER_LEN + c->frame_len - c->frame_left : 0;
  return tw_bq_len(&c->in) + c->rx_left + stdin_frame;
}

// The bytes of one receive are parsed where they are; only the start of a hello, a header or a frame
// other than stdin data that they end with is copied into the receive buffer, and completed from
// the next receive. Each unit is taken out before it is dispatched.
gboolean tw_conn_parse_input(Conn *c, const guint8 *data, guint n) {
  c->rx_left = n;
  for (;;) {
    const guint8 *rx = data + (n - c->rx_left);
    if (c->frame_left > 0) {
      if (c->rx_left == 0)
        break;
      c->rx_left -= take_stdin_payload(c, rx, c->rx_left);
      continue;
    }
    gboolean buffered = tw_bq_len(&c->in) > 0;
    tw_unit unit;
    if (buffered)
      tw_proto_next(tw_bq_data(&c->in), tw_bq_len(&c->in), c->hello_ok, &unit);
    else
      tw_proto_next(rx, c->rx_left, c->hello_ok, &unit);
    if (unit.kind == TW_UNIT_NEED_MORE) {
      guint take = buffered ? MIN((guint)unit.needed, c->rx_left) : c->rx_left;
      if (take == 0)
        break;
      tw_bq_append(&c->in, rx, take);
      c->rx_left -= take;
      continue;
    }
    if (unit.kind == TW_UNIT_BAD_HELLO || unit.kind == TW_UNIT_TOO_LONG) {
      // Nothing more is parsed: what was received stays in the receive buffer.
      tw_bq_append(&c->in, rx, c->rx_left);
      c->rx_left = 0;
      if (unit.kind == TW_UNIT_BAD_HELLO) {
        begin_abort(c, "bad client hello");
      } else {
        gchar *reason =
            g_strdup_printf("framing error: type 0x%02x length %u exceeds the %u byte maximum",
                            unit.type, unit.length, TW_MAX_PAYLOAD);
        begin_abort(c, reason);
        g_free(reason);
      }
      return FALSE;
    }
    // Taken out before it is acted on. A payload is used in place: consuming leaves the bytes where
    // they are, and nothing the dispatch does adds to the receive buffer.
    if (buffered)
      tw_bq_consume(&c->in, (guint)unit.consumed);
    else
      c->rx_left -= (guint)unit.consumed;
    switch (unit.kind) {
    case TW_UNIT_HELLO:
      c->hello_ok = TRUE;
      break;
    case TW_UNIT_STDIN_HEADER:
      on_stdin_header(c, unit.length);
      if (unit.length == 0)
        on_stdin_data(c);
      break;
    case TW_UNIT_FRAME:
      dispatch_frame(c, unit.type, unit.payload, unit.length);
      break;
    default:
      break;
    }
  }
  c->rx_left = 0;
  return TRUE;
}
