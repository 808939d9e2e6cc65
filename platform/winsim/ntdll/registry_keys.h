// The registry's rows in the machine store: keys (table registry_keys) and their values (registry_values), read and
// written inside the caller's StoreTransaction (begun with kRegistrySchema or a part built on it).
//
// A key's id is never given to another key, so whatever holds it (a handle) can tell that its key was deleted.
// The roots are the keys with parent 0: HKEY_LOCAL_MACHINE and HKEY_USERS (\Registry\Machine, \Registry\User).
// Names keep the case they were made with and compare by the machine's rule (case_folding.h). Values keep the
// order they were first set in, as a key's value list does on Windows; a value set again keeps its place.
// Every change is announced through registry_changes.h.
#pragma once

#include "core/machine_store.h"
#include "core/text_conversion.h"

#include <windows.h>

#include <ntstatus.h>

#include <vector>

namespace winsim {

extern const SchemaPart kRegistrySchema;

typedef long long RegKeyId;

constexpr size_t kMaxKeyNameLength = 255;     // units of one key name
constexpr size_t kMaxValueNameLength = 16383;  // units of one value name

// The stored options of a key.
constexpr DWORD kKeyVolatile = REG_OPTION_VOLATILE;  // gone at the next restart, never in a saved hive
constexpr DWORD kKeyLink = REG_OPTION_CREATE_LINK;   // a symbolic link: its value SymbolicLinkValue names the target

struct KeyRow {
    RegKeyId id = 0;
    RegKeyId parent = 0;
    WideString name;
    WideString class_name;
    DWORD title_index = 0;
    LONGLONG last_write = 0;  // FILETIME units
    DWORD options = 0;
    std::vector<BYTE> security;  // self-relative
    std::string hive;            // the root of a loaded hive: the hive file's full Windows path
};

struct ValueRow {
    WideString name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// The statuses of these calls: STATUS_SUCCESS, STATUS_OBJECT_NAME_NOT_FOUND for a missing key or value, and
// STATUS_REGISTRY_IO_FAILED when the store fails.

NTSTATUS KeyRowRead(sqlite3* db, RegKeyId id, KeyRow* row);
NTSTATUS KeyRowFindChild(sqlite3* db, RegKeyId parent, const WideString& name, KeyRow* row);
// Every subkey, in Windows' order of names.
NTSTATUS KeyRowChildren(sqlite3* db, RegKeyId parent, std::vector<KeyRow>* rows);
NTSTATUS KeyRowHasChildren(sqlite3* db, RegKeyId id, bool* has_children);
// Adds the key `row` describes below row->parent (which it touches) and sets its id, its last write time when it
// has none, and its descriptor when it has none: what the parent passes down (key_security.h).
NTSTATUS KeyRowInsert(sqlite3* db, KeyRow* row);
NTSTATUS KeyRowSetLastWrite(sqlite3* db, RegKeyId id, LONGLONG last_write);
// Deletes a key and its values (not its subkeys) and touches its parent.
NTSTATUS KeyRowDelete(sqlite3* db, RegKeyId id);
// Deletes a key with every key below it.
NTSTATUS KeyRowDeleteTree(sqlite3* db, RegKeyId id);
// Deletes every volatile key (a restart).
NTSTATUS KeyRowDeleteVolatile(sqlite3* db);
NTSTATUS KeyRowSetSecurity(sqlite3* db, RegKeyId id, const std::vector<BYTE>& security);
NTSTATUS KeyRowSetHive(sqlite3* db, RegKeyId id, const std::string& hive);
// The keys that are roots of loaded hives.
NTSTATUS KeyRowHiveRoots(sqlite3* db, std::vector<KeyRow>* rows);

NTSTATUS ValueRowFind(sqlite3* db, RegKeyId key, const WideString& name, ValueRow* value);
NTSTATUS ValueRowList(sqlite3* db, RegKeyId key, std::vector<ValueRow>* values);
// Sets a value (a new one goes last) and touches its key.
NTSTATUS ValueRowSet(sqlite3* db, RegKeyId key, const ValueRow& value);
NTSTATUS ValueRowDelete(sqlite3* db, RegKeyId key, const WideString& name);

// The time now in FILETIME units (100 ns since 1601).
LONGLONG SystemTimeNow();

}  // namespace winsim
