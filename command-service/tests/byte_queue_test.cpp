// The receive buffer's and the stdin queue's byte queue: what goes in comes out in order, whatever
// mix of appends and partial consumption, and consumed space is reused.
#include <gtest/gtest.h>

#include <string>

#include "byte_queue.h"

namespace {

std::string contents(const tw_byte_queue &q) {
  return std::string((const char *)tw_bq_data(&q), tw_bq_len(&q));
}

void append(tw_byte_queue *q, std::string *model, char fill, guint n) {
  std::string bytes(n, fill);
  tw_bq_append(q, (const guint8 *)bytes.data(), n);
  *model += bytes;
}

TEST(ByteQueue, keeps_order_and_reuses_consumed_space) {
  // Each step: append, consume from the front; then the offset of the first queued byte in the
  // storage and the storage's size.
  struct Step {
    guint append, consume, head, cap;
  } steps[] = {
      {10, 3, 3, 4096},              // partial consumption
      {5, 0, 3, 4096},               // a short append
      {0, 0, 3, 4096},               // an empty one
      {0, 12, 0, 4096},              // consuming all that is left empties it
      {4000, 3990, 3990, 4096},
      {100, 0, 0, 4096},             // no room at the tail, 110 fit a quarter: moved
      {65536, 65536, 65536, 524288}, // no room even so: grown to 4 times the need
      {2000, 0, 65536, 524288},      // room at the tail: nothing moves
      {0, 2110, 0, 524288},
  };
  tw_byte_queue q;
  tw_bq_init(&q);
  std::string model;
  char fill = 'a';
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << "append " << s.append << " consume " << s.consume);
    if (s.append > 0)
      append(&q, &model, fill++, s.append);
    tw_bq_consume(&q, s.consume);
    model.erase(0, s.consume);
    ASSERT_EQ(contents(q), model);
    EXPECT_EQ(tw_len(q), model.size());
    EXPECT_EQ(q.head, s.head);
    EXPECT_EQ(q.len, s.head + model.size());
    EXPECT_EQ(q.cap, s.cap);
  }
  tw_bq_clear(&q);
  EXPECT_EQ(tw_bq_len(&q), 0u);
  tw_bq_free(&q);
}

TEST(ByteQueue, storage_stays_bounded_while_it_streams) {
  // A stream that always keeps about 256 KiB queued and moves 64 KiB at a time.
  tw_byte_queue q;
  tw_bq_init(&q);
  std::string model;
  guint peak = 0;
  for (int i = 0; i < 200; i++) {
    append(&q, &model, (char)('a' + i % 26), 65536 + (guint)i);
    peak = MAX(peak, tw_bq_len(&q));
    if (tw_bq_len(&q) > 262144) {
      tw_bq_consume(&q, 65536);
      model.erase(0, 65536);
    }
    ASSERT_LE(q.cap, 8 * peak);
  }
  EXPECT_EQ(contents(q), model);
  tw_bq_free(&q);
}

} // namespace
