// A growable byte queue: bytes are appended at the tail and consumed from the head, without
// zero-filling space that a read is about to fill.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw_host {

struct ByteQueue {
    uint8_t* data = nullptr;
    size_t head = 0;
    size_t tail = 0;
    size_t capacity = 0;
};

inline size_t queue_size(const ByteQueue& q) { return q.tail - q.head; }
inline const uint8_t* queue_front(const ByteQueue& q) { return q.data + q.head; }

// Room for at least n more bytes at the tail; returns where they go. Aborts when memory runs out.
uint8_t* queue_reserve(ByteQueue& q, size_t n);
// Marks n bytes written at the tail (after queue_reserve).
inline void queue_commit(ByteQueue& q, size_t n) { q.tail += n; }
void queue_append(ByteQueue& q, const void* bytes, size_t n);
void queue_consume(ByteQueue& q, size_t n);
void queue_clear(ByteQueue& q);
void queue_free(ByteQueue& q);

}  // namespace tw_host
