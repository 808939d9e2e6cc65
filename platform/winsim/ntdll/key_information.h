// The information forms of keys (KEY_BASIC_, KEY_NODE_, KEY_FULL_, KEY_NAME_, KEY_FLAGS_INFORMATION) and values
// (KEY_VALUE_BASIC_, KEY_VALUE_FULL_, KEY_VALUE_PARTIAL_INFORMATION) written into a caller's buffer as Windows
// writes them:
//   the whole record when the buffer holds it: STATUS_SUCCESS;
//   a buffer shorter than the record but not than its fixed part (the members before the name, class or data):
//   the fixed part and as much of the rest as fits, STATUS_BUFFER_OVERFLOW;
//   a buffer shorter than the fixed part: nothing, STATUS_BUFFER_TOO_SMALL.
// *ResultLength is the whole record's size in every case. A node record's class follows the name (ClassOffset
// 0xFFFFFFFF when the key has no class), a full record's class follows the fixed part; a full value record's data
// follows its name. Values keep no title index: theirs reads 0. A flags record is all fixed part: the key's
// REG_FLAG_VOLATILE and REG_FLAG_LINK, no WOW64 or control flags.
#pragma once

#include <native_registry.h>
#include "registry_keys.h"

namespace winsim {

// What KEY_FULL_INFORMATION tells about a key's subkeys and values (lengths in bytes).
struct KeyCounts {
    ULONG subkeys = 0;
    ULONG max_name = 0;
    ULONG max_class = 0;
    ULONG values = 0;
    ULONG max_value_name = 0;
    ULONG max_value_data = 0;
};

// Whether the forms are ones the stand-in writes.
bool IsKeyInformationClass(KEY_INFORMATION_CLASS information_class);
bool IsValueInformationClass(KEY_VALUE_INFORMATION_CLASS information_class);

// `counts` is read for KeyFullInformation, `full_name` for KeyNameInformation.
NTSTATUS WriteKeyInformation(KEY_INFORMATION_CLASS information_class, const KeyRow& key, const KeyCounts& counts,
                             const WideString& full_name, PVOID buffer, ULONG length, PULONG result_length);

NTSTATUS WriteValueInformation(KEY_VALUE_INFORMATION_CLASS information_class, const ValueRow& value, PVOID buffer,
                               ULONG length, PULONG result_length);

}  // namespace winsim
