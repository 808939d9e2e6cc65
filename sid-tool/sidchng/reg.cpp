/*
 * Replaces an old machine SID with a new one in registry keys, both as the key scan's callback for
 * each subkey and as calls on an open key. For each visited subkey, the callback first checks
 * whether the name starts with the old string SID. If it does, the key is renamed by copying it
 * under the new name and deleting the original. Otherwise the callback patches the descriptor the
 * scan saved, opens the subkey and replaces the SID in its descriptor and values. Value data goes
 * through a dispatch by type to in-place binary replacement, string-prefix replacement or a
 * rebuild of each multi-string element. They share the sidCtx buffers queryBuf, replaceBuf and
 * multiBuf, so a result in one of them holds only until the next call that fills that buffer.
 */
#include "sidchng/reg.h"

#include "common/log.h"
#include "regtk/regtk_open.h"
#include "sidchng/sid.h"
#include "sidchng/sidchng.h"

#include <string.h>

namespace {

// Access of a subkey whose descriptor and values are replaced.
constexpr ACCESS_MASK kSubkeyAccess =
    ACCESS_SYSTEM_SECURITY | WRITE_OWNER | WRITE_DAC | READ_CONTROL | KEY_SET_VALUE | KEY_QUERY_VALUE;
// Access of a key being renamed: KEY_READ and ACCESS_SYSTEM_SECURITY.
constexpr ACCESS_MASK kRenameSourceAccess = 0x01020019;
// Access of the key under the new name.
constexpr ACCESS_MASK kRenameTargetAccess = WRITE_OWNER | WRITE_DAC | READ_CONTROL | KEY_SET_VALUE |
                                            KEY_CREATE_SUB_KEY;

bool Exact(const sidCtx* ctx)
{
    return (ctx->flags & SIDCHNG_EXACT) != 0;
}

bool Simulate(const sidCtx* ctx)
{
    return (ctx->flags & SIDCHNG_SIMULATE) != 0;
}

// Whether the status asks for a larger buffer.
bool AsksForMore(NTSTATUS status)
{
    // The query and enumerate calls answer either status when the buffer is too small, and report
    // the size they need.
    return status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL;
}

NTSTATUS WriteValue(HANDLE key, UNICODE_STRING* valueName, ULONG titleIndex, ULONG type, const regValueData* data)
{
    return ZwSetValueKey(key, valueName, titleIndex, type, data->bytes, data->length);
}

// A renamed tree's links stay links with the same target.
int KeepLink(PWSTR, qlsrvBuffer*, PVOID)
{
    // Every link gets REGLINK_COPY; the parameters are ignored.
    return REGLINK_COPY;
}

// OBJ_OPENLINK opens a symbolic-link key itself rather than the key it points to. The name is
// relative to `root`, and the attributes point at it, so the name must outlive them.
OBJECT_ATTRIBUTES Attributes(HANDLE root, const UNICODE_STRING* name)
{
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, const_cast<UNICODE_STRING*>(name), OBJ_CASE_INSENSITIVE | OBJ_OPENLINK,
                               root, nullptr);
    return attributes;
}


// Replaces the old SID in one value's data and writes the data back, or reports it in a simulation. 0, or the
// failure, logged: the new data that could not be built, or the refused write (*refused set).
DWORD ReplaceInValue(HANDLE key, const UNICODE_STRING* keyName, UNICODE_STRING* name, ULONG titleIndex, ULONG type,
                     regValueData* data, sidCtx* ctx, bool* refused)
{
    *refused = false;
    // `result` is filled only on a match; while `found` stays 0, nothing is written.
    regValueData result = {nullptr, 0};
    int found = 0;
    DWORD error = regReplaceSIDInData(type, data, &result, ctx, &found);
    if (error != ERROR_SUCCESS) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Failed to replace old SID in value  %wZ\\%wZ", keyName, name);
        return error;
    }
    if (found == 0) {
        return ERROR_SUCCESS;
    }
    // A simulation reports the match but never writes, so *refused stays false.
    if (Simulate(ctx)) {
        QLSRV_LOG(QLSRV_LOG_INFO, "Found old SID in value  %wZ\\%wZ (simulation mode)", keyName, name);
        return ERROR_SUCCESS;
    }
    // For binary types the data is the queried bytes patched in place; for strings it comes from
    // replaceBuf or multiBuf. Either way it must be written before another value fills those
    // buffers.
    NTSTATUS status = WriteValue(key, name, titleIndex, type, &result);
    if (!NT_SUCCESS(status)) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %wZ\\%wZ", "ZwSetValueKey",
                  static_cast<int>(status), keyName, name);
        *refused = true;
        // Only a refused write sets *refused, which makes regReplaceSIDInValues stop enumerating;
        // a failed rebuild leaves it false.
        return RtlNtStatusToDosError(status);
    }
    QLSRV_LOG(QLSRV_LOG_DEBUG, "Replaced old SID in value  %wZ\\%wZ", keyName, name);
    return ERROR_SUCCESS;
}

