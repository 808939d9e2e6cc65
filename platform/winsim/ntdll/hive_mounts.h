// Hives below the registry's roots: a hive file (hive_file.h) loaded as a key of \Registry\Machine or
// \Registry\User, written back when a key of it is flushed and when it is unloaded, and a key written out as a hive
// file. The root of a loaded hive keeps its file's full Windows path; a file is loaded once at a time
// (STATUS_SHARING_VIOLATION for another load). A restart writes every loaded hive back and unloads it.
#pragma once

#include "hive_file.h"

namespace winsim {

// Loads the hive file `windows_path` as the key `name` below the root `root_name` (\Registry\Machine or
// \Registry\User). A missing file in an existing folder gives a new, empty hive, written at once. STATUS_OBJECT_NAME_INVALID for a
// name with a backslash, STATUS_OBJECT_NAME_COLLISION when the key exists, STATUS_SHARING_VIOLATION for a file
// loaded already, STATUS_OBJECT_PATH_NOT_FOUND for a missing folder, and the statuses of HiveFileRead.
NTSTATUS HiveLoad(const WideString& root_name, const WideString& name, const std::string& windows_path);

// Writes the hive back to its file and removes its keys. STATUS_OBJECT_NAME_NOT_FOUND for a missing key,
// STATUS_INVALID_PARAMETER for a key that is no loaded hive.
NTSTATUS HiveUnload(const WideString& root_name, const WideString& name);

// Whether a file (its full Windows path) is loaded as a hive.
NTSTATUS HiveFileLoaded(sqlite3* db, const std::string& windows_path, bool* loaded);

// Writes the hive a key belongs to back to its file; nothing for a key of no loaded hive.
NTSTATUS HiveFlushOf(sqlite3* db, const KeyRow& key);

// Writes the key an absolute native name names (links followed), with its values and subkeys, as a hive file (a
// Linux path); its descriptor goes with it, taken from its parent when it keeps none of its own.
NTSTATUS HiveSaveKey(const WideString& native_name, const std::string& path);

// A restart: every loaded hive is written back and unloaded.
NTSTATUS HivesUnloadAll();

}  // namespace winsim
