/*
 * Implements the depth-first key scan and the tree copy and delete built on it. _regScanImpl
 * enumerates one key's subkeys by index and opens each through the ownership fallback. It appends
 * the name to a shared path, reads the node record into one information buffer shared by every
 * level, and calls the callback before and, if asked, after recursing; then it writes any saved
 * owner, group and DACL back. The copy callback makes each destination key, writes its descriptor
 * and values, and passes the source and destination handles through the subscope to its
 * post-visit, which closes them. The delete callback opens each subkey for DELETE before the walk
 * below it and deletes it afterwards.
 */
#include "regtk/regtk_native.h"

#include "common/log.h"
#include "regtk/regtk_open.h"

#include <stddef.h>
#include <string.h>

namespace {

// Keeps the low 20 bits: REGTK_CREATE (0x1000000), REGTK_NO_OPENIF and REGTK_FOLLOW_LINKS lie
// above, so every entry point here drops them and no open made by the scan, copy or delete creates
// a key or follows a link.
constexpr DWORD kToolkitFlagsMask = 0xFFFFF;
// Starting size of the information buffer, the path block and the copy buffers; each grows on
// demand.
constexpr DWORD kStartBufferSize = 512;
// A level entered with a depth above this fails with STATUS_OBJECT_PATH_INVALID. Level 255 still
// runs and pre-visits its subkeys at depth 256, but descending into one of them fails the whole
// scan.
constexpr DWORD kMaxScanDepth = 255;
// UNICODE_STRING lengths are USHORT byte counts of whole WCHARs; PathAppend refuses anything
// longer.
constexpr USHORT kMaxPathBytes = 0xFFFE;  // the largest even 16-bit length
// Read-only scans query and enumerate only; the full set also lets callbacks read the descriptor,
// write values and make subkeys through the enumerated parent.
constexpr ACCESS_MASK kScanReadOnlyAccess = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;
constexpr ACCESS_MASK kScanAccess =
    READ_CONTROL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_ENUMERATE_SUB_KEYS;
// Only descriptor and values are read through this handle; the scan enumerates a subkey through
// its own handle, so no enumeration right is needed here.
constexpr ACCESS_MASK kCopySourceAccess = READ_CONTROL | KEY_QUERY_VALUE;
// WRITE_OWNER and WRITE_DAC let regCopyKeySec write the descriptor; KEY_CREATE_SUB_KEY lets the
// level below create its keys under this handle.
constexpr ACCESS_MASK kCopyDestinationAccess =
    WRITE_OWNER | WRITE_DAC | READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
// The countdown starts at 64 and is decremented before the test, so the 65th post-visit flushes
// and resets it, then every 65th after that.
constexpr LONG kFlushInterval = 64;
// Where ReadKeyName places the second name record: the first record's length rounded up, e.g. 74
// bytes gives offset 80.
constexpr DWORD kRecordAlignment = 8;

const WCHAR kLinkValueName[] = TEXT("SymbolicLinkValue");
const WCHAR kSeparator = TEXT('\\');

// The statuses that mean the record did not fit; every read loop here answers them by growing the
// buffer to the length the call reported and calling again.
bool IsBufferSizeStatus(NTSTATUS status)
{
    return status == STATUS_BUFFER_TOO_SMALL || status == STATUS_BUFFER_OVERFLOW ||
           status == STATUS_INFO_LENGTH_MISMATCH;
}

// Wraps bytes without copying or terminating them; both lengths are the byte count cut to 16 bits.
UNICODE_STRING CountedBytes(const WCHAR* text, ULONG bytes)
{
    return {static_cast<USHORT>(bytes), static_cast<USHORT>(bytes), const_cast<WCHAR*>(text)};
}

UNICODE_STRING LinkValueName()
{
    // The terminator is left out of the length: the array size minus one WCHAR.
    return CountedBytes(kLinkValueName, sizeof kLinkValueName - sizeof(WCHAR));
}

// Points into the node record, so it stays valid only until the information buffer is next
// written.
UNICODE_STRING NodeName(const KEY_NODE_INFORMATION* node)
{
    return CountedBytes(node->Name, node->NameLength);
}

// The node's class, or null when it has none (Windows gives such a node no class offset).
PUNICODE_STRING NodeClass(const KEY_NODE_INFORMATION* node, UNICODE_STRING* text)
{
    if (node->ClassLength == 0) {
        return nullptr;
    }
    const BYTE* base = reinterpret_cast<const BYTE*>(node);
    *text = CountedBytes(reinterpret_cast<const WCHAR*>(base + node->ClassOffset), node->ClassLength);
    return text;
}

// Attributes naming `name` below the native key `root`.
OBJECT_ATTRIBUTES KeyAttributes(HANDLE root, UNICODE_STRING* name, ULONG attributes)
{
    OBJECT_ATTRIBUTES result;
    // No security descriptor is attached; only the name, the root and the attribute flags.
    InitializeObjectAttributes(&result, name, attributes, root, nullptr);
    return result;
}

// A path length set back; a path whose block was lost stays empty.
void PathSetLength(UNICODE_STRING* path, USHORT length)
{
    // After PathAppend lost the block, Buffer is null, and the length stays 0 so that later
    // appends start from an empty path.
    path->Length = path->Buffer != nullptr ? length : 0;
}

// Appends "\" (when the path is not empty) and `name`, growing the block to exactly the length needed.
// STATUS_NO_MEMORY when the block cannot grow (it is then gone), STATUS_NAME_TOO_LONG beyond 16-bit lengths.
NTSTATUS PathAppend(UNICODE_STRING* path, const WCHAR* name, ULONG nameBytes)
{
    // The separator goes only between names: path "A" (2 bytes) plus "B" (2 bytes) needs 2 + 2 + 2
    // = 6 bytes and gives "A\B".
    ULONG separator = path->Length != 0 ? sizeof(WCHAR) : 0;
    ULONG needed = path->Length + separator + nameBytes;
    // The sum is a ULONG, so it cannot wrap before this check, and every length stored below fits
    // 16 bits.
    if (needed > kMaxPathBytes) {
        return STATUS_NAME_TOO_LONG;
    }
    if (needed > path->MaximumLength) {
        // Grows to the exact need, with no slack; the 512-byte start covers most paths. On failure
        // Buffer, MaximumLength and Length all become zero.
        void* grown = qlsrvRealloc(path->Buffer, needed);
        path->Buffer = static_cast<PWSTR>(grown);
        path->MaximumLength = grown != nullptr ? static_cast<USHORT>(needed) : 0;
        if (grown == nullptr) {
            path->Length = 0;
            return STATUS_NO_MEMORY;
        }
    }
    BYTE* end = reinterpret_cast<BYTE*>(path->Buffer) + path->Length;
    if (separator != 0) {
        memcpy(end, &kSeparator, sizeof kSeparator);
    }
    memcpy(end + separator, name, nameBytes);
    path->Length = static_cast<USHORT>(needed);
    return STATUS_SUCCESS;
}

// ZwEnumerateKey (basic form) or ZwQueryKey (node form) into `info`, grown to the length the call asks for.
NTSTATUS ReadKeyInformation(HANDLE key, const ULONG* index, KEY_INFORMATION_CLASS form, qlsrvBuffer* info)
{
    // With an index this enumerates that entry of the key; with a null index it queries the key
    // itself.
    for (;;) {
        ULONG needed = 0;
        NTSTATUS status = index != nullptr ? ZwEnumerateKey(key, *index, form, info->ptr, info->size, &needed)
                                           : ZwQueryKey(key, form, info->ptr, info->size, &needed);
        if (!IsBufferSizeStatus(status)) {
            return status;
        }
        // STATUS_NO_MEMORY is the one status the callers do not log.
        if (!qlsrvBufferResize(info, needed)) {
            return STATUS_NO_MEMORY;
        }
    }
}

// Reads the key's "SymbolicLinkValue" into `buffer`, keeping 2 bytes behind the offered size for a terminator.
NTSTATUS ReadLinkValue(HANDLE key, qlsrvBuffer* buffer)
{
    UNICODE_STRING name = LinkValueName();
    for (;;) {
        // Two bytes are held back: on success the record fits in size - 2, so two bytes remain
        // behind Data + DataLength for the terminator _regScanLinksCallbackImpl writes. A 512-byte
        // buffer offers 510; if 600 are needed it grows to 602 and offers 600.
        ULONG offered = buffer->size > sizeof(WCHAR) ? buffer->size - sizeof(WCHAR) : 0;
        ULONG needed = 0;
        NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer->ptr, offered, &needed);
        if (!IsBufferSizeStatus(status)) {
            return status;
        }
        if (!qlsrvBufferResize(buffer, needed + sizeof(WCHAR))) {
            return STATUS_NO_MEMORY;
        }
    }
}

