// The toolkit's key scan on the native enumeration calls, and the tree copy and delete built on it (regtk.h has
// their faces). Results are NTSTATUS values unless said otherwise.
#pragma once

#include "regtk/regtk.h"

// One tree copy, handed to every callback of its scan as the scan object.
struct regCopyState {
    regLinkCallback linkCallback;  // null leaves every link out
    PVOID linkContext;
    qlsrvBuffer targetBuffer;  // where a link callback may leave a new target
    qlsrvBuffer valueBuffer;   // what a key is, the link check, every value copy and every descriptor copy
    HANDLE flushKey;           // the destination root
    LONG flushCountdown;       // completed subkeys until the next flush
};

// One level of the scan: enumerates `key`, whose path below the scan root `path` holds, and visits its subkeys at
// depth + 1. `info` is the scan's shared information buffer.
NTSTATUS _regScanImpl(HANDLE key, UNICODE_STRING* path, regScanCallback callback, PVOID context, PVOID scanObject,
                      qlsrvBuffer* info, DWORD depth, DWORD flags);

// How the open key `key` was made, as Windows tells it, in *options: REG_OPTION_CREATE_LINK for a symbolic link (a
// key that an open of its own name does not reach: that open follows it elsewhere, or nowhere), REG_OPTION_VOLATILE
// for a volatile key (by its flags, KeyFlagsInformation; where the system does not answer that class, a WARN line
// and the key counts as lasting). `attributes` name the key itself (OBJ_OPENLINK); `buffer` holds the names
// compared. A failure is logged and returned.
NTSTATUS _regKeyOptions(HANDLE key, const OBJECT_ATTRIBUTES* attributes, qlsrvBuffer* buffer, ULONG* options);
// Writes every value of `source` but `except` (may be null) to `destination`; values only the destination has stay.
NTSTATUS _regCopyKValues(HANDLE destination, HANDLE source, qlsrvBuffer* buffer, PCUNICODE_STRING except);
// Creates a symbolic link key whose target is `target`, with the create options besides REG_OPTION_CREATE_LINK
// (volatile): its handle with the copy's destination access in *link, or closed when link is null. A key created
// whose value could not be set stays.
NTSTATUS _regLinkCreate(const OBJECT_ATTRIBUTES* attributes, ULONG titleIndex, PUNICODE_STRING className,
                        PCWSTR target, ULONG createOptions, DWORD flags, HANDLE* link);
// Deletes the key the attributes name; it must have no subkeys. Missing counts as done under REGTK_IGNORE_MISSING.
NTSTATUS _regKeyDelete(const OBJECT_ATTRIBUTES* attributes, DWORD flags);

// How a key to copy was made: its class (may be null), title index and create options (REG_OPTION_VOLATILE,
// REG_OPTION_CREATE_LINK).
struct regKeyShape {
    ULONG titleIndex;
    PUNICODE_STRING className;
    ULONG options;
};

// The copy's scan callback: the context is the destination parent, the scan object the regCopyState.
int _regScanCopyCallback(HANDLE key, PCUNICODE_STRING path, const KEY_NODE_INFORMATION* node, PVOID context,
                         regScanSubscope* subscope, PVOID scanObject, DWORD depth, DWORD flags);
// The link policy for the source link key `link` (opened itself) to be copied as `name` below `destinationParent`:
// REGSCAN_SKIP with the new link's handle in *created (destination access) when one was made, REGSCAN_SKIP or
// REGSCAN_RESTART when the link was otherwise handled, REGSCAN_FAIL on a failure.
int _regScanLinksCallbackImpl(HANDLE link, HANDLE destinationParent, PUNICODE_STRING name, const regKeyShape* shape,
                              regCopyState* state, DWORD flags, HANDLE* created);
// Makes `name` below `destinationParent` as the open source key was made (its shape): an ordinary key, only opened
// under REGTK_IGNORE_MISSING (missing: REGSCAN_SKIP), or a link through the link policy; then its whole descriptor
// (unless REGTK_NO_SECURITY; a failure is an ERROR line naming `path`) and its values (unless REGTK_NO_VALUES; a
// link's target is written already). REGSCAN_DESCEND with the ordinary key's handle in *created; a link's code
// otherwise; REGSCAN_FAIL after a failure.
int _regCopyKeyAs(HANDLE source, HANDLE destinationParent, PUNICODE_STRING name, const regKeyShape* shape,
                  PCUNICODE_STRING path, regCopyState* state, DWORD flags, HANDLE* created);
// A copy's state with its buffers (false when they cannot be had; free them still) and no flush key yet.
bool _regCopyStateInit(regCopyState* state, regLinkCallback linkCallback, PVOID linkContext);
// The subtree and values of `source` copied into `destination`, which becomes the flush key.
DWORD _regCopyTreeWith(HANDLE source, HANDLE destination, regCopyState* state, DWORD flags);
// The delete's scan callback: every subkey deleted after its subtree.
int regScanDeleteCallback(HANDLE key, PCUNICODE_STRING path, const KEY_NODE_INFORMATION* node, PVOID context,
                          regScanSubscope* subscope, PVOID scanObject, DWORD depth, DWORD flags);
