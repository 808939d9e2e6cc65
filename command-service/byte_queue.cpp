#include "byte_queue.h"

#include <string.h>

namespace {

void set_head(tw_byte_queue *q, guint head) { __atomic_store_n(&q->head, head, __ATOMIC_RELAXED); }

// Moves what is left to the front once it is no larger than the consumed part.
void reclaim(tw_byte_queue *q) {
  guint left = tw_bq_len(q);
  if (q->head == 0 || left > q->head)
    return;
  memmove(q->buf->data, q->buf->data + q->head, left);
  set_head(q, 0);
  g_byte_array_set_size(q->buf, left);
}

} // namespace

void tw_bq_init(tw_byte_queue *q) {
  q->buf = g_byte_array_new();
  q->head = 0;
}

void tw_bq_free(tw_byte_queue *q) {
  g_clear_pointer(&q->buf, g_byte_array_unref);
  q->head = 0;
}

void tw_bq_append(tw_byte_queue *q, const guint8 *data, guint n) {
  reclaim(q);
  g_byte_array_append(q->buf, data, n);
}

guint8 *tw_bq_reserve(tw_byte_queue *q, guint n) {
  reclaim(q);
  guint len = q->buf->len;
  g_byte_array_set_size(q->buf, len + n);
  return q->buf->data + len;
}

void tw_bq_commit(tw_byte_queue *q, guint reserved, guint used) {
  g_byte_array_set_size(q->buf, q->buf->len - reserved + used);
}

void tw_bq_consume(tw_byte_queue *q, guint n) {
  if (n >= tw_bq_len(q)) {
    tw_bq_clear(q);
    return;
  }
  set_head(q, q->head + n);
}

void tw_bq_clear(tw_byte_queue *q) {
  set_head(q, 0);
  g_byte_array_set_size(q->buf, 0);
}