// The rights a copy asks of a source key and of a key it makes: the SACL too, unless descriptors stay behind.
ACCESS_MASK CopyAccess(ACCESS_MASK access, DWORD flags)
{
    // Under REGTK_NO_SECURITY the SACL is neither read nor written, so ACCESS_SYSTEM_SECURITY is
    // not asked.
    return (flags & REGTK_NO_SECURITY) != 0 ? access : access | ACCESS_SYSTEM_SECURITY;
}

// Reads the key's full name record (KeyNameInformation) into `buffer` from `offset`, growing it; its length.
NTSTATUS ReadKeyName(HANDLE key, qlsrvBuffer* buffer, DWORD offset, ULONG* length)
{
    // The offset must lie inside the buffer first, or buffer->size - offset would wrap as an
    // unsigned value.
    if (buffer->size < offset && !qlsrvBufferResize(buffer, offset)) {
        return STATUS_NO_MEMORY;
    }
    for (;;) {
        NTSTATUS status = ZwQueryKey(key, KeyNameInformation, static_cast<BYTE*>(buffer->ptr) + offset,
                                     buffer->size - offset, length);
        if (!IsBufferSizeStatus(status)) {
            return status;
        }
        // Grows to offset plus the reported length, so the record lands after whatever lies before
        // `offset` without overwriting it.
        if (!qlsrvBufferResize(buffer, offset + *length)) {
            return STATUS_NO_MEMORY;
        }
    }
}

// Whether a counted name equals `known`, an ASCII name, without regard to case, as the registry compares names.
bool IsKnownName(PCUNICODE_STRING name, PCUNICODE_STRING known)
{
    // Only ASCII letters are folded: "symboliclinkvalue" matches LinkValueName(), and any other
    // character must match exactly.
    if (name->Length != known->Length) {
        return false;
    }
    for (USHORT i = 0; i < name->Length / sizeof(WCHAR); ++i) {
        WCHAR a = name->Buffer[i];
        WCHAR b = known->Buffer[i];
        // Either side may hold the lowercase letter.
        if (a != b && !(a >= L'a' && a <= L'z' && a - L'a' + L'A' == b) &&
            !(b >= L'a' && b <= L'z' && b - L'a' + L'A' == a)) {
            return false;
        }
    }
    return true;
}

// A subkey's name kept beyond the next use of the information buffer.
struct KeptName {
    // Grows and is reused for each name kept; it never shrinks.
    qlsrvBuffer bytes;
    USHORT length;
};

bool KeepName(KeptName* kept, PCUNICODE_STRING name)
{
    // The block is resized only when too small, and the bytes are copied because the information
    // buffer is overwritten by the node read and the recursion.
    if (kept->bytes.size < name->Length && !qlsrvBufferResize(&kept->bytes, name->Length)) {
        return false;
    }
    memcpy(kept->bytes.ptr, name->Buffer, name->Length);
    kept->length = name->Length;
    return true;
}

// Whether the enumerated name is the kept one, as the enumeration gave it then.
bool IsKeptName(const KeptName* kept, PCUNICODE_STRING name)
{
    // Compared byte for byte, without folding case: the enumeration hands back the spelling it
    // gave before.
    return kept->length == name->Length && memcmp(kept->bytes.ptr, name->Buffer, name->Length) == 0;
}

