// Allocation with a log line on failure, and the growable byte buffer of the libraries.
#pragma once

#include <windows.h>

#include <stddef.h>

// A block of exactly `size` bytes owned by whoever holds the record, or none (ptr null, size 0). Released only with
// qlsrvBufferFree.
struct qlsrvBuffer {
    void* ptr;
    DWORD size;
};

// The run time's malloc and realloc; a failure is logged. A failed qlsrvRealloc to a nonzero size releases the old
// block, so the caller holds nothing afterwards; realloc to 0 releases it without a line.
void* qlsrvMalloc(size_t size);
void* qlsrvRealloc(void* block, size_t size);
void qlsrvFree(void* block);

// Empties the buffer, then sizes it as qlsrvBufferResize does when size is not 0.
bool qlsrvBufferInit(qlsrvBuffer* buffer, DWORD size);
// Resizes to exactly `size` bytes, keeping the contents up to the smaller size. False when realloc gives no block
// (as it does when a block is resized to 0): the buffer is then empty and its contents are gone.
bool qlsrvBufferResize(qlsrvBuffer* buffer, DWORD size);
// Releases the block; an empty buffer may be freed again.
void qlsrvBufferFree(qlsrvBuffer* buffer);
