// The receive buffer's and the stdin queue's byte queue: what goes in comes out in order, whatever
// mix of appends, reserved receives and partial consumption, and consumed space is reused.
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

void receive(tw_byte_queue *q, std::string *model, char fill, guint room, guint got) {
  guint8 *tail = tw_bq_reserve(q, room);
  memset(tail, fill, got);
  tw_bq_commit(q, room, got);
  model->append(got, fill);
}

TEST(ByteQueue, keeps_order_and_reuses_consumed_space) {
  // Each step: append, receive into reserved room (room, got), consume from the front; then the
  // offset of the first queued byte in the storage.
  struct Step {
    guint append, room, got, consume, head;
  } steps[] = {
      {10, 0, 0, 3, 3},               // partial consumption
      {0, 64, 5, 0, 3},               // a short receive; 12 left after 3 consumed stay in place
      {0, 64, 0, 0, 3},               // a receive that got nothing leaves the queue as it was
      {0, 0, 0, 12, 0},               // consuming all that is left empties the storage
      {100, 0, 0, 90, 90},
      {7, 0, 0, 0, 0},                // 10 left after 90 consumed: moved to the front
      {0, 65536, 65536, 65536, 65536},
      {0, 0, 0, 17, 0},
      {300, 0, 0, 100, 100},
      {1, 0, 0, 0, 100},              // 200 left after 100 consumed: kept in place
  };
  tw_byte_queue q;
  tw_bq_init(&q);
  std::string model;
  char fill = 'a';
  for (const Step &s : steps) {
    SCOPED_TRACE(testing::Message() << "append " << s.append << " consume " << s.consume);
    if (s.append > 0)
      append(&q, &model, fill++, s.append);
    if (s.room > 0)
      receive(&q, &model, fill++, s.room, s.got);
    tw_bq_consume(&q, s.consume);
    model.erase(0, s.consume);
    ASSERT_EQ(contents(q), model);
    EXPECT_EQ(tw_len(q), model.size());
    EXPECT_EQ(q.head, s.head);
    EXPECT_EQ(q.buf->len, s.head + model.size());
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
  for (int i = 0; i < 200; i++) {
    append(&q, &model, (char)('a' + i % 26), 65536 + (guint)i);
    if (tw_bq_len(&q) > 262144) {
      tw_bq_consume(&q, 65536);
      model.erase(0, 65536);
    }
    ASSERT_LE(q.buf->len, 2u * (262144 + 65536 + 200));
  }
  EXPECT_EQ(contents(q), model);
  tw_bq_free(&q);
}

} // namespace