// Whether the system does not answer the class at all.
bool IsUnansweredClass(NTSTATUS status)
{
    // These statuses are taken as the class being unsupported; _regKeyOptions then warns and
    // copies the key as lasting instead of failing.
    return status == STATUS_INVALID_PARAMETER || status == STATUS_INVALID_INFO_CLASS ||
           status == STATUS_NOT_IMPLEMENTED;
}

}  // namespace

// Visits the subkeys of `key` by enumeration index. On entry `path` holds the path of `key` (empty
// at depth 0), and it is set back to that length after each subkey. `info` is shared with every
// deeper level, so a node record is invalid once the recursion has run. The first failure stops
// the walk and is returned; the subkey handle is closed and its saved descriptor written back
// first.
NTSTATUS _regScanImpl(HANDLE key, UNICODE_STRING* path, regScanCallback callback, PVOID context, PVOID scanObject,
                      qlsrvBuffer* info, DWORD depth, DWORD flags)
{
    if (depth > kMaxScanDepth) {
        return STATUS_OBJECT_PATH_INVALID;
    }
    // Each subkey's name is appended to this length and cut back to it afterwards.
    const USHORT ownLength = path->Length;
    const ACCESS_MASK access = (flags & REGTK_READ_ONLY) != 0 ? kScanReadOnlyAccess : kScanAccess;
    // Each level has its own descriptor buffer, so the opens of a deeper level use a different
    // buffer from the one given for this level's subkey.
    qlsrvBuffer sdBuffer;
    qlsrvBufferInit(&sdBuffer, 0);
    // The names read at `index` and at `index - 1`, and the name a rename left: after a rename the entry at its
    // index is the one visited before it exactly when the new name sorts before, where the walk would miss it.
    KeptName current = {{nullptr, 0}, 0};
    KeptName before = {{nullptr, 0}, 0};
    KeptName renamedTo = {{nullptr, 0}, 0};
    // Whether `before` names the entry at index - 1; a restart clears it.
    bool haveBefore = false;
    // Set only for the iteration after a REGSCAN_REPLACED answer.
    bool renamed = false;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG index = 0;
    for (;;) {
        // The basic form gives just the name; the node record is read after the subkey is open.
        status = ReadKeyInformation(key, &index, KeyBasicInformation, info);
        if (status == STATUS_NO_MORE_ENTRIES) {
            status = STATUS_SUCCESS;
            break;
        }
        if (!NT_SUCCESS(status)) {
            if (status != STATUS_NO_MEMORY) {
                QLSRV_LOG(QLSRV_LOG_ERROR, "Native API call %hs returned %#X for %wZ", "ZwEnumerateKey", status, path);
            }
            break;
        }
        const KEY_BASIC_INFORMATION* basic = static_cast<const KEY_BASIC_INFORMATION*>(info->ptr);
        UNICODE_STRING enumerated = CountedBytes(basic->Name, basic->NameLength);
        // Subkeys A, C, E, with C at index 1 replaced by "0": the order is now 0, A, E, so index 1
        // reads A, which is `before`, and the kept new name is opened by name instead. Had C
        // become D, index 1 would read D and be visited as usual.
        const bool byName = renamed && haveBefore && IsKeptName(&before, &enumerated);
        renamed = false;
        if (byName) {
            enumerated = CountedBytes(static_cast<const WCHAR*>(renamedTo.bytes.ptr), renamedTo.length);
        } else if (!KeepName(&current, &enumerated)) {
            status = STATUS_NO_MEMORY;
            break;
        }
        // OBJ_OPENLINK opens a link key itself, so the walk never leaves the tree through a link.
        OBJECT_ATTRIBUTES attributes = KeyAttributes(key, &enumerated, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK);
        HANDLE subkey = nullptr;
        PSECURITY_DESCRIPTOR saved = nullptr;
        status = _regOpenKeySaveSec(&subkey, access, &attributes, flags, &sdBuffer, &saved);
        // The index advances but `before` and `current` are not swapped for a subkey passed over
        // here.
        if (status == STATUS_ACCESS_DENIED && (flags & REGTK_SIMULATE) != 0) {
            status = STATUS_SUCCESS;  // only ownership would open it: passed over, as its line says
            ++index;
            continue;
        }
        if (!NT_SUCCESS(status)) {
            break;
        }

        // The path takes the enumerated name first, so that the name outlasts the information buffer's next use.
        status = PathAppend(path, enumerated.Buffer, enumerated.Length);
        UNICODE_STRING name = {0, 0, nullptr};
        if (NT_SUCCESS(status)) {
            // `name` is the tail of the path block, the last enumerated.Length bytes, and stays
            // readable after the length is cut back.
            name = CountedBytes(path->Buffer + path->Length / sizeof(WCHAR) - enumerated.Length / sizeof(WCHAR),
                                enumerated.Length);
            // This overwrites the record that `enumerated` pointed into, which is why the path
            // took the name first.
            status = ReadKeyInformation(subkey, nullptr, KeyNodeInformation, info);
        }
        // The path length with this subkey's name, restored after the recursion and before the
        // post-visit.
        const USHORT subkeyLength = path->Length;
        // Context and held start at zero, as the callback contract requires; `saved` is whatever
        // the fallback open saved.
        regScanSubscope subscope = {nullptr, nullptr, saved, nullptr};
        int code = REGSCAN_SKIP;
        // PathAppend fails only with the two excluded statuses, so this branch is an unreadable
        // node record, and the callback is not called.
        if (!NT_SUCCESS(status) && status != STATUS_NO_MEMORY && status != STATUS_NAME_TOO_LONG) {
            // The subkey is passed over, unless the scan must see every one.
            const bool whole = (flags & REGTK_ALL_SUBKEYS) != 0;
            // Cut back first, so the log line shows the parent path and the subkey name apart.
            PathSetLength(path, ownLength);
            QLSRV_LOG(whole ? QLSRV_LOG_ERROR : QLSRV_LOG_WARN, "Native API call %hs returned %#X for %wZ %wZ %p",
                      "ZwQueryKey", status, path, &name, subkey);
            status = whole ? status : STATUS_SUCCESS;
        } else if (NT_SUCCESS(status)) {
            const KEY_NODE_INFORMATION* node = static_cast<const KEY_NODE_INFORMATION*>(info->ptr);
            // The root's own subkeys get depth 1, since the scan starts at 0.
            code = callback(key, path, node, context, &subscope, scanObject, depth + 1, flags);
            if (code == REGSCAN_DESCEND) {
                // The child level walks below the subkey with the context the pre-visit left, and
                // it reuses `info`, so `node` is not passed on to the post-visit.
                status = _regScanImpl(subkey, path, callback, subscope.context, scanObject, info, depth + 1, flags);
                PathSetLength(path, subkeyLength);
                // The post-visit runs even when the recursion failed, so a callback can release
                // what it holds; a FAIL answer replaces the recursion's status with
                // STATUS_UNSUCCESSFUL.
                if (subscope.context != nullptr) {
                    code = callback(key, path, nullptr, context, &subscope, scanObject, depth + 1, flags);
                    if (code == REGSCAN_FAIL) {
                        status = STATUS_UNSUCCESSFUL;
                    } else if (code != REGSCAN_SKIP && code != REGSCAN_RESTART) {
                        QLSRV_LOG(QLSRV_LOG_ERROR, "callback returned unexpected code %d", code);
                        status = STATUS_INTERNAL_ERROR;
                    }
                }
            } else if (code == REGSCAN_FAIL) {
                status = STATUS_UNSUCCESSFUL;
            } else if (code == REGSCAN_REPLACED) {
                // The new name is copied now, because subscope->renamed is valid only until the
                // callback returns.
                if (subscope.renamed == nullptr) {
                    QLSRV_LOG(QLSRV_LOG_ERROR, "callback on %wZ replaced the subkey without a name", &name);
                    status = STATUS_INTERNAL_ERROR;
                } else if (!KeepName(&renamedTo, subscope.renamed)) {
                    status = STATUS_NO_MEMORY;
                }
                // Cleared so the subscope keeps no pointer into memory the callback owns.
                subscope.renamed = nullptr;
            } else if (code != REGSCAN_SKIP && code != REGSCAN_RESTART) {
                QLSRV_LOG(QLSRV_LOG_ERROR, "callback on %wZ returned unexpected code %d", &name, code);
                status = STATUS_INTERNAL_ERROR;
            }
        }

        // Checked after every visit: a pre-visit that did not descend, or a post-visit, must leave
        // both words zero.
        if (subscope.context != nullptr || subscope.held != nullptr) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "subscope is not cleaned");
            status = STATUS_INTERNAL_ERROR;
        }
        if (saved != nullptr) {
            UNICODE_STRING self = {0, 0, nullptr};
            // An empty name relative to the subkey's own handle names the subkey itself, so the
            // descriptor goes back to that same key.
            OBJECT_ATTRIBUTES again = KeyAttributes(subkey, &self, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK);
            bool restored = false;
            NTSTATUS opened = _regRestoreKeySec(&again, saved, &restored);
            // A STATUS_KEY_DELETED answer means the subkey was deleted during the visit, so there
            // is nothing to restore and nothing is logged.
            if (opened != STATUS_KEY_DELETED) {
                if (!NT_SUCCESS(opened)) {
                    QLSRV_LOG(QLSRV_LOG_WARN, "Native API call %hs returned %#X for %wZ", "ZwOpenKey", opened, path);
                }
                if (!restored) {
                    QLSRV_LOG(QLSRV_LOG_WARN, "Original security attributes lost for %wZ", path);
                }
            }
        }
        // The handle is closed only now, because the restore above opened relative to it.
        PathSetLength(path, ownLength);
        ZwClose(subkey);

        // The loop stops only after the subkey is closed and its descriptor written back.
        if (!NT_SUCCESS(status)) {
            break;
        }
        if (code == REGSCAN_RESTART) {
            // The enumeration starts again from index 0, and the name kept in `before` no longer
            // names index - 1.
            index = 0;
            haveBefore = false;
        } else if (code == REGSCAN_REPLACED) {
            renamed = true;  // the next subkey took this index, unless the new one sorts before it
        } else {
            // The blocks are swapped rather than copied, so `before` names the entry just visited
            // and `current` is free for the next. After a visit by name, `before` already names
            // the entry now at index - 1.
            if (!byName) {
                KeptName visited = before;
                before = current;
                current = visited;
                haveBefore = true;
            }
            ++index;
        }
    }
    // Each kept-name block and this level's descriptor buffer are freed on every way out of the
    // loop.
    qlsrvBufferFree(&current.bytes);
    qlsrvBufferFree(&before.bytes);
    qlsrvBufferFree(&renamedTo.bytes);
    qlsrvBufferFree(&sdBuffer);
    return status;
}

