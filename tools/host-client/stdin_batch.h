// Standard input on its way to the service: up to kStdinSlots stdin frames whose payloads sit in
// page-aligned slots (the kernel copies a pipe read into an unaligned buffer at about half the
// speed), sent together with their headers by one gathering send.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "twp_frames.h"

namespace tw_host {

constexpr size_t kStdinChunk = 65536;  // payload of one stdin frame
constexpr size_t kStdinSlots = 4;      // frames held back while the socket is full; one read fills them all

struct StdinBatch {
    uint8_t* payloads = nullptr;  // kStdinSlots slots of kStdinChunk bytes
    uint8_t headers[kStdinSlots][twp::kHeaderSize];
    uint32_t lengths[kStdinSlots] = {};
    size_t filled = 0;  // slots holding a frame, in order
    size_t sent = 0;    // bytes of these frames (headers and payloads) already sent
};

// Allocates the slots; aborts when memory runs out.
void batch_init(StdinBatch& b);
void batch_free(StdinBatch& b);
inline bool batch_has_room(const StdinBatch& b) { return b.filled < kStdinSlots; }
size_t batch_pending(const StdinBatch& b);
// Reads fd into the free slots, as read(2) does; each read's bytes become frames of at most kStdinChunk.
ssize_t batch_read(StdinBatch& b, int fd);
// Adds the stdin end frame (needs a free slot).
void batch_end(StdinBatch& b);
// Fills iov with the unsent bytes (at most 2 * kStdinSlots entries); returns the count.
int batch_iov(const StdinBatch& b, iovec* iov);
// Marks n of the pending bytes sent.
void batch_consume(StdinBatch& b, size_t n);
void batch_clear(StdinBatch& b);

}  // namespace tw_host
