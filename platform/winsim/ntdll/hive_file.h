// Hive files in the stand-in's own format: a key with its values and its subkeys, down to the last, as
// `winsim reg save` writes them and RegLoadKey reads them.
//
// All numbers are little-endian. The file begins with the 8 bytes "WSIMHIVE" and a 32-bit version (1), followed by
// the hive's root key. A key is, in this order:
//   u32 name length in UTF-16 units, the name (the root's is the name it had when it was saved);
//   u32 class length in units, the class;
//   u32 title index; u64 last write time (FILETIME units); u32 options (REG_OPTION_CREATE_LINK for a link);
//   u32 descriptor length in bytes, the self-relative descriptor (every key's is written; a key of an older file
//   without one, length 0, gets what its parent passes down when the hive is loaded);
//   u32 value count, then per value: u32 name length in units, the name, u32 type, u32 data length, the data;
//   u32 subkey count, then each subkey as a key.
// Volatile keys are never written.
#pragma once

#include "registry_keys.h"

#include <string>
#include <vector>

namespace winsim {

struct HiveKey {
    KeyRow key;  // its name, class, title index, last write time, options and descriptor
    std::vector<ValueRow> values;
    std::vector<HiveKey> subkeys;
};

std::vector<BYTE> HiveBytes(const HiveKey& root);

// STATUS_NOT_REGISTRY_FILE for bytes of another format, STATUS_REGISTRY_CORRUPT for a hive cut short, deeper than
// 512 levels, or with a key that cannot stand in the registry (a subkey name that is empty, too long, holds a
// backslash or repeats a sibling's without case; a value name too long; a descriptor that does not read).
NTSTATUS HiveFromBytes(const std::vector<BYTE>& bytes, HiveKey* root);

// Reads and writes a hive file (a Linux path). Reading: STATUS_OBJECT_NAME_NOT_FOUND for a missing file,
// STATUS_ACCESS_DENIED for a folder, else as HiveFromBytes. Writing: STATUS_REGISTRY_IO_FAILED when it fails.
NTSTATUS HiveFileRead(const std::string& path, HiveKey* root);
NTSTATUS HiveFileWrite(const std::string& path, const HiveKey& root);

}  // namespace winsim