// Sets up the shared information buffer and an empty path with a 512-byte block, runs the walk
// from depth 0 with the masked flags, and converts the final status to a Win32 code.
DWORD regScan(HANDLE root, regScanCallback callback, PVOID context, PVOID scanObject, DWORD flags)
{
    qlsrvBuffer info;
    qlsrvBufferInit(&info, 0);
    UNICODE_STRING path = {0, 0, nullptr};
    NTSTATUS status = STATUS_NO_MEMORY;
    if (qlsrvBufferResize(&info, kStartBufferSize) &&
        (path.Buffer = static_cast<PWSTR>(qlsrvMalloc(kStartBufferSize))) != nullptr) {
        path.MaximumLength = kStartBufferSize;
        status = _regScanImpl(root, &path, callback, context, scanObject, &info, 0, flags & kToolkitFlagsMask);
    }
    qlsrvFree(path.Buffer);
    qlsrvBufferFree(&info);
    return NT_SUCCESS(status) ? ERROR_SUCCESS : RtlNtStatusToDosError(status);
}

// Works out the create options a copy of `key` needs: REG_OPTION_VOLATILE from the key's flags and
// REG_OPTION_CREATE_LINK from a name comparison. `buffer` receives two name records, at offset 0
// and at an aligned offset after it. Only a failed flags query of a supported class, or a failed
// name read or open, fails the call.
NTSTATUS _regKeyOptions(HANDLE key, const OBJECT_ATTRIBUTES* attributes, qlsrvBuffer* buffer, ULONG* options)
{
    *options = 0;
    KEY_FLAGS_INFORMATION flags = {0, 0, 0};
    ULONG length = 0;
    NTSTATUS status = ZwQueryKey(key, KeyFlagsInformation, &flags, sizeof flags, &length);
    // KeyFlags is trusted only when the answer covers it, i.e. length reaches the offset of
    // ControlFlags (8 bytes).
    if (IsUnansweredClass(status) || (NT_SUCCESS(status) && length < offsetof(KEY_FLAGS_INFORMATION, ControlFlags))) {
        QLSRV_LOG(QLSRV_LOG_WARN, "Native API call %hs returned %#X for %wZ: not known to be volatile, copied as lasting",
                  "ZwQueryKey", status, attributes->ObjectName);
    } else if (!NT_SUCCESS(status)) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Native API call %hs returned %#X for %wZ", "ZwQueryKey", status,
                  attributes->ObjectName);
        return status;
    } else if ((flags.KeyFlags & REG_FLAG_VOLATILE) != 0) {
        *options |= REG_OPTION_VOLATILE;
    }

    // A link is a key that an open of its own name, which follows links, does not reach.
    const char* call = "ZwQueryKey";
    ULONG own = 0;
    ULONG reachedLength = 0;
    HANDLE reached = nullptr;
    // The same name without OBJ_OPENLINK, so this open follows a link to its target.
    OBJECT_ATTRIBUTES through = *attributes;
    through.Attributes &= ~static_cast<ULONG>(OBJ_OPENLINK);
    status = ReadKeyName(key, buffer, 0, &own);
    if (NT_SUCCESS(status)) {
        call = "ZwOpenKeyEx";
        // Whatever access is granted is asked, with REG_OPTION_BACKUP_RESTORE; the handle is only
        // used to read its name.
        status = ZwOpenKeyEx(&reached, MAXIMUM_ALLOWED, &through, REG_OPTION_BACKUP_RESTORE);
    }
    // A missing status here, from the name read or the open, marks the key as a link.
    if (_regIsMissing(status)) {
        *options |= REG_OPTION_CREATE_LINK;  // it leads nowhere
        return STATUS_SUCCESS;
    }
    // Rounds the first record's length up to 8, e.g. 74 bytes gives offset 80.
    const DWORD offset = (own + kRecordAlignment - 1) & ~(kRecordAlignment - 1);
    if (NT_SUCCESS(status)) {
        call = "ZwQueryKey";
        // ReadKeyName may grow `buffer`, so the pointer to the names is taken only after both
        // reads.
        status = ReadKeyName(reached, buffer, offset, &reachedLength);
        ZwClose(reached);
    }
    if (!NT_SUCCESS(status)) {
        if (status != STATUS_NO_MEMORY) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Native API call %hs returned %#X for %wZ", call, status, attributes->ObjectName);
        }
        return status;
    }
    const BYTE* names = static_cast<const BYTE*>(buffer->ptr);
    // The names are compared byte for byte; any difference in length or content means the open
    // went elsewhere, so the key is a link.
    if (reachedLength != own || memcmp(names, names + offset, own) != 0) {
        *options |= REG_OPTION_CREATE_LINK;
    }
    return STATUS_SUCCESS;
}

