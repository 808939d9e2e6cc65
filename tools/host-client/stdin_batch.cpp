/*
 * Stdin frames sit in fixed slots: the headers live in the struct, and the payloads in one
 * page-aligned block of kStdinSlots times kStdinChunk bytes. sent counts the bytes already sent
 * across the filled slots, headers and payloads together, in slot order. batch_read fills free
 * slots with a single readv, batch_iov describes what remains unsent, and batch_consume advances
 * sent. Slots are reused only after the whole batch has gone out.
 */
#include "stdin_batch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tw_host {
namespace {

constexpr size_t kPageSize = 4096;

size_t frame_size(const StdinBatch& b, size_t slot) { return twp::kHeaderSize + b.lengths[slot]; }

}  // namespace

void batch_init(StdinBatch& b) {
    b = StdinBatch{};
    // aligned_alloc needs a size that is a multiple of the alignment, which 4 × 65536 is.
    b.payloads = static_cast<uint8_t*>(std::aligned_alloc(kPageSize, kStdinSlots * kStdinChunk));
    if (b.payloads == nullptr) {
        std::fprintf(stderr, "tw-host: out of memory\n");
        std::abort();
    }
}

void batch_free(StdinBatch& b) {
    std::free(b.payloads);
    b = StdinBatch{};
}

size_t batch_pending(const StdinBatch& b) {
    size_t total = 0;
    for (size_t slot = 0; slot < b.filled; ++slot) total += frame_size(b, slot);
    return total - b.sent;
}

ssize_t batch_read(StdinBatch& b, int fd) {
    iovec iov[kStdinSlots];
    size_t free_slots = kStdinSlots - b.filled;
    // Each free slot gets one kStdinChunk iovec, so a single readv can fill them all. 150000 bytes
    // read into 4 free slots become frames of 65536, 65536 and 18928 bytes.
    for (size_t i = 0; i < free_slots; ++i) iov[i] = {b.payloads + (b.filled + i) * kStdinChunk, kStdinChunk};
    ssize_t n = readv(fd, iov, static_cast<int>(free_slots));
    for (size_t left = n > 0 ? static_cast<size_t>(n) : 0; left > 0; ++b.filled) {
        size_t length = left < kStdinChunk ? left : kStdinChunk;
        b.lengths[b.filled] = static_cast<uint32_t>(length);
        twp::write_frame_header(b.headers[b.filled], twp::kStdin, b.lengths[b.filled]);
        left -= length;
    }
    return n;
}

void batch_end(StdinBatch& b) {
    b.lengths[b.filled] = 0;
    twp::write_frame_header(b.headers[b.filled], twp::kStdinEnd, 0);
    ++b.filled;
}

int batch_iov(const StdinBatch& b, iovec* iov) {
    int count = 0;
    // skip walks past bytes already sent. With sent equal to kHeaderSize + 10, slot 0's header is
    // omitted and its payload entry starts 10 bytes in.
    size_t skip = b.sent;
    for (size_t slot = 0; slot < b.filled; ++slot) {
        uint8_t* parts[2] = {const_cast<uint8_t*>(b.headers[slot]), b.payloads + slot * kStdinChunk};
        size_t sizes[2] = {twp::kHeaderSize, b.lengths[slot]};
        for (int part = 0; part < 2; ++part) {
            if (skip >= sizes[part]) {
                skip -= sizes[part];
                continue;
            }
            iov[count++] = {parts[part] + skip, sizes[part] - skip};
            skip = 0;
        }
    }
    return count;
}

void batch_consume(StdinBatch& b, size_t n) {
    b.sent += n;
    // The batch empties only when every frame has been fully sent, so filled never drops below a
    // frame that is still partly unsent.
    if (batch_pending(b) == 0) batch_clear(b);
}

void batch_clear(StdinBatch& b) {
    b.filled = 0;
    b.sent = 0;
}

}  // namespace tw_host
