// The toolkit's own open and create layer under regOpenKeyU (regtk.h): every key the toolkit opens passes through
// _regOpenCreateKey. Results are NTSTATUS values; the caller's object attributes are never changed.
#pragma once

#include "regtk/regtk.h"

// ZwCreateKey (REGTK_CREATE) or ZwOpenKey with OBJ_OPENIF set (cleared with REGTK_NO_OPENIF); an open whose create
// options ask for REG_OPTION_BACKUP_RESTORE is ZwOpenKeyEx with it (backup and restore semantics: the enabled
// SeBackupPrivilege and SeRestorePrivilege grant what the key's DACL denies). A failure is logged at the level the
// flags give it.
NTSTATUS _doOpenCreateKey(HANDLE* key, ACCESS_MASK access, const OBJECT_ATTRIBUTES* attributes, ULONG titleIndex,
                          PUNICODE_STRING className, ULONG createOptions, DWORD flags);
// Opens the path behind HKEY_LOCAL_MACHINE or HKEY_USERS; STATUS_INVALID_HANDLE for any other value.
NTSTATUS _regOpenPredefinedKey(HANDLE* key, HANDLE root);
// _doOpenCreateKey with a predefined root opened first and, on STATUS_ACCESS_DENIED with REGTK_TAKE_OWNERSHIP and
// an SD buffer, first the same with REG_OPTION_BACKUP_RESTORE and, when that is denied too, the ownership fallback:
// the key's owner, group and DACL are saved into `sdBuffer`, ownership is taken, the open is tried once more, and
// the saved descriptor is put back at once or, when `savedSd` is given, handed out through it (null when nothing
// could be saved). With REGTK_SIMULATE no ownership is taken: the key is reported as one only ownership would open
// and the status stays STATUS_ACCESS_DENIED. `sdBuffer` and `savedSd` may be null.
NTSTATUS _regOpenCreateKey(HANDLE* key, ACCESS_MASK access, const OBJECT_ATTRIBUTES* attributes, ULONG titleIndex,
                           PUNICODE_STRING className, ULONG createOptions, DWORD flags, qlsrvBuffer* sdBuffer,
                           PSECURITY_DESCRIPTOR* savedSd);
// Open only; a saved descriptor is put back at once.
NTSTATUS _regOpenKey(HANDLE* key, ACCESS_MASK access, const OBJECT_ATTRIBUTES* attributes, DWORD flags);
// Open only; a saved descriptor is handed out for the caller to put back later.
NTSTATUS _regOpenKeySaveSec(HANDLE* key, ACCESS_MASK access, const OBJECT_ATTRIBUTES* attributes, DWORD flags,
                            qlsrvBuffer* sdBuffer, PSECURITY_DESCRIPTOR* savedSd);
// Create (or open an existing key); whether it was created is not told.
NTSTATUS _regCreateKey(HANDLE* key, ACCESS_MASK access, const OBJECT_ATTRIBUTES* attributes, ULONG titleIndex,
                       PUNICODE_STRING className, ULONG createOptions, DWORD flags);

// STATUS_OBJECT_NAME_NOT_FOUND or STATUS_OBJECT_PATH_NOT_FOUND: what REGTK_IGNORE_MISSING lets pass.
bool _regIsMissing(NTSTATUS status);
// Puts a saved owner, group and DACL back through a WRITE_DAC and WRITE_OWNER handle of its own, opened with restore
// semantics where the key denies it (after a change of its owner's SID, say): the status of that open, and in
// `restored` whether the descriptor was written (a failed write is logged by regSetKeySec).
NTSTATUS _regRestoreKeySec(OBJECT_ATTRIBUTES* attributes, PSECURITY_DESCRIPTOR saved, bool* restored);
