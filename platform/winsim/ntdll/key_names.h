// How the key calls find keys by name, as the object manager and the configuration manager do on Windows.
//
// An absolute name begins at \Registry: \Registry\Machine is the root HKEY_LOCAL_MACHINE, \Registry\User the root
// HKEY_USERS; a relative name begins at a key (a handle's). Components are separated by one backslash and compare
// by the machine's rule (case_folding.h), with or without OBJ_CASE_INSENSITIVE (registry names never compare with
// case). A symbolic link key met on the way (option REG_OPTION_CREATE_LINK, value "SymbolicLinkValue" of type
// REG_LINK holding an absolute target) is followed: the rest of the name continues at its target. The last
// component is not followed when the caller opens links themselves (OBJ_OPENLINK). After 32 links the name is
// taken as not found.
#pragma once

#include "registry_keys.h"

#include <winternl.h>

namespace winsim {

// The value that holds a link key's target.
extern const WCHAR kSymbolicLinkValue[];

struct KeyLookup {
    bool found = false;
    KeyRow key;                         // when found
    KeyRow parent;                      // when not found: the last key that exists on the way
    std::vector<WideString> missing;    // when not found: the names below `parent` that do not exist, in order
};

// A counted name as a string; STATUS_OBJECT_NAME_INVALID for an odd length.
NTSTATUS NameOf(const UNICODE_STRING* name, WideString* text);

// Finds `name` below `root` (null: `name` is absolute). STATUS_SUCCESS whether found or not (see KeyLookup);
// STATUS_OBJECT_PATH_SYNTAX_BAD for an absolute name with a root or a relative one without,
// STATUS_OBJECT_NAME_INVALID for an empty or overlong component, STATUS_OBJECT_NAME_NOT_FOUND for a name outside
// \Registry\Machine and \Registry\User or a link that leads nowhere, or a store failure.
NTSTATUS KeyLookupName(sqlite3* db, const KeyRow* root, const WideString& name, bool open_link, KeyLookup* lookup);

// The key's full name as the object manager shows it: \REGISTRY\MACHINE\<names> or \REGISTRY\USER\<names>.
NTSTATUS KeyFullName(sqlite3* db, const KeyRow& key, WideString* name);

// The failure check of a native call on a key handle (native_call.h), whose argument is the key's full name; the
// name is read only when the machine may have rules, and is empty for a handle that names no key (any more).
bool KeyCallFails(const char* call, HANDLE handle, NTSTATUS* status);

}  // namespace winsim
