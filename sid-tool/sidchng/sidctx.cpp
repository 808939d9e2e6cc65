/*
 * Builds and releases the context of one key scope. sidCtxInit stores the borrowed SIDs, flags and
 * value list, gives memory at once only to the query buffer, and keeps both SIDs in string form.
 * sidCtxFree releases the three buffers and the two LocalAlloc blocks, and skips any string that
 * was never made.
 */
#include "sidchng/sidctx.h"

#include "common/log.h"

#include <sddl.h>

namespace {

constexpr DWORD kQueryBufferSize = 512;

// Points text at the LocalAlloc block of the string SID. Both lengths count bytes without the NUL,
// so "S-1-5-18" gives 16.
bool ToCountedString(PSID sid, UNICODE_STRING* text)
{
    LPWSTR block = nullptr;
    if (!ConvertSidToStringSidW(sid, &block)) {
        return false;
    }
    size_t count = 0;
    while (block[count] != 0) {
        ++count;
    }
    USHORT bytes = static_cast<USHORT>(count * sizeof(WCHAR));
    text->Buffer = block;
    text->Length = bytes;
    text->MaximumLength = bytes;
    return true;
}

}  // namespace

DWORD sidCtxInit(sidCtx* ctx, PSID sidOld, PSID sidNew, DWORD length, DWORD flags, LPCWSTR* valueNames)
{
    ctx->error = ERROR_SUCCESS;
    ctx->renamedTo = {0, 0, nullptr};
    ctx->sidOldStr = UNICODE_STRING{0, 0, nullptr};
    ctx->sidNewStr = UNICODE_STRING{0, 0, nullptr};
    ctx->flags = flags;
    ctx->sidOld = sidOld;
    ctx->sidNew = sidNew;
    ctx->sidLength = length;
    ctx->valueNames = valueNames;
    qlsrvBufferInit(&ctx->replaceBuf, 0);
    qlsrvBufferInit(&ctx->multiBuf, 0);
    if (!qlsrvBufferInit(&ctx->queryBuf, kQueryBufferSize)) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // The strings were cleared first, so sidCtxFree releases only one that was already converted;
    // on this path the caller frees nothing.
    if (!ToCountedString(sidOld, &ctx->sidOldStr) || !ToCountedString(sidNew, &ctx->sidNewStr)) {
        DWORD error = GetLastError();
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "ConvertSidToStringSid", error);
        sidCtxFree(ctx);
        return error;
    }
    return ERROR_SUCCESS;
}

void sidCtxFree(sidCtx* ctx)
{
    qlsrvBufferFree(&ctx->queryBuf);
    qlsrvBufferFree(&ctx->replaceBuf);
    qlsrvBufferFree(&ctx->multiBuf);
    if (ctx->sidOldStr.Buffer != nullptr) {
        LocalFree(ctx->sidOldStr.Buffer);
        ctx->sidOldStr.Buffer = nullptr;
    }
    if (ctx->sidNewStr.Buffer != nullptr) {
        LocalFree(ctx->sidNewStr.Buffer);
        ctx->sidNewStr.Buffer = nullptr;
    }
}
