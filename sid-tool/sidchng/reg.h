// SID replacement in the registry: a key's descriptor and values by their types, and, as the key scan's callback,
// the same for every subkey, with subkeys named after the old string SID given the new name. Results are Win32 codes.
#pragma once

#include "regtk/regtk.h"
#include "sidchng/sidctx.h"

// The descriptor (SIDCHNG_SECURITY) and the values (SIDCHNG_VALUES) of an open key. The values are done even when
// the descriptor failed; the values' failure wins.
DWORD regReplaceSIDInSingleKey(HANDLE key, const UNICODE_STRING* keyName, sidCtx* ctx);
// The context's listed values in list order (the last failure wins), or every value when there is no list.
DWORD regReplaceSIDInKeyValues(HANDLE key, const UNICODE_STRING* keyName, sidCtx* ctx);
// Every value of the key. A refused write or enumeration ends the enumeration; a value whose new data cannot be
// built is logged and the next value follows. The first failure is the result.
DWORD regReplaceSIDInValues(HANDLE key, const UNICODE_STRING* keyName, sidCtx* ctx);
// One named value; a value the key lacks is no failure.
DWORD regReplaceSIDInValue(HANDLE key, const UNICODE_STRING* keyName, LPCWSTR valueName, sidCtx* ctx);

// Value data of any length, as the type handlers read and rebuild it.
struct regValueData {
    BYTE* bytes;
    DWORD length;
};

// Dispatch by value type: REG_NONE and REG_BINARY by embedded SIDs, REG_SZ by a leading string SID, REG_MULTI_SZ by
// a leading string SID in each element; every other type is never changed. On a change *found is set and result
// holds the data to write. 0, or 8 when a buffer cannot grow.
DWORD regReplaceSIDInData(DWORD type, regValueData* data, regValueData* result, sidCtx* ctx, int* found);
// In place: the result is the data itself.
DWORD regReplaceSIDInBinary(regValueData* data, regValueData* result, sidCtx* ctx, int* found);
// The whole stored data, terminator included, as the candidate; the result in the context's replaceBuf.
DWORD regReplaceSIDInString(regValueData* data, regValueData* result, sidCtx* ctx, int* found);
// Each element up to its NUL; the rebuilt list in the context's multiBuf.
DWORD regReplaceSIDInMultiString(regValueData* data, regValueData* result, sidCtx* ctx, int* found);

// Gives the subkey oldName of parent (its node information from the scan) the name newName: the old key copied
// whole to a key of that name (made as it was, or an existing one copied into; links stay links) and then deleted
// with its subtree. When the copy fails, the old key stays and a new key the copy made is removed; when the delete
// fails, the whole copy stays beside what is left. 0 or the first failure's code.
DWORD regRenameKey(HANDLE parent, const KEY_NODE_INFORMATION* node, const UNICODE_STRING* oldName,
                   const UNICODE_STRING* newName);

// The key scan's callback; the scan object is the sidCtx. The first failure is recorded in the context's error and
// the scan goes on: REGSCAN_REPLACED after a rename (the scan then visits the key under its new name),
// REGSCAN_DESCEND otherwise.
int regReplaceSIDCallback(HANDLE key, PCUNICODE_STRING path, const KEY_NODE_INFORMATION* node, PVOID context,
                          regScanSubscope* subscope, PVOID scanObject, DWORD depth, DWORD flags);