// A key the scan took ownership of gets its own descriptor back before it is copied, so that the copy carries it
// rather than the temporary one. 0 or the failure, logged.
DWORD RestoreBeforeCopy(HANDLE parent, const UNICODE_STRING* name, PSECURITY_DESCRIPTOR saved, PCUNICODE_STRING path)
{
    // Without a saved descriptor, the scan took no ownership of this key and there is nothing to
    // put back.
    if (saved == nullptr) {
        return ERROR_SUCCESS;
    }
    OBJECT_ATTRIBUTES attributes = Attributes(parent, name);
    bool restored = false;
    NTSTATUS opened = _regRestoreKeySec(&attributes, saved, &restored);
    if (restored) {
        return ERROR_SUCCESS;
    }
    QLSRV_LOG(QLSRV_LOG_ERROR, "Original security attributes lost for %wZ", path);
    // A successful open followed by a failed write has no status of its own here, so it is
    // reported as ERROR_ACCESS_DENIED.
    return NT_SUCCESS(opened) ? ERROR_ACCESS_DENIED : RtlNtStatusToDosError(opened);
}

}  // namespace

DWORD regReplaceSIDInBinary(regValueData* data, regValueData* result, sidCtx* ctx, int* found)
{
    // The data is patched in place, so on a match the result is the input itself, still inside the
    // buffer it was read into.
    if (sidReplaceInData(data->bytes, data->length, ctx->sidOld, ctx->sidNew, ctx->sidLength, Exact(ctx))) {
        *result = *data;
        *found = 1;
    }
    return ERROR_SUCCESS;
}

DWORD regReplaceSIDInString(regValueData* data, regValueData* result, sidCtx* ctx, int* found)
{
    int matched = 0;
    DWORD bytes = 0;
    // The stored length includes the terminator, so in non-exact mode the rest copied after the
    // new prefix carries it too. Example: a 28-byte old prefix in 38 bytes of data gives the new
    // string's length plus 10 bytes.
    DWORD error = sidReplaceInText(reinterpret_cast<const WCHAR*>(data->bytes), data->length, &ctx->sidOldStr,
                                   &ctx->sidNewStr, Exact(ctx), &matched, &ctx->replaceBuf, &bytes);
    if (error == ERROR_SUCCESS && matched != 0) {
        *result = {static_cast<BYTE*>(ctx->replaceBuf.ptr), bytes};
        *found = 1;
    }
    return error;
}

