// libFuzzer target for the receive path: bytes arrive in pieces and go through the service's parser and
// dispatcher (hello, frames, STARTUP) and its stdin writer into a stand-in for the child's standard
// input, whose writes, as the input scripts them, complete whole, take part of their chunk, stall until a
// later step or fail. The receive loop's back-pressure holds: while reading is paused no piece arrives,
// and the writer is stepped instead. The process start and the socket are stand-ins.
//
// Input: byte 0, b, picks the size of the pieces, 1 + b * b / 16 (1 to 4065 bytes), byte 1 the length of
// the writer's script (1 to 16 bytes, used in turn), then come the script and the bytes received.
#include <new>

#include "protocol.h"
#include "tidewell.h"

namespace {

void quiet_log(const gchar *, GLogLevelFlags, const gchar *, gpointer) {}

} // namespace

// The child's standard input: at most one write in flight, which the script completes.
struct ScriptedStdin {
  GOutputStream parent;
  GTask *pending; // the write in flight
  gsize size;     // its length
  guint64 taken;  // bytes that writes took
};
struct ScriptedStdinClass {
  GOutputStreamClass parent_class;
};
G_DEFINE_TYPE(ScriptedStdin, scripted_stdin, G_TYPE_OUTPUT_STREAM)

static void scripted_writev_async(GOutputStream *stream, const GOutputVector *vectors, gsize n_vectors,
                                  int io_priority, GCancellable *cancellable, GAsyncReadyCallback callback,
                                  gpointer user_data) {
  (void)io_priority;
  ScriptedStdin *s = (ScriptedStdin *)stream;
  g_assert(s->pending == NULL);
  s->pending = g_task_new(stream, cancellable, callback, user_data);
  s->size = 0;
  for (gsize i = 0; i < n_vectors; i++)
    s->size += vectors[i].size;
}

static gboolean scripted_writev_finish(GOutputStream *stream, GAsyncResult *result, gsize *bytes_written,
                                       GError **error) {
  (void)stream;
  gssize n = g_task_propagate_int(G_TASK(result), error);
  if (n < 0)
    return FALSE;
  *bytes_written = (gsize)n;
  return TRUE;
}

static void scripted_stdin_class_init(ScriptedStdinClass *klass) {
  G_OUTPUT_STREAM_CLASS(klass)->writev_async = scripted_writev_async;
  G_OUTPUT_STREAM_CLASS(klass)->writev_finish = scripted_writev_finish;
}

static void scripted_stdin_init(ScriptedStdin *self) { (void)self; }

namespace {

ScriptedStdin *child_stdin; // the stand-in of the input at hand
GMainContext *context;      // where the completions arrive, for every input

struct Script {
  const guint8 *bytes;
  guint len;
  guint next;
  guint stalls; // in a row; after len of them the write completes whole
};

// Acts on the write in flight as the script's next byte says, with its low two bits and its other six,
// k: 0 takes it whole; 1 stalls it (after as many stalls in a row as the script has bytes, it is taken
// whole); 2 takes 1 + k/63 of the rest; 3 fails it once more than k * 256 bytes are queued, and takes
// one byte before. A write whose cancellable was cancelled takes nothing, as a pipe that is polled first
// does. The completion is delivered at once.
void step_writer(Conn *c, Script *script) {
  ScriptedStdin *s = child_stdin;
  if (s->pending == NULL)
    return;
  guint8 action = script->bytes[script->next++ % script->len];
  if ((action & 3) == 1 && ++script->stalls <= script->len)
    return;
  script->stalls = 0;
  GTask *task = s->pending;
  s->pending = NULL;
  guint k = action >> 2;
  gboolean fails = (action & 3) == 3 && tw_bq_len(&c->stdin_q) > k * 256;
  if (g_task_return_error_if_cancelled(task)) {
    // taken nothing
  } else if (fails) {
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE, "reader gone");
  } else {
    gsize n = (action & 3) == 2 ? 1 + (s->size - 1) * k / 63 : (action & 3) == 3 ? 1 : s->size;
    s->taken += n;
    g_task_return_int(task, (gssize)n);
  }
  g_object_unref(task);
  while (g_main_context_iteration(c->context, FALSE)) {
  }
}

guint64 accounted(const Conn *c) { return tw_ld(c->stdin_bytes) + c->dropped + tw_bq_len(&c->stdin_q); }