// Writes every value of `source` to `destination` with its name, title index, type and data,
// leaving out a value named `except` (case-insensitive). `buffer` holds one full record at a time
// and grows as needed. A key without values succeeds at once; the first failed read or write ends
// the copy and is returned.
NTSTATUS _regCopyKValues(HANDLE destination, HANDLE source, qlsrvBuffer* buffer, PCUNICODE_STRING except)
{
    for (ULONG index = 0;; ++index) {
        NTSTATUS status;
        for (;;) {
            ULONG needed = 0;
            status = ZwEnumerateValueKey(source, index, KeyValueFullInformation, buffer->ptr, buffer->size, &needed);
            if (!IsBufferSizeStatus(status)) {
                break;
            }
            if (!qlsrvBufferResize(buffer, needed)) {
                return STATUS_NO_MEMORY;
            }
        }
        if (status == STATUS_NO_MORE_ENTRIES) {
            return STATUS_SUCCESS;
        }
        if (!NT_SUCCESS(status)) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Native API call %hs returned %#X", "ZwEnumerateValueKey", status);
            return status;
        }
        KEY_VALUE_FULL_INFORMATION* value = static_cast<KEY_VALUE_FULL_INFORMATION*>(buffer->ptr);
        UNICODE_STRING name = CountedBytes(value->Name, value->NameLength);
        if (except != nullptr && IsKnownName(&name, except)) {
            continue;
        }
        status = ZwSetValueKey(destination, &name, value->TitleIndex, value->Type,
                               static_cast<BYTE*>(buffer->ptr) + value->DataOffset, value->DataLength);
        if (!NT_SUCCESS(status)) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Native API call %hs returned %#X for %wZ", "ZwSetValueKey", status, &name);
            return status;
        }
    }
}

// Makes the key as a link, with the copy's destination access, then writes its target as the
// REG_LINK value "SymbolicLinkValue".
NTSTATUS _regLinkCreate(const OBJECT_ATTRIBUTES* attributes, ULONG titleIndex, PUNICODE_STRING className,
                        PCWSTR target, ULONG createOptions, DWORD flags, HANDLE* link)
{
    HANDLE created = nullptr;
    NTSTATUS status = _regCreateKey(&created, CopyAccess(kCopyDestinationAccess, flags), attributes, titleIndex,
                                    className, createOptions | REG_OPTION_CREATE_LINK, flags);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UNICODE_STRING name = LinkValueName();
    UNICODE_STRING text;
    // The value is written without the terminator: RtlInitUnicodeString's Length leaves it out.
    RtlInitUnicodeString(&text, target);
    status = ZwSetValueKey(created, &name, 0, REG_LINK, text.Buffer, text.Length);
    if (!NT_SUCCESS(status)) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Native API call %hs returned %#X for %wZ -> %ws", "ZwSetValueKey", status,
                  attributes->ObjectName, target);
    }
    // The handle goes back only on success and only when asked for; otherwise it is closed here.
    if (link != nullptr && NT_SUCCESS(status)) {
        *link = created;
    } else {
        ZwClose(created);
    }
    return status;
}

