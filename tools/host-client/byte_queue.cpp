/*
 * Keeps a queue's live bytes in one malloc'd buffer between head and tail. queue_reserve makes
 * room at the tail either by sliding the live bytes to the front or by moving them into a larger
 * buffer, so any pointer taken earlier from queue_front or queue_reserve is stale afterwards.
 * Callers write into the returned space and then call queue_commit.
 */
#include "byte_queue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tw_host {

uint8_t* queue_reserve(ByteQueue& q, size_t n) {
    if (q.capacity - q.tail >= n) return q.data + q.tail;
    size_t used = queue_size(q);
    // Sliding is chosen only when the buffer is at most half full, so the copy stays small. For
    // example, capacity 4096, head 3000, tail 3500 and n 1000: only 596 bytes are free at the
    // tail, but 500 are used, so the bytes move to 0..500.
    if (q.head > 0 && q.capacity - used >= n && used <= q.capacity / 2) {
        std::memmove(q.data, q.data + q.head, used);  // slide down rather than grow
    } else {
        // The capacity starts at 4096 and doubles until the used bytes plus n fit.
        size_t capacity = q.capacity ? q.capacity : 4096;
        while (capacity - used < n) capacity *= 2;
        auto* data = static_cast<uint8_t*>(std::malloc(capacity));
        if (data == nullptr) {
            std::fprintf(stderr, "tw-host: out of memory\n");
            std::abort();
        }
        if (used > 0) std::memcpy(data, q.data + q.head, used);
        std::free(q.data);
        q.data = data;
        q.capacity = capacity;
    }
    q.head = 0;
    q.tail = used;
    return q.data + q.tail;
}

void queue_append(ByteQueue& q, const void* bytes, size_t n) {
    if (n == 0) return;
    std::memcpy(queue_reserve(q, n), bytes, n);
    queue_commit(q, n);
}

void queue_consume(ByteQueue& q, size_t n) {
    q.head += n;
    // An emptied queue rewinds to offset 0, so later appends use the buffer from its start.
    if (q.head == q.tail) q.head = q.tail = 0;
}

void queue_clear(ByteQueue& q) { q.head = q.tail = 0; }

void queue_free(ByteQueue& q) {
    std::free(q.data);
    q = ByteQueue{};
}

}  // namespace tw_host
