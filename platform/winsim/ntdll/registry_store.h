// The registry by path, for the machine's own modules and tools (the service manager, machine setup, the test
// machine builder, `winsim reg`): keys named by paths, typed values, over the key rows of ntdll/registry_keys.h.
// Programs reach the registry through the Win32 and native calls instead, which check security.
//
// Every function works inside the caller's StoreTransaction (begun with kRegistrySchema, or with a part that builds
// on it) and returns a Win32 error code as the registry calls do: ERROR_FILE_NOT_FOUND for a missing key or value,
// ERROR_INVALID_PARAMETER for a malformed path, ERROR_REGISTRY_IO_FAILED when the store fails.
//
// A path names a root and the keys below it, separated by backslashes: "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet"
// (HKLM and HKU are accepted for the two roots), found as the key layer finds \Registry\Machine\... and
// \Registry\User\... (key_names.h): a link on the way is followed, a link the path ends at is the key itself. Names
// keep the case they were created with and compare by the machine's rule (case_folding.h); keys made here carry no
// descriptor of their own and take what their parent passes down.
#pragma once

#include "core/machine_store.h"

#include "core/text_conversion.h"
#include "registry_keys.h"

#include <vector>

namespace winsim {

typedef ValueRow RegValue;

DWORD RegStoreOpenKey(sqlite3* db, const WideString& path, RegKeyId* key);
// Opens the key, creating it and every missing key above it; `created` (may be null) tells whether it was new. A root
// other than the two is never made: ERROR_FILE_NOT_FOUND.
DWORD RegStoreCreateKey(sqlite3* db, const WideString& path, RegKeyId* key, bool* created);
// Deletes a key with its subkeys and values.
DWORD RegStoreDeleteTree(sqlite3* db, RegKeyId key);

DWORD RegStoreSetValue(sqlite3* db, RegKeyId key, const WideString& name, DWORD type, const void* data, size_t size);
DWORD RegStoreQueryValue(sqlite3* db, RegKeyId key, const WideString& name, RegValue* value);
DWORD RegStoreDeleteValue(sqlite3* db, RegKeyId key, const WideString& name);

// Subkey names in Windows' order; values in the order they were first set.
DWORD RegStoreSubkeys(sqlite3* db, RegKeyId key, std::vector<WideString>* names);
DWORD RegStoreValues(sqlite3* db, RegKeyId key, std::vector<RegValue>* values);

// Typed forms: strings are stored with their terminator, as the registry calls store them.
DWORD RegStoreSetString(sqlite3* db, RegKeyId key, const WideString& name, DWORD type, const WideString& text);
DWORD RegStoreSetDword(sqlite3* db, RegKeyId key, const WideString& name, DWORD number);
// ERROR_FILE_NOT_FOUND when missing, ERROR_INVALID_DATA when the value has another type.
DWORD RegStoreGetString(sqlite3* db, RegKeyId key, const WideString& name, WideString* text);
DWORD RegStoreGetDword(sqlite3* db, RegKeyId key, const WideString& name, DWORD* number);

// Writes a key (named `path` in its first line) with its values, then its subkeys below it, two blanks of indentation
// per level (`depth` levels before the key).
DWORD RegStoreDumpKey(sqlite3* db, const WideString& path, RegKeyId key, FILE* out, int depth = 0);
// Writes every root key so.
bool RegStoreDumpAll(sqlite3* db, FILE* out);

// "REG_SZ", "REG_DWORD", ... (or the number) and the data as readable text: strings as they are, numbers in
// decimal and hex, multi-strings joined by " | ", binary data as hex bytes.
std::string RegTypeName(DWORD type);
std::string RegDataText(const RegValue& value);

}  // namespace winsim