// Opens the key named by `attributes` for DELETE and deletes it. A missing key under
// REGTK_IGNORE_MISSING counts as done.
NTSTATUS _regKeyDelete(const OBJECT_ATTRIBUTES* attributes, DWORD flags)
{
    HANDLE key = nullptr;
    NTSTATUS status = _regOpenKey(&key, DELETE, attributes, flags);
    if (!NT_SUCCESS(status)) {
        return (flags & REGTK_IGNORE_MISSING) != 0 && _regIsMissing(status) ? STATUS_SUCCESS : status;
    }
    status = ZwDeleteKey(key);
    if (!NT_SUCCESS(status)) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Native API call %hs returned %#X for %wZ", "ZwDeleteKey", status,
                  attributes->ObjectName);
    }
    ZwClose(key);
    return status;
}

// Handles a source link met by a copy: reads its target, asks the link callback, and makes the
// destination match. Answers are scan codes. REGLINK_SKIP, or no callback at all, gives
// REGSCAN_SKIP with nothing made. REGLINK_REMOVE deletes the destination name and answers
// REGSCAN_RESTART. A link made here is handed back in `created`, with REGSCAN_SKIP, so it is never
// descended into.
int _regScanLinksCallbackImpl(HANDLE link, HANDLE destinationParent, PUNICODE_STRING name, const regKeyShape* shape,
                              regCopyState* state, DWORD flags, HANDLE* created)
{
    *created = nullptr;
    NTSTATUS status = ReadLinkValue(link, &state->valueBuffer);
    if (!NT_SUCCESS(status)) {
        if (status != STATUS_NO_MEMORY) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Native API call %hs returned %#X for %wZ", "ZwQueryValueKey", status, name);
        }
        return REGSCAN_FAIL;
    }
    QLSRV_LOG(QLSRV_LOG_INFO, "symlink %wZ, %hs", name, state->linkCallback != nullptr ? "processed" : "skipped");
    if (state->linkCallback == nullptr) {
        return REGSCAN_SKIP;
    }
    KEY_VALUE_PARTIAL_INFORMATION* value = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(state->valueBuffer.ptr);
    // Uses the two bytes ReadLinkValue kept behind the data, so the callback gets a NUL-terminated
    // target.
    memset(value->Data + value->DataLength, 0, sizeof(WCHAR));
    PWSTR target = reinterpret_cast<PWSTR>(value->Data);
    int code = state->linkCallback(target, &state->targetBuffer, state->linkContext);
    if (code == REGLINK_SKIP) {
        return REGSCAN_SKIP;
    }
    if (code != REGLINK_COPY && code != REGLINK_RETARGET && code != REGLINK_REMOVE) {
        if (code != REGLINK_FAIL) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "callback returned unexpected code %d", code);
        }
        return REGSCAN_FAIL;
    }
    OBJECT_ATTRIBUTES destination = KeyAttributes(destinationParent, name, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK);
    // Whatever key already has the name is removed first, missing ignored, so the link is then
    // created afresh rather than opened.
    if (!NT_SUCCESS(_regKeyDelete(&destination, flags | REGTK_IGNORE_MISSING))) {
        return REGSCAN_FAIL;
    }
    if (code == REGLINK_REMOVE) {
        return REGSCAN_RESTART;
    }
    // REGLINK_RETARGET takes the target the callback left in the target buffer.
    PCWSTR newTarget = code == REGLINK_COPY ? target : static_cast<PCWSTR>(state->targetBuffer.ptr);
    status = _regLinkCreate(&destination, shape->titleIndex, shape->className, newTarget,
                            shape->options & REG_OPTION_VOLATILE, flags, created);
    return NT_SUCCESS(status) ? REGSCAN_SKIP : REGSCAN_FAIL;
}

// Makes the destination for one source key, a link through the link callback or otherwise an
// opened or created key, then writes the source's descriptor and its values into it. Only an
// ordinary key that copied fully goes back open in `created`, with REGSCAN_DESCEND. Any other
// result closes the destination and returns its code, or REGSCAN_FAIL if the copy failed.
int _regCopyKeyAs(HANDLE source, HANDLE destinationParent, PUNICODE_STRING name, const regKeyShape* shape,
                  PCUNICODE_STRING path, regCopyState* state, DWORD flags, HANDLE* created)
{
    *created = nullptr;
    HANDLE destination = nullptr;
    const bool link = (shape->options & REG_OPTION_CREATE_LINK) != 0;
    int code = REGSCAN_DESCEND;
    if (link) {
        code = _regScanLinksCallbackImpl(source, destinationParent, name, shape, state, flags, &destination);
        // No link was made (left out, removed or failed): the callback's answer stands.
        if (destination == nullptr) {
            return code;
        }
    } else {
        OBJECT_ATTRIBUTES attributes = KeyAttributes(destinationParent, name, OBJ_CASE_INSENSITIVE | OBJ_OPENIF);
        ACCESS_MASK access = CopyAccess(kCopyDestinationAccess, flags);
        NTSTATUS status;
        // Under REGTK_IGNORE_MISSING only an existing destination is copied into; a missing one
        // leaves this subkey and its subtree out.
        if ((flags & REGTK_IGNORE_MISSING) != 0) {
            status = _regOpenKey(&destination, access, &attributes, flags);
            if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
                return REGSCAN_SKIP;
            }
        } else {
            // With OBJ_OPENIF an existing key is opened; otherwise it is made with the source's
            // title index, class and volatility.
            status = _regCreateKey(&destination, access, &attributes, shape->titleIndex, shape->className,
                                   shape->options & REG_OPTION_VOLATILE, flags);
        }
        if (!NT_SUCCESS(status)) {
            return REGSCAN_FAIL;
        }
    }
    bool copied = true;
    if ((flags & REGTK_NO_SECURITY) == 0) {
        // Before anything below it: its children then inherit from what it will keep.
        DWORD error = regCopyKeySec(destination, source, &state->valueBuffer);
        if (error != ERROR_SUCCESS) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "failed to copy security attributes for %wZ : error %d", path, error);
            copied = false;
        }
    }
    if (copied && (flags & REGTK_NO_VALUES) == 0) {
        UNICODE_STRING linkValue = LinkValueName();  // a link's target is written already
        // For a link, the target value is left out, since _regLinkCreate wrote it already.
        copied = NT_SUCCESS(_regCopyKValues(destination, source, &state->valueBuffer, link ? &linkValue : nullptr));
    }
    // A created link always lands here, since its code is REGSCAN_SKIP.
    if (!copied || code != REGSCAN_DESCEND) {
        ZwClose(destination);
        return copied ? code : REGSCAN_FAIL;
    }
    *created = destination;
    return REGSCAN_DESCEND;
}