DWORD regReplaceSIDInMultiString(regValueData* data, regValueData* result, sidCtx* ctx, int* found)
{
    // `in` walks the old list and `out` the rebuilt one, both as byte offsets. They are equal
    // until the first change; after it they differ by the combined growth or shrinkage of the
    // replaced elements.
    const DWORD total = data->length;
    const BYTE* old = data->bytes;
    DWORD in = 0;
    DWORD out = 0;
    DWORD rebuilt = 0;  // the rebuilt length as of the last change; later elements keep it
    bool started = false;
    // Each round takes one element and its NUL. The empty element of the final terminator is tried
    // too, and it never matches a non-empty old string.
    while (in + sizeof(WCHAR) <= total) {
        DWORD element = 0;
        // The scan runs to the next two-byte NUL at an even offset. An element cut off by the end
        // of the data runs to the end without one.
        while (in + element + sizeof(WCHAR) <= total && (old[in + element] != 0 || old[in + element + 1] != 0)) {
            element += sizeof(WCHAR);
        }
        int matched = 0;
        DWORD replaced = 0;
        // The element goes in without its terminator, so an exact match needs the element to be
        // the old string and nothing more.
        DWORD error = sidReplaceInText(reinterpret_cast<const WCHAR*>(old + in), element, &ctx->sidOldStr,
                                       &ctx->sidNewStr, Exact(ctx), &matched, &ctx->replaceBuf, &replaced);
        if (error != ERROR_SUCCESS) {
            return error;
        }
        if (matched != 0) {
            // This is the length as if no later element changed: the list built so far, the
            // replacement, and the whole old tail from the element's end, terminator included.
            // Example: total 20, with a first element of 8 bytes replaced by 12, gives 0 + 12 +
            // (20 - 0 - 8) = 24.
            rebuilt = out + replaced + (total - in - element);
            if (ctx->multiBuf.size < rebuilt && !qlsrvBufferResize(&ctx->multiBuf, rebuilt)) {
                return ERROR_NOT_ENOUGH_MEMORY;
            }
            BYTE* list = static_cast<BYTE*>(ctx->multiBuf.ptr);
            // Before the first change `in` equals `out`, so the old prefix is copied unchanged
            // just once.
            if (!started) {
                memcpy(list, old, out);
                started = true;
            }
            memcpy(list + out, ctx->replaceBuf.ptr, replaced);
            out += replaced;
            in += element;
            // The whole old tail is copied after every change, so later unmatched elements only
            // advance their offsets. A later match overwrites from its own position and copies the
            // tail again.
            memcpy(list + out, old + in, total - in);
        } else {
            in += element;
            out += element;
        }
        in += sizeof(WCHAR);
        // This steps over the element's NUL in both lists. In the example, `in` becomes 10 and
        // `out` becomes 14.
        out += sizeof(WCHAR);
    }
    // `rebuilt` holds only after a change; an untouched list leaves *found and `result` as they
    // were.
    if (started) {
        *result = {static_cast<BYTE*>(ctx->multiBuf.ptr), rebuilt};
        *found = 1;
    }
    return ERROR_SUCCESS;
}

DWORD regReplaceSIDInData(DWORD type, regValueData* data, regValueData* result, sidCtx* ctx, int* found)
{
    // All other types, REG_EXPAND_SZ and REG_DWORD among them, fall to the default branch
    // unchanged.
    switch (type) {
    case REG_NONE:
    case REG_BINARY:
        return regReplaceSIDInBinary(data, result, ctx, found);
    case REG_SZ:
        return regReplaceSIDInString(data, result, ctx, found);
    case REG_MULTI_SZ:
        return regReplaceSIDInMultiString(data, result, ctx, found);
    default:
        return ERROR_SUCCESS;
    }
}

DWORD regReplaceSIDInValue(HANDLE key, const UNICODE_STRING* keyName, LPCWSTR valueName, sidCtx* ctx)
{
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    NTSTATUS status;
    // The query repeats with the buffer grown to the last reported size until the answer is
    // something other than a short buffer.
    for (;;) {
        ULONG needed = 0;
        status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, ctx->queryBuf.ptr, ctx->queryBuf.size,
                                 &needed);
        if (!AsksForMore(status)) {
            break;
        }
        if (!qlsrvBufferResize(&ctx->queryBuf, needed)) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    // A listed value that the key lacks is skipped without a log line.
    if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (!NT_SUCCESS(status)) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %wZ\\%wZ", "ZwQueryValueKey",
                  static_cast<int>(status), keyName, &name);
        return RtlNtStatusToDosError(status);
    }
    auto* information = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(ctx->queryBuf.ptr);
    // The data points into queryBuf, which binary replacement patches in place before the write.
    regValueData data = {information->Data, information->DataLength};
    bool refused = false;
    return ReplaceInValue(key, keyName, &name, information->TitleIndex, information->Type, &data, ctx, &refused);
}

