// The registry toolkit: native keys opened and created with an ownership fallback, and key security. Inside the
// toolkit results are NTSTATUS values; the functions here without a leading underscore answer Win32 codes.
#pragma once

#include "common/memory.h"
#include "regtk/native_api.h"

// The toolkit flag word, passed down every call.
#define REGTK_IGNORE_MISSING 0x100      // a missing key or path is logged at DEBUG and not reported as an error
#define REGTK_QUIET 0x200               // every open or create failure at DEBUG; no line about ownership taken
#define REGTK_KEEP_KEY 0x400            // a delete leaves the key itself
#define REGTK_TAKE_OWNERSHIP 0x1000     // a denied open takes ownership and tries once more
#define REGTK_SUBTREE 0x8000            // a delete removes the subtree first
#define REGTK_NO_VALUES 0x10000         // a tree copy leaves out the values
#define REGTK_NO_SECURITY 0x20000       // a tree copy leaves out the security descriptors
#define REGTK_READ_ONLY 0x80000         // a scan opens subkeys for query and enumeration only
#define REGTK_CREATE 0x1000000          // ZwCreateKey instead of ZwOpenKey
#define REGTK_NO_OPENIF 0x2000000       // OBJ_OPENIF cleared instead of set
#define REGTK_FOLLOW_LINKS 0x4000000    // a symbolic link key is followed to its target

// Owner, group and DACL: the parts of a key's descriptor that the toolkit saves, restores and copies.
constexpr SECURITY_INFORMATION kRegtkOwnerGroupDacl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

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
// Copies owner, group and DACL from one key to another.
DWORD regCopyKeySec(HANDLE destination, HANDLE source, qlsrvBuffer* buffer);