// Copy callback for regScan: `scanObject` is the regCopyState and `context` the destination parent
// handle. A pre-visit that descends stores the new destination as subscope->context, so the level
// below creates its keys under it, and the source handle in held. The post-visit closes both and
// flushes the destination root now and then.
int _regScanCopyCallback(HANDLE key, PCUNICODE_STRING path, const KEY_NODE_INFORMATION* node, PVOID context,
                         regScanSubscope* subscope, PVOID scanObject, DWORD, DWORD flags)
{
    regCopyState* state = static_cast<regCopyState*>(scanObject);
    if (node == nullptr) {
        if (--state->flushCountdown < 0) {
            state->flushCountdown = kFlushInterval;
            ZwFlushKey(state->flushKey);
        }
        // Both handles are closed and both words cleared before either status is checked, so the
        // scan's cleanliness check holds even on failure.
        NTSTATUS destinationClosed = ZwClose(subscope->context);
        NTSTATUS sourceClosed = ZwClose(subscope->held);
        subscope->context = nullptr;
        subscope->held = nullptr;
        NTSTATUS failed = !NT_SUCCESS(destinationClosed) ? destinationClosed : sourceClosed;
        if (!NT_SUCCESS(failed)) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Native API call %hs returned %#X", "ZwClose", failed);
            return REGSCAN_FAIL;
        }
        return REGSCAN_SKIP;
    }

    UNICODE_STRING name = NodeName(node);
    OBJECT_ATTRIBUTES attributes = KeyAttributes(key, &name, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK);
    if (subscope->saved != nullptr) {
        // The scan took ownership of the subkey: its own descriptor goes back first, so that the copy carries it.
        bool restored = false;
        // The descriptor is written through a fresh open by name below the parent; if it cannot be
        // restored the copy fails rather than carry the ownership descriptor.
        NTSTATUS opened = _regRestoreKeySec(&attributes, subscope->saved, &restored);
        if (!restored) {
            QLSRV_LOG(QLSRV_LOG_ERROR, "Native API call %hs returned %#X for %wZ", "ZwOpenKey", opened, path);
            return REGSCAN_FAIL;
        }
    }
    HANDLE source = nullptr;
    // A second handle on the subkey with copy access; the scan's own handle was opened read-only.
    if (!NT_SUCCESS(_regOpenKey(&source, CopyAccess(kCopySourceAccess, flags), &attributes, flags))) {
        return REGSCAN_FAIL;
    }
    UNICODE_STRING classText;
    // The class points into the node record and is used only during this call; options are filled
    // next.
    regKeyShape shape = {node->TitleIndex, NodeClass(node, &classText), 0};
    HANDLE destination = nullptr;
    int code = REGSCAN_FAIL;
    // The name records go into valueBuffer before any value or descriptor uses it.
    if (NT_SUCCESS(_regKeyOptions(source, &attributes, &state->valueBuffer, &shape.options))) {
        code = _regCopyKeyAs(source, context, &name, &shape, path, state, flags, &destination);
    }
    if (code != REGSCAN_DESCEND) {
        ZwClose(source);
        return code;
    }
    subscope->context = destination;
    subscope->held = source;
    return REGSCAN_DESCEND;
}

// Both buffers are set to empty before either grows, so the caller can free both even when a
// resize fails.
bool _regCopyStateInit(regCopyState* state, regLinkCallback linkCallback, PVOID linkContext)
{
    state->linkCallback = linkCallback;
    state->linkContext = linkContext;
    qlsrvBufferInit(&state->targetBuffer, 0);
    qlsrvBufferInit(&state->valueBuffer, 0);
    state->flushKey = nullptr;
    state->flushCountdown = kFlushInterval;
    return qlsrvBufferResize(&state->targetBuffer, kStartBufferSize) &&
           qlsrvBufferResize(&state->valueBuffer, kStartBufferSize);
}

// Copies the subtree of `source` into `destination`, then the root's own values. The scan runs
// read-only, because nothing is written through the source, and with REGTK_ALL_SUBKEYS, so an
// unreadable subkey fails the copy instead of being left out.
DWORD _regCopyTreeWith(HANDLE source, HANDLE destination, regCopyState* state, DWORD flags)
{
    state->flushKey = destination;
    DWORD error =
        regScan(source, _regScanCopyCallback, destination, state, flags | REGTK_READ_ONLY | REGTK_ALL_SUBKEYS);
    if (error == ERROR_SUCCESS && (flags & REGTK_NO_VALUES) == 0) {
        NTSTATUS status = _regCopyKValues(destination, source, &state->valueBuffer, nullptr);
        error = NT_SUCCESS(status) ? ERROR_SUCCESS : RtlNtStatusToDosError(status);
    }
    return error;
}