DWORD regReplaceSIDInValues(HANDLE key, const UNICODE_STRING* keyName, sidCtx* ctx)
{
    DWORD result = ERROR_SUCCESS;  // of a value whose new data could not be built; the other values still follow
    // The index advances only after a successful enumeration, so a grown buffer retries the same
    // value.
    for (ULONG index = 0;;) {
        ULONG needed = 0;
        NTSTATUS status = ZwEnumerateValueKey(key, index, KeyValueFullInformation, ctx->queryBuf.ptr,
                                              ctx->queryBuf.size, &needed);
        if (AsksForMore(status)) {
            if (!qlsrvBufferResize(&ctx->queryBuf, needed)) {
                return ERROR_NOT_ENOUGH_MEMORY;
            }
            continue;
        }
        if (status == STATUS_NO_MORE_ENTRIES) {
            return result;
        }
        if (!NT_SUCCESS(status)) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %wZ", "ZwEnumerateValueKey",
                      static_cast<int>(status), keyName);
            return sidFirstFailure(result, RtlNtStatusToDosError(status));
        }
        ++index;
        auto* information = static_cast<KEY_VALUE_FULL_INFORMATION*>(ctx->queryBuf.ptr);
        // Name and data share one buffer; DataOffset counts from the buffer's start, and
        // NameLength is in bytes, as a counted string needs.
        regValueData data = {static_cast<BYTE*>(ctx->queryBuf.ptr) + information->DataOffset, information->DataLength};
        UNICODE_STRING name = {static_cast<USHORT>(information->NameLength),
                               static_cast<USHORT>(information->NameLength), information->Name};
        bool refused = false;
        DWORD error = ReplaceInValue(key, keyName, &name, information->TitleIndex, information->Type, &data, ctx,
                                     &refused);
        // A refused write ends the enumeration while keeping any earlier failure ahead of it; a
        // failed rebuild is kept and the next value follows.
        if (refused) {
            return sidFirstFailure(result, error);
        }
        result = sidFirstFailure(result, error);
    }
}

DWORD regReplaceSIDInKeyValues(HANDLE key, const UNICODE_STRING* keyName, sidCtx* ctx)
{
    // A null list means every value of the key; a list ends at its first null entry.
    if (ctx->valueNames == nullptr) {
        return regReplaceSIDInValues(key, keyName, ctx);
    }
    DWORD result = ERROR_SUCCESS;
    for (LPCWSTR* name = ctx->valueNames; *name != nullptr; ++name) {
        DWORD error = regReplaceSIDInValue(key, keyName, *name, ctx);
        if (error != ERROR_SUCCESS) {
            // Later failures overwrite earlier ones, so the code of the last failing value is
            // returned.
            result = error;
        }
    }
    return result;
}

DWORD regReplaceSIDInSingleKey(HANDLE key, const UNICODE_STRING* keyName, sidCtx* ctx)
{
    DWORD result = ERROR_SUCCESS;
    // The descriptor goes first; its failure is kept only when the values succeed.
    if ((ctx->flags & SIDCHNG_SECURITY) != 0) {
        result = sidReplaceInKeySD(key, keyName, ctx->sidOld, ctx->sidNew, ctx->sidLength, Exact(ctx), Simulate(ctx),
                                   &ctx->queryBuf);
    }
    if ((ctx->flags & SIDCHNG_VALUES) != 0) {
        DWORD error = regReplaceSIDInKeyValues(key, keyName, ctx);
        if (error != ERROR_SUCCESS) {
            result = error;
        }
    }
    return result;
}

DWORD regRenameKey(HANDLE parent, const KEY_NODE_INFORMATION* node, const UNICODE_STRING* oldName,
                   const UNICODE_STRING* newName)
{
    // The class name lies inside the node information, ClassOffset bytes from its start. An empty
    // class is passed as null.
    UNICODE_STRING className = {
        static_cast<USHORT>(node->ClassLength), static_cast<USHORT>(node->ClassLength),
        reinterpret_cast<PWSTR>(const_cast<BYTE*>(reinterpret_cast<const BYTE*>(node) + node->ClassOffset))};
    UNICODE_STRING from = *oldName;
    UNICODE_STRING to = *newName;
    OBJECT_ATTRIBUTES newAttributes = Attributes(parent, newName);
    HANDLE existing = nullptr;
    // This probe only tells whether a key of the new name is already there; the handle is closed
    // at once.
    NTSTATUS status = _regOpenKey(&existing, KEY_QUERY_VALUE, &newAttributes, REGTK_QUIET | REGTK_IGNORE_MISSING);
    const bool existed = !_regIsMissing(status);  // a key that refuses the open is there all the same
    if (NT_SUCCESS(status)) {
        ZwClose(existing);
    }
    // The copy takes ownership wherever a key denies access, and KeepLink turns each link in the
    // tree into a link again under the copy.
    DWORD error = regCopyKey(parent, &from, parent, &to, node->TitleIndex,
                             node->ClassLength != 0 ? &className : nullptr, KeepLink, nullptr, REGTK_TAKE_OWNERSHIP);
    if (error != ERROR_SUCCESS) {
        // The old key stays whole; what the copy made of a key that was not there goes.
        if (!existed && regDeleteKeyU(parent, &to, REGTK_SUBTREE | REGTK_TAKE_OWNERSHIP | REGTK_IGNORE_MISSING) !=
                            ERROR_SUCCESS) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Failed to remove the partial copy %wZ", newName);
        }
        return error;
    }
    // A failed delete leaves the whole copy beside what is left of the old key: nothing is lost.
    return regDeleteKeyU(parent, &from, REGTK_SUBTREE | REGTK_TAKE_OWNERSHIP);
}

