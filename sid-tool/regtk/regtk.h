// The registry toolkit: native keys opened and created with an ownership fallback, key security, the depth-first
// key scan, and the tree copy and delete built on it. Inside the toolkit results are NTSTATUS values; the functions
// here without a leading underscore answer Win32 codes.
#pragma once

#include "common/memory.h"
#include "regtk/native_api.h"

// The toolkit flag word, passed down every call.
#define REGTK_IGNORE_MISSING 0x100      // a missing key or path is logged at DEBUG and not reported as an error
#define REGTK_QUIET 0x200               // every open or create failure at DEBUG; no line about ownership taken
#define REGTK_KEEP_KEY 0x400            // a delete leaves the key itself
#define REGTK_TAKE_OWNERSHIP 0x1000     // a denied open is tried with backup and restore semantics, and only when
                                        // that is denied too, takes ownership and tries once more
#define REGTK_SIMULATE 0x4000           // with REGTK_TAKE_OWNERSHIP: no ownership is taken; a key only ownership
                                        // would open is reported and refused, and the key scan passes it over
#define REGTK_SUBTREE 0x8000            // a delete removes the subtree first
#define REGTK_NO_VALUES 0x10000         // a tree copy leaves out the values
#define REGTK_NO_SECURITY 0x20000       // a tree copy leaves out the security descriptors
#define REGTK_ALL_SUBKEYS 0x40000       // a scan fails where it would pass a subkey over (its node information
                                        // unreadable): a tree copy or delete never leaves a part out unseen
#define REGTK_READ_ONLY 0x80000         // a scan opens subkeys for query and enumeration only
#define REGTK_CREATE 0x1000000          // ZwCreateKey instead of ZwOpenKey
#define REGTK_NO_OPENIF 0x2000000       // OBJ_OPENIF cleared instead of set
#define REGTK_FOLLOW_LINKS 0x4000000    // a symbolic link key is followed to its target

// Owner, group and DACL: the parts of a key's descriptor that the ownership fallback saves and restores.
constexpr SECURITY_INFORMATION kRegtkOwnerGroupDacl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
// The whole descriptor, SACL included (reading or writing it needs ACCESS_SYSTEM_SECURITY): what a copy carries.
constexpr SECURITY_INFORMATION kRegtkWholeDescriptor = kRegtkOwnerGroupDacl | SACL_SECURITY_INFORMATION;

// Opens (or, with REGTK_CREATE, creates) the key `name` below `root` (a native key handle, HKEY_LOCAL_MACHINE or
// HKEY_USERS), the symbolic link itself unless REGTK_FOLLOW_LINKS. True with the handle in `key` and 0 in `error`;
// false with the converted status in `error`, which a missing key under REGTK_IGNORE_MISSING leaves as it was.
// `error` may be null.
bool regOpenKeyU(HANDLE root, const UNICODE_STRING* name, ACCESS_MASK access, DWORD flags, HANDLE* key,
                 DWORD* error);
bool regOpenKey(HANDLE root, LPCWSTR name, ACCESS_MASK access, DWORD flags, HANDLE* key, DWORD* error);

// Reads the parts `information` names of a key's descriptor (self-relative) into `buffer`, grown to fit.
DWORD regGetKeySec(HANDLE key, SECURITY_INFORMATION information, qlsrvBuffer* buffer);
// Writes a self-relative descriptor to a key; its auto-inherited bits first get their request bits set, in the
// caller's copy too.
DWORD regSetKeySec(HANDLE key, SECURITY_INFORMATION information, PSECURITY_DESCRIPTOR descriptor);
// Makes the process token's user the owner of the key, with a DACL that gives that user, and nobody else, full
// access. Nothing is rolled back on a failure.
DWORD regTakesOwnershipU(HANDLE root, const UNICODE_STRING* name);
// Copies the whole descriptor (owner, group, DACL, SACL and their control bits) from one key to another; both
// handles need ACCESS_SYSTEM_SECURITY besides READ_CONTROL or WRITE_OWNER and WRITE_DAC. An auto-inherited ACL
// has its inherited entries renewed from the destination's parent, as its request bit asks.
DWORD regCopyKeySec(HANDLE destination, HANDLE source, qlsrvBuffer* buffer);

