/*
 * Serializes key and value rows into the layouts of the native KEY_*_INFORMATION and
 * KEY_VALUE_*_INFORMATION records. Each writer appends the fields in member order into a Record
 * and sets the end of the fixed part from offsetof. CopyOut then applies the buffer-size rules to
 * the finished bytes. Text is UTF-16 without a terminator, and every length is in bytes.
 */
#include "key_information.h"

#include <stddef.h>
#include <string.h>

namespace winsim {
namespace {

// The ClassOffset written for a key that has no class.
constexpr ULONG kNoClass = 0xFFFFFFFF;

// A record built whole, then copied as far as the buffer allows.
struct Record {
    std::vector<BYTE> bytes;
    size_t fixed = 0;  // the size of the fixed part

    void Put32(ULONG value) { Put(&value, sizeof value); }
    void Put64(LONGLONG value) { Put(&value, sizeof value); }
    void Put(const void* data, size_t size)
    {
        const BYTE* start = static_cast<const BYTE*>(data);
        bytes.insert(bytes.end(), start, start + size);
    }
    // No terminating null is written; the matching length field comes from Bytes.
    void PutText(const WideString& text) { Put(text.data(), text.size() * sizeof(WCHAR)); }
};

// Byte length of UTF-16 text: a 5-unit name gives 10.
ULONG Bytes(const WideString& text)
{
    return static_cast<ULONG>(text.size() * sizeof(WCHAR));
}

// The whole size is reported before any check on the buffer, so a caller with a short buffer still
// learns how much to allocate.
NTSTATUS CopyOut(const Record& record, PVOID buffer, ULONG length, PULONG result_length)
{
    // A null buffer passes only with length 0, which is then too small for every record, since
    // each fixed part is non-zero.
    if (result_length == nullptr || (buffer == nullptr && length != 0)) {
        return STATUS_ACCESS_VIOLATION;
    }
    *result_length = static_cast<ULONG>(record.bytes.size());
    // Example: KeyBasicInformation for "Run" has a 16-byte fixed part and a 22-byte record. A
    // 20-byte buffer gets 20 bytes and STATUS_BUFFER_OVERFLOW; a 12-byte buffer gets nothing and
    // STATUS_BUFFER_TOO_SMALL. Both calls report 22.
    if (length < record.fixed) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    size_t copied = length < record.bytes.size() ? length : record.bytes.size();
    memcpy(buffer, record.bytes.data(), copied);
    return copied < record.bytes.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

}  // namespace

// Accepts exactly the classes WriteKeyInformation handles, so a class can be rejected before any
// key is read.
bool IsKeyInformationClass(KEY_INFORMATION_CLASS information_class)
{
    return information_class == KeyBasicInformation || information_class == KeyNodeInformation ||
           information_class == KeyFullInformation || information_class == KeyNameInformation ||
           information_class == KeyFlagsInformation;
}

bool IsValueInformationClass(KEY_VALUE_INFORMATION_CLASS information_class)
{
    return information_class == KeyValueBasicInformation || information_class == KeyValueFullInformation ||
           information_class == KeyValuePartialInformation;
}

NTSTATUS WriteKeyInformation(KEY_INFORMATION_CLASS information_class, const KeyRow& key, const KeyCounts& counts,
                             const WideString& full_name, PVOID buffer, ULONG length, PULONG result_length)
{
    Record record;
    ULONG class_length = Bytes(key.class_name);
    switch (information_class) {
    case KeyBasicInformation:
        record.fixed = offsetof(KEY_BASIC_INFORMATION, Name);
        record.Put64(key.last_write);
        record.Put32(key.title_index);
        record.Put32(Bytes(key.name));
        record.PutText(key.name);
        break;
    case KeyNodeInformation:
        record.fixed = offsetof(KEY_NODE_INFORMATION, Name);
        record.Put64(key.last_write);
        record.Put32(key.title_index);
        // ClassOffset counts from the record start and places the class after the name: a 24-byte
        // fixed part plus a 6-byte name puts it at 30.
        record.Put32(class_length != 0 ? static_cast<ULONG>(record.fixed) + Bytes(key.name) : kNoClass);
        record.Put32(class_length);
        record.Put32(Bytes(key.name));
        record.PutText(key.name);
        record.PutText(key.class_name);
        break;
    case KeyFullInformation:
        record.fixed = offsetof(KEY_FULL_INFORMATION, Class);
        record.Put64(key.last_write);
        record.Put32(key.title_index);
        // Here the class sits right after the 44-byte fixed part.
        record.Put32(class_length != 0 ? static_cast<ULONG>(record.fixed) : kNoClass);
        record.Put32(class_length);
        // This order follows the structure's six counters, from SubKeys through MaxValueDataLen.
        for (ULONG count : {counts.subkeys, counts.max_name, counts.max_class, counts.values, counts.max_value_name,
                            counts.max_value_data}) {
            record.Put32(count);
        }
        record.PutText(key.class_name);
        break;
    case KeyNameInformation:
        record.fixed = offsetof(KEY_NAME_INFORMATION, Name);
        record.Put32(Bytes(full_name));
        record.PutText(full_name);
        break;
    case KeyFlagsInformation:
        record.fixed = sizeof(KEY_FLAGS_INFORMATION);
        // The three words are Wow64Flags, KeyFlags and ControlFlags; only the middle one is
        // filled.
        record.Put32(0);
        record.Put32(((key.options & kKeyVolatile) != 0 ? REG_FLAG_VOLATILE : 0) |
                     ((key.options & kKeyLink) != 0 ? REG_FLAG_LINK : 0));
        record.Put32(0);
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    return CopyOut(record, buffer, length, result_length);
}

NTSTATUS WriteValueInformation(KEY_VALUE_INFORMATION_CLASS information_class, const ValueRow& value, PVOID buffer,
                               ULONG length, PULONG result_length)
{
    Record record;
    ULONG data_length = static_cast<ULONG>(value.data.size());
    switch (information_class) {
    case KeyValueBasicInformation:
        record.fixed = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
        record.Put32(0);
        record.Put32(value.type);
        record.Put32(Bytes(value.name));
        record.PutText(value.name);
        break;
    case KeyValueFullInformation:
        record.fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
        record.Put32(0);
        record.Put32(value.type);
        // DataOffset places the data after the name: a 20-byte fixed part plus a 10-byte name puts
        // the data at 30.
        record.Put32(static_cast<ULONG>(record.fixed) + Bytes(value.name));
        record.Put32(data_length);
        record.Put32(Bytes(value.name));
        record.PutText(value.name);
        record.Put(value.data.data(), value.data.size());
        break;
    case KeyValuePartialInformation:
        // The fixed part is 12 bytes. A buffer of exactly that size gets the type and data length,
        // and *result_length gives the full size, without any data copied.
        record.fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
        record.Put32(0);
        record.Put32(value.type);
        record.Put32(data_length);
        record.Put(value.data.data(), value.data.size());
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    return CopyOut(record, buffer, length, result_length);
}

}  // namespace winsim
