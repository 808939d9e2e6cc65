/*
 * Wraps the C run time's allocator so that failures are logged, and builds a size-tracked byte
 * buffer on top of it. A failed resize leaves the buffer empty rather than holding a block that is
 * gone.
 */
#include "memory.h"

#include "log.h"

#include <stdint.h>
#include <stdlib.h>

void* qlsrvMalloc(size_t size)
{
    void* block = malloc(size);
    if (block == nullptr) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "failed to allocate %Id bytes", static_cast<intptr_t>(size));
    }
    return block;
}

void* qlsrvRealloc(void* block, size_t size)
{
    void* resized = realloc(block, size);
    // Realloc to 0 may return null as a release, so only a nonzero size counts as a failure; the
    // old block is then freed, leaving the caller nothing to free.
    if (resized == nullptr && size != 0) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "failed to realloc %p to %Id bytes", block, static_cast<intptr_t>(size));
        free(block);
    }
    return resized;
}

void qlsrvFree(void* block)
{
    free(block);
}

bool qlsrvBufferInit(qlsrvBuffer* buffer, DWORD size)
{
    buffer->ptr = nullptr;
    buffer->size = 0;
    // A zero size succeeds and stays empty, since realloc may give no block for 0, which Resize
    // counts as failure.
    return size == 0 || qlsrvBufferResize(buffer, size);
}

bool qlsrvBufferResize(qlsrvBuffer* buffer, DWORD size)
{
    buffer->size = size;
    buffer->ptr = qlsrvRealloc(buffer->ptr, size);
    if (buffer->ptr == nullptr) {
        buffer->size = 0;
        return false;
    }
    return true;
}

void qlsrvBufferFree(qlsrvBuffer* buffer)
{
    qlsrvFree(buffer->ptr);
    buffer->ptr = nullptr;
    buffer->size = 0;
}