int regReplaceSIDCallback(HANDLE key, PCUNICODE_STRING path, const KEY_NODE_INFORMATION* node, PVOID context,
                          regScanSubscope* subscope, PVOID scanObject, DWORD depth, DWORD flags)
{
    (void)context;
    (void)depth;
    (void)flags;
    sidCtx* ctx = static_cast<sidCtx*>(scanObject);
    // The node's name is counted in bytes and has no terminator; it is used as a counted name
    // relative to `key`.
    UNICODE_STRING name = {static_cast<USHORT>(node->NameLength), static_cast<USHORT>(node->NameLength),
                           const_cast<PWSTR>(node->Name)};
    if ((ctx->flags & SIDCHNG_NAMES) != 0) {
        UNICODE_STRING newName = {0, 0, nullptr};
        int found = 0;
        // The new name is built in queryBuf, so it, and renamedTo that points at it, holds only
        // until the next call that fills queryBuf.
        DWORD error = sidReplaceInName(&name, &newName, &ctx->sidOldStr, &ctx->sidNewStr, Exact(ctx), &found,
                                       &ctx->queryBuf);
        // A name that cannot be converted is recorded, and the key is still treated below under
        // its old name.
        if (error != ERROR_SUCCESS) {
            ctx->error = sidFirstFailure(ctx->error, error);
        } else if (found != 0 && Simulate(ctx)) {
            QLSRV_LOG(QLSRV_LOG_INFO, "Found old SID in name   %wZ (simulation mode)", path);
        } else if (found != 0) {
            // The copy must carry the key's own descriptor, not the temporary one the scan gave
            // it; a failed restore stops the rename.
            error = RestoreBeforeCopy(key, &name, subscope->saved, path);
            if (error == ERROR_SUCCESS) {
                error = regRenameKey(key, node, &name, &newName);
            }
            if (error == ERROR_SUCCESS) {
                QLSRV_LOG(QLSRV_LOG_DEBUG, "Replaced old SID in name   %wZ", path);
                // After a rename, the key is not opened here; the scan reaches it under the new
                // name through subscope->renamed.
                ctx->renamedTo = newName;
                subscope->renamed = &ctx->renamedTo;
                return REGSCAN_REPLACED;
            }
            // A failed rename falls through, and the key is still treated below under its old
            // name.
            QLSRV_LOG(QLSRV_LOG_ERROR, "Failed to rename key   %wZ", path);
            ctx->error = sidFirstFailure(ctx->error, error);
        }
    }
    if (subscope->saved != nullptr && !Simulate(ctx)) {
        // The scan writes this back after the visit: it must carry the new SID too.
        int found = 0;
        // In a simulation nothing is patched, so the scan writes back the saved descriptor as it
        // was.
        ctx->error = sidFirstFailure(ctx->error, sidReplaceInSD(subscope->saved, ctx->sidOld, ctx->sidNew,
                                                                ctx->sidLength, path, Exact(ctx), &found));
    }
    OBJECT_ATTRIBUTES attributes = Attributes(key, &name);
    HANDLE subkey = nullptr;
    // kSubkeyAccess holds ACCESS_SYSTEM_SECURITY because the descriptor is read and written with
    // its SACL. It holds READ_CONTROL, WRITE_OWNER and WRITE_DAC for the rest of the descriptor,
    // and the value rights for the values.
    NTSTATUS status = _regOpenKey(&subkey, kSubkeyAccess, &attributes, sidToolkitFlags(ctx->flags));
    DWORD opened = RtlNtStatusToDosError(status);
    if (!NT_SUCCESS(status)) {
        // A failed open that sidPassedOver accepts for these flags counts as success. Either way
        // the visit returns REGSCAN_DESCEND.
        ctx->error = sidFirstFailure(ctx->error, sidPassedOver(ctx->flags, opened) ? ERROR_SUCCESS : opened);
    } else {
        ctx->error = sidFirstFailure(ctx->error, regReplaceSIDInSingleKey(subkey, path, ctx));
        ZwClose(subkey);
    }
    return REGSCAN_DESCEND;
}