void check(const Conn *c, guint64 *last_accounted) {
  g_assert(c->rx_left == 0);
  // What is left unparsed is at most the start of one hello, header or frame, and the stdin queue
  // stages at most one frame's payload.
  g_assert(tw_conn_unparsed(c) < TW_FRAME_HEADER_LEN + TW_MAX_PAYLOAD);
  g_assert(c->stdin_q.staged == (c->frame_left > 0 && c->frame_staged ? c->frame_len - c->frame_left : 0));
  // The writer's count is what the pipe took; one write at most is in flight.
  g_assert(tw_ld(c->stdin_bytes) == child_stdin->taken);
  g_assert(tw_ld(c->stdin_draining) == (child_stdin->pending != NULL));
  // Given-up stdin holds nothing, and no stdin byte is lost: each is written, dropped or queued.
  g_assert(!tw_ld(c->stdin_dead) || tw_bq_len(&c->stdin_q) == 0);
  guint64 now = accounted(c);
  g_assert(now >= *last_accounted);
  *last_accounted = now;
  // Reading pauses past the limit, so the queue holds at most the limit, the frame that passed it and
  // the rest of its piece; each storage stays within eight times what it holds at the most.
  const guint queue_max = TW_QUEUE_LIMIT + TW_MAX_PAYLOAD + 4065;
  g_assert(tw_bq_len(&c->stdin_q) <= queue_max);
  g_assert(c->stdin_q.cap <= 8 * queue_max);
  g_assert(c->in.cap <= 8 * (TW_FRAME_HEADER_LEN + TW_MAX_PAYLOAD));
}

} // namespace

// Stand-ins for the socket handling, the listener and the process start.

// Without a command the service only quits the connection's loop, and the receive loop goes on
// parsing what is already received; with one, later frames go on being parsed too, and a write in
// flight completes as cancelled.
void begin_abort(Conn *c, const char *reason) {
  (void)reason;
  g_cancellable_cancel(c->cancellable);
  if (c->proc == NULL && c->stdin_pipe == NULL)
    return;
  c->aborting = TRUE;
  c->stdin_dead = TRUE;
  c->dropped += tw_bq_len(&c->stdin_q);
  tw_bq_clear(&c->stdin_q);
  tw_stdin_close(c);
  c->read_paused = FALSE;
}

gboolean tw_process_start(Conn *c, char **argv) {
  if (argv[0] != NULL && argv[0][0] == '\0')
    return FALSE;
  c->stdin_pipe = G_OUTPUT_STREAM(child_stdin);
  c->io = tw_pipe_io_new(c);
  return TRUE;
}

void tw_stdin_backpressure(Conn *c) {
  if (tw_bq_len(&c->stdin_q) > TW_QUEUE_LIMIT)
    c->read_paused = TRUE;
}

void update_sock_watch(Conn *c) { (void)c; }

// The receive that lifting the back-pressure starts: here the next piece.
gboolean on_sock_event(Conn *c, GIOCondition condition) {
  (void)c;
  (void)condition;
  return TRUE;
}

void tw_conn_released(void) {}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  (void)argc;
  (void)argv;
  g_log_set_default_handler(quiet_log, NULL);
  context = g_main_context_new();
  g_main_context_push_thread_default(context);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const guint8 *data, size_t size) {
  if (size < 2 || size < 2 + (size_t)(data[1] % 16 + 1))
    return 0;
  size_t piece = 1 + (size_t)data[0] * data[0] / 16;
  Script script = {data + 2, (guint)(data[1] % 16 + 1), 0, 0};
  data += 2 + script.len;
  size -= 2 + script.len;

  Conn *c = new (g_malloc0(sizeof(Conn))) Conn();
  c->context = g_main_context_ref(context);
  c->cancellable = g_cancellable_new();
  tw_bq_init(&c->in);
  tw_bq_init(&c->stdin_q);
  child_stdin = (ScriptedStdin *)g_object_new(scripted_stdin_get_type(), NULL);
  guint64 last_accounted = 0;
  for (size_t at = 0; at < size;) {
    if (c->read_paused) {
      step_writer(c, &script);
    } else {
      guint n = (guint)MIN(piece, size - at);
      if (!tw_conn_parse_input(c, data + at, n))
        break;
      at += n;
      step_writer(c, &script);
    }
    check(c, &last_accounted);
  }
  // The host stays until its stdin has been written or given up; after an abort, the write in flight
  // completes as cancelled.
  while (child_stdin->pending != NULL) {
    step_writer(c, &script);
    check(c, &last_accounted);
  }

  // The connection's end: the cancel, a write still in flight completing as cancelled, the record
  // released.
  c->ended = TRUE;
  g_cancellable_cancel(c->cancellable);
  if (child_stdin->pending != NULL) {
    GTask *task = child_stdin->pending;
    child_stdin->pending = NULL;
    g_task_return_error_if_cancelled(task);
    g_object_unref(task);
  }
  g_assert(!tw_pipe_io_release(c));
  g_object_unref(child_stdin);
  g_object_unref(c->cancellable);
  g_clear_pointer(&c->env, g_ptr_array_unref);
  tw_bq_free(&c->in);
  tw_bq_free(&c->stdin_q);
  g_main_context_unref(c->context);
  c->~Conn();
  g_free(c);
  return 0;
}