// What a scan callback answers.
#define REGSCAN_SKIP 0     // do not descend; the next subkey
#define REGSCAN_DESCEND 1  // descend into the subkey (pre-visit only)
#define REGSCAN_RESTART 2  // enumerate the parent again from its first subkey
#define REGSCAN_FAIL 3     // stop the scan with STATUS_UNSUCCESSFUL
#define REGSCAN_REPLACED 4 // the subkey is gone and a sibling named subscope->renamed took its place (pre-visit
                           // only): the scan visits that sibling once, wherever it sorts, and goes on with the next

// Two words that the level visiting a subkey zeroes before its pre-visit. A non-null `context` asks for a post-visit
// and is the context of the walk below the subkey; `held` is the callback's own. Both must be zero again once the
// subkey is done. `saved` is the subkey's own owner, group and DACL as the scan saved them before it took ownership
// of the subkey (null when it took none): the scan writes them back after the visit, and a callback may change SIDs
// in them in place meanwhile. `renamed` is the name a pre-visit answering REGSCAN_REPLACED leaves, valid until it
// returns.
struct regScanSubscope {
    PVOID context;
    PVOID held;
    PSECURITY_DESCRIPTOR saved;
    PCUNICODE_STRING renamed;
};

// Called before the scan descends into a subkey (`node` set) and, when the pre-visit left subscope->context set,
// after its subtree (`node` null). `key` is the enumerated parent; `path` the subkey's path below the scan root
// (names joined by one backslash); `node` is valid during the call only; `depth` is 1 for the root's own subkeys.
typedef int (*regScanCallback)(HANDLE key, PCUNICODE_STRING path, const KEY_NODE_INFORMATION* node, PVOID context,
                               regScanSubscope* subscope, PVOID scanObject, DWORD depth, DWORD flags);

// Walks every subkey below `root` (open for enumeration) depth first, opening each through the ownership fallback
// and writing a saved owner, group and DACL back once the subkey is done. Reads REGTK_READ_ONLY; the flags go on to
// every open and callback. 0 or the converted failure status.
DWORD regScan(HANDLE root, regScanCallback callback, PVOID context, PVOID scanObject, DWORD flags);

// What a link callback answers for a symbolic link key met by a tree copy.
#define REGLINK_SKIP 0      // leave the link out
#define REGLINK_COPY 1      // link with the same target at the destination
#define REGLINK_RETARGET 2  // link with the target left NUL-terminated in the target buffer
#define REGLINK_REMOVE 3    // delete the destination's key of the link's name, create nothing
#define REGLINK_FAIL 4      // fail the copy

// `target` is the link's NUL-terminated target, writable and valid during the call.
typedef int (*regLinkCallback)(PWSTR target, qlsrvBuffer* targetBuffer, PVOID linkContext);

// Copies the subtree and the values of `source` into `destination`: each subkey made as its source was (class,
// title index, volatile), then its whole descriptor written before anything below it (so that auto-inherited
// entries come out as they were) and its values; the root's own class, title index and descriptor are not copied.
// Symbolic link keys (keys made as links, whatever values they hold) go through the link callback, or are left
// out without one. A subkey that cannot be read, made or written fails the copy. Reads REGTK_IGNORE_MISSING,
// REGTK_NO_VALUES and REGTK_NO_SECURITY. 0 or a Win32 code; nothing copied is undone.
DWORD regCopyTree(HANDLE source, HANDLE destination, regLinkCallback linkCallback, PVOID linkContext, DWORD flags);

// Copies the key `sourceName` below `sourceParent` (itself, not a link's target) to `name` below
// `destinationParent`, whole, as regCopyTree copies a subkey: made as the source was (the given class and title
// index, volatile, a link through the link callback), its whole descriptor, its values and its subtree. An existing
// key of that name is copied into. Reads REGTK_TAKE_OWNERSHIP for the source's open, REGTK_NO_VALUES and
// REGTK_NO_SECURITY. 0 or a Win32 code; nothing copied is undone.
DWORD regCopyKey(HANDLE sourceParent, PUNICODE_STRING sourceName, HANDLE destinationParent, PUNICODE_STRING name,
                 ULONG titleIndex, PUNICODE_STRING className, regLinkCallback linkCallback, PVOID linkContext,
                 DWORD flags);

// Deletes the key `name` below `root` (a native key handle or a predefined root), a symbolic link key itself; with
// REGTK_SUBTREE its subtree first, with REGTK_KEEP_KEY only the subtree. 0, also for a missing key under
// REGTK_IGNORE_MISSING, or a Win32 code.
DWORD regDeleteKeyU(HANDLE root, const UNICODE_STRING* name, DWORD flags);