// The buffers are freed whether or not they were set up and whatever the copy answered.
DWORD regCopyTree(HANDLE source, HANDLE destination, regLinkCallback linkCallback, PVOID linkContext, DWORD flags)
{
    flags &= kToolkitFlagsMask;
    regCopyState state;
    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    if (_regCopyStateInit(&state, linkCallback, linkContext)) {
        error = _regCopyTreeWith(source, destination, &state, flags);
    }
    qlsrvBufferFree(&state.targetBuffer);
    qlsrvBufferFree(&state.valueBuffer);
    return error;
}

// Opens the source key itself (OPENLINK) with enumeration, since it is also the scan root. It
// copies it as a subkey would be copied, then its subtree. REGTK_IGNORE_MISSING is cleared only
// for making the key, so the named destination is always created; the tree copy below still reads
// it.
DWORD regCopyKey(HANDLE sourceParent, PUNICODE_STRING sourceName, HANDLE destinationParent, PUNICODE_STRING name,
                 ULONG titleIndex, PUNICODE_STRING className, regLinkCallback linkCallback, PVOID linkContext,
                 DWORD flags)
{
    flags &= kToolkitFlagsMask;
    OBJECT_ATTRIBUTES attributes = KeyAttributes(sourceParent, sourceName, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK);
    HANDLE source = nullptr;
    NTSTATUS status =
        _regOpenKey(&source, CopyAccess(kCopySourceAccess | KEY_ENUMERATE_SUB_KEYS, flags), &attributes, flags);
    if (!NT_SUCCESS(status)) {
        return RtlNtStatusToDosError(status);
    }
    regCopyState state;
    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    if (_regCopyStateInit(&state, linkCallback, linkContext)) {
        regKeyShape shape = {titleIndex, className, 0};
        HANDLE destination = nullptr;
        int code = REGSCAN_FAIL;
        if (NT_SUCCESS(_regKeyOptions(source, &attributes, &state.valueBuffer, &shape.options))) {
            code = _regCopyKeyAs(source, destinationParent, name, &shape, name, &state, flags & ~REGTK_IGNORE_MISSING,
                                 &destination);
        }
        // REGSCAN_SKIP (a link made or left out) and REGSCAN_RESTART both count as success; only
        // the DESCEND case goes on to the subtree.
        error = code == REGSCAN_FAIL ? ERROR_GEN_FAILURE : ERROR_SUCCESS;
        if (code == REGSCAN_DESCEND) {
            error = _regCopyTreeWith(source, destination, &state, flags);
            ZwClose(destination);
        }
    }
    qlsrvBufferFree(&state.targetBuffer);
    qlsrvBufferFree(&state.valueBuffer);
    ZwClose(source);
    return error;
}

// Delete callback for regScan. The pre-visit opens the subkey (a link itself, via OPENLINK) for
// DELETE and keeps the handle in subscope->context, which also asks for the post-visit. The
// post-visit, run once everything below has gone, deletes and closes it, then answers
// REGSCAN_RESTART, since the entries after it have shifted down one index.
int regScanDeleteCallback(HANDLE key, PCUNICODE_STRING path, const KEY_NODE_INFORMATION* node, PVOID,
                          regScanSubscope* subscope, PVOID, DWORD, DWORD flags)
{
    if (node != nullptr) {
        UNICODE_STRING name = NodeName(node);
        OBJECT_ATTRIBUTES attributes = KeyAttributes(key, &name, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK);
        HANDLE subkey = nullptr;
        if (!NT_SUCCESS(_regOpenKey(&subkey, DELETE, &attributes, flags))) {
            return REGSCAN_FAIL;
        }
        subscope->context = subkey;
        return REGSCAN_DESCEND;
    }
    HANDLE subkey = subscope->context;
    // Delete and close both run before either status is checked, so the handle is closed and the
    // context cleared on every path.
    NTSTATUS deleted = ZwDeleteKey(subkey);
    NTSTATUS closed = ZwClose(subkey);
    subscope->context = nullptr;
    if (!NT_SUCCESS(deleted)) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Native API call %hs returned %#X for %wZ", "ZwDeleteKey", deleted, path);
        return REGSCAN_FAIL;
    }
    if (!NT_SUCCESS(closed)) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Native API call %hs returned %#X for %wZ", "ZwClose", closed, path);
        return REGSCAN_FAIL;
    }
    return REGSCAN_RESTART;
}

// Opens the key (a link itself), optionally removes its subtree by scanning with the delete
// callback, then deletes the key unless REGTK_KEEP_KEY. With REGTK_KEEP_KEY but no REGTK_SUBTREE
// it only opens and closes the key.
DWORD regDeleteKeyU(HANDLE root, const UNICODE_STRING* name, DWORD flags)
{
    flags &= kToolkitFlagsMask;
    HANDLE key = nullptr;
    // Starts at ERROR_SUCCESS because regOpenKeyU leaves `error` unchanged for a missing key under
    // REGTK_IGNORE_MISSING, and 0 is then returned.
    DWORD error = ERROR_SUCCESS;
    if (!regOpenKeyU(root, name, DELETE | KEY_ENUMERATE_SUB_KEYS, flags, &key, &error)) {
        return error;
    }
    // REGTK_ALL_SUBKEYS makes an unreadable subkey fail the delete instead of being passed over.
    if ((flags & REGTK_SUBTREE) != 0 &&
        (error = regScan(key, regScanDeleteCallback, nullptr, nullptr, flags | REGTK_ALL_SUBKEYS)) != 0) {
        ZwClose(key);
        return error;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if ((flags & REGTK_KEEP_KEY) == 0) {
        status = ZwDeleteKey(key);
        if (!NT_SUCCESS(status)) {
            // REGTK_QUIET lowers the failure line to DEBUG; the status is returned either way.
            QLSRV_LOG((flags & REGTK_QUIET) != 0 ? QLSRV_LOG_DEBUG : QLSRV_LOG_ERROR,
                      "Native API call %hs returned %#X for %wZ", "ZwDeleteKey", status, name);
        }
    }
    ZwClose(key);
    return NT_SUCCESS(status) ? ERROR_SUCCESS : RtlNtStatusToDosError(status);
}
