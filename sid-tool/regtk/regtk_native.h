// The toolkit's key scan on the native enumeration calls, and the tree copy and delete built on it (regtk.h has
// their faces). Results are NTSTATUS values unless said otherwise.
#pragma once

#include "regtk/regtk.h"

// One tree copy, handed to every callback of its scan as the scan object.
struct regCopyState {
    regLinkCallback linkCallback;  // null leaves every link out
    PVOID linkContext;
    qlsrvBuffer targetBuffer;  // where a link callback may leave a new target
    qlsrvBuffer valueBuffer;   // the link check, every value copy and every descriptor copy
    HANDLE flushKey;           // the destination root
    LONG flushCountdown;       // completed subkeys until the next flush
};

// One level of the scan: enumerates `key`, whose path below the scan root `path` holds, and visits its subkeys at
// depth + 1. `info` is the scan's shared information buffer.
NTSTATUS _regScanImpl(HANDLE key, UNICODE_STRING* path, regScanCallback callback, PVOID context, PVOID scanObject,
                      qlsrvBuffer* info, DWORD depth, DWORD flags);

// Writes every value of `source` to `destination`; values only the destination has stay.
NTSTATUS _regCopyKValues(HANDLE destination, HANDLE source, qlsrvBuffer* buffer);
// Creates a symbolic link key whose target is `target`; a key created whose value could not be set stays.
NTSTATUS _regLinkCreate(const OBJECT_ATTRIBUTES* attributes, ULONG titleIndex, PUNICODE_STRING className,
                        PCWSTR target, DWORD flags);
// Deletes the key the attributes name; it must have no subkeys. Missing counts as done under REGTK_IGNORE_MISSING.
NTSTATUS _regKeyDelete(const OBJECT_ATTRIBUTES* attributes, DWORD flags);

// The copy's scan callback: the context is the destination parent, the scan object the regCopyState.
int _regScanCopyCallback(HANDLE key, PCUNICODE_STRING path, const KEY_NODE_INFORMATION* node, PVOID context,
                         regScanSubscope* subscope, PVOID scanObject, DWORD depth, DWORD flags);
// The symbolic link check of one source subkey: REGSCAN_DESCEND when it is no link, REGSCAN_SKIP or
// REGSCAN_RESTART when the link was handled, REGSCAN_FAIL on a failure.
int _regScanLinksCallbackImpl(HANDLE sourceParent, HANDLE destinationParent, const KEY_NODE_INFORMATION* node,
                              qlsrvBuffer* valueBuffer, regCopyState* state, DWORD flags);
// The delete's scan callback: every subkey deleted after its subtree.
int regScanDeleteCallback(HANDLE key, PCUNICODE_STRING path, const KEY_NODE_INFORMATION* node, PVOID context,
                          regScanSubscope* subscope, PVOID scanObject, DWORD depth, DWORD flags);
