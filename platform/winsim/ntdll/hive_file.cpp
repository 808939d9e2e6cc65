/*
 * Turns a registry key tree into a flat little-endian byte image and back, and keeps that image in
 * a file. HiveBytes writes a magic and version, then each key depth first: its fields, its values,
 * then its subkeys recursively. HiveFromBytes checks magic and version, reads the tree with a
 * bounds-checked Reader whose reads fail once the bytes run out, checks each key with KeyCanStand,
 * and requires every byte to be used. HiveFileRead and HiveFileWrite wrap this with stat and
 * fread, and with a temporary file renamed over the target.
 */
#include "hive_file.h"

#include "core/case_folding.h"
#include "security_records.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <set>

namespace winsim {
namespace {

// A wrong magic or version gives STATUS_NOT_REGISTRY_FILE rather than STATUS_REGISTRY_CORRUPT.
constexpr char kMagic[8] = {'W', 'S', 'I', 'M', 'H', 'I', 'V', 'E'};
constexpr DWORD kVersion = 1;
// Caps GetKey's recursion, so a file of deeply nested keys cannot exhaust the stack.
constexpr int kMaxDepth = 512;

// Little-endian: 0x01020304 is written as 04 03 02 01.
void Put32(std::vector<BYTE>* out, DWORD value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out->push_back(static_cast<BYTE>(value >> shift));
    }
}

void Put64(std::vector<BYTE>* out, ULONGLONG value)
{
    Put32(out, static_cast<DWORD>(value));
    Put32(out, static_cast<DWORD>(value >> 32));
}

void PutBytes(std::vector<BYTE>* out, const void* data, size_t size)
{
    const BYTE* start = static_cast<const BYTE*>(data);
    out->insert(out->end(), start, start + size);
}

// A count of UTF-16 units, then each unit low byte first, with no terminator.
void PutText(std::vector<BYTE>* out, const WideString& text)
{
    Put32(out, static_cast<DWORD>(text.size()));
    for (WCHAR unit : text) {
        out->push_back(static_cast<BYTE>(unit));
        out->push_back(static_cast<BYTE>(unit >> 8));
    }
}

void PutKey(std::vector<BYTE>* out, const HiveKey& hive)
{
    const KeyRow& key = hive.key;
    PutText(out, key.name);
    PutText(out, key.class_name);
    Put32(out, key.title_index);
    Put64(out, static_cast<ULONGLONG>(key.last_write));
    // Only the link bit of the options is saved; GetKey masks it the same way on read.
    Put32(out, key.options & kKeyLink);
    Put32(out, static_cast<DWORD>(key.security.size()));
    PutBytes(out, key.security.data(), key.security.size());
    Put32(out, static_cast<DWORD>(hive.values.size()));
    for (const ValueRow& value : hive.values) {
        PutText(out, value.name);
        Put32(out, value.type);
        Put32(out, static_cast<DWORD>(value.data.size()));
        PutBytes(out, value.data.data(), value.data.size());
    }
    Put32(out, static_cast<DWORD>(hive.subkeys.size()));
    for (const HiveKey& subkey : hive.subkeys) {
        PutKey(out, subkey);
    }
}

// Whether what a hive file says of a key can stand in the registry: subkey names that are names (not empty, not
// too long, no backslash) and differ without case, value names of the allowed length, a descriptor that reads.
bool KeyCanStand(const HiveKey& hive)
{
    const std::vector<BYTE>& security = hive.key.security;
    // The last error is saved around ReadDescriptor, so this check leaves it as the caller had it.
    DWORD saved = GetLastError();
    SecurityDescriptorRecord record;
    bool valid = security.empty() || ReadDescriptor(security.data(), security.size(), &record);
    SetLastError(saved);
    for (const ValueRow& value : hive.values) {
        valid = valid && value.name.size() <= kMaxValueNameLength;
    }
    // Only this key's direct subkeys are compared, and UpcaseName makes "Run" and "RUN" collide
    // and fail; deeper keys were checked as GetKey returned from them.
    std::set<WideString> names;
    for (const HiveKey& subkey : hive.subkeys) {
        const WideString& name = subkey.key.name;
        valid = valid && !name.empty() && name.size() <= kMaxKeyNameLength && name.find(u'\\') == WideString::npos &&
                names.insert(UpcaseName(name.data(), name.size())).second;
    }
    return valid;
}

// Reads the bytes of a hive in order; every read fails once the bytes run out.
struct Reader {
    const std::vector<BYTE>& bytes;
    size_t at = 0;

    bool Get32(DWORD* value)
    {
        // `at` never passes the size, so the subtraction gives the bytes left without wrapping.
        if (bytes.size() - at < 4) {
            return false;
        }
        *value = 0;
        // Assembles from the highest byte down, the inverse of Put32.
        for (int i = 3; i >= 0; --i) {
            *value = (*value << 8) | bytes[at + static_cast<size_t>(i)];
        }
        at += 4;
        return true;
    }

    bool Get64(ULONGLONG* value)
    {
        DWORD low = 0;
        DWORD high = 0;
        if (!Get32(&low) || !Get32(&high)) {
            return false;
        }
        *value = (static_cast<ULONGLONG>(high) << 32) | low;
        return true;
    }

    bool GetBytes(DWORD size, std::vector<BYTE>* out)
    {
        if (bytes.size() - at < size) {
            return false;
        }
        out->assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + size));
        at += size;
        return true;
    }

    bool GetText(WideString* text)
    {
        DWORD units = 0;
        std::vector<BYTE> raw;
        // Units are checked against half the remaining bytes before units * 2 is formed, so a
        // count such as 0x80000001 fails here instead of wrapping the DWORD product to 2.
        if (!Get32(&units) || units > (bytes.size() - at) / 2 || !GetBytes(units * 2, &raw)) {
            return false;
        }
        text->resize(units);
        for (DWORD i = 0; i < units; ++i) {
            (*text)[i] = static_cast<WCHAR>(raw[2 * i] | (raw[2 * i + 1] << 8));
        }
        return true;
    }

    bool GetKey(HiveKey* hive, int depth)
    {
        KeyRow& key = hive->key;
        DWORD security_size = 0;
        ULONGLONG last_write = 0;
        DWORD count = 0;
        // Fields are read in the order PutKey writes them; the depth check comes first, so a
        // too-deep key reads nothing.
        if (depth > kMaxDepth || !GetText(&key.name) || !GetText(&key.class_name) || !Get32(&key.title_index) ||
            !Get64(&last_write) || !Get32(&key.options) || !Get32(&security_size) ||
            !GetBytes(security_size, &key.security) || !Get32(&count)) {
            return false;
        }
        key.last_write = static_cast<LONGLONG>(last_write);
        key.options &= kKeyLink;
        for (DWORD i = 0; i < count; ++i) {
            ValueRow value;
            DWORD size = 0;
            if (!GetText(&value.name) || !Get32(&value.type) || !Get32(&size) || !GetBytes(size, &value.data)) {
                return false;
            }
            hive->values.push_back(std::move(value));
        }
        if (!Get32(&count)) {
            return false;
        }
        for (DWORD i = 0; i < count; ++i) {
            // The subkey is appended before it is read, so a failure leaves a partly read tree in
            // `root`; only the status tells whether reading worked.
            hive->subkeys.emplace_back();
            if (!GetKey(&hive->subkeys.back(), depth + 1)) {
                return false;
            }
        }
        // Runs after all subkeys were read, so each key is checked once its whole subtree has
        // passed.
        return KeyCanStand(*hive);
    }
};

}  // namespace

std::vector<BYTE> HiveBytes(const HiveKey& root)
{
    std::vector<BYTE> bytes(kMagic, kMagic + sizeof kMagic);
    Put32(&bytes, kVersion);
    PutKey(&bytes, root);
    return bytes;
}

NTSTATUS HiveFromBytes(const std::vector<BYTE>& bytes, HiveKey* root)
{
    Reader reader{bytes};
    DWORD version = 0;
    if (bytes.size() < sizeof kMagic || memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        return STATUS_NOT_REGISTRY_FILE;
    }
    reader.at = sizeof kMagic;
    if (!reader.Get32(&version) || version != kVersion) {
        return STATUS_NOT_REGISTRY_FILE;
    }
    // Bytes left after the root key count as corruption, as do any failed read and any key failing
    // KeyCanStand.
    return reader.GetKey(root, 0) && reader.at == bytes.size() ? STATUS_SUCCESS : STATUS_REGISTRY_CORRUPT;
}

NTSTATUS HiveFileRead(const std::string& path, HiveKey* root)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        // A missing file maps to not found; other stat errors are I/O failures.
        return errno == ENOENT ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_REGISTRY_IO_FAILED;
    }
    if (S_ISDIR(info.st_mode)) {
        return STATUS_ACCESS_DENIED;
    }
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return STATUS_ACCESS_DENIED;
    }
    // The size comes from stat; a file that shrinks before fread gives a short read and
    // STATUS_REGISTRY_IO_FAILED.
    std::vector<BYTE> bytes(static_cast<size_t>(info.st_size));
    bool read = fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    fclose(file);
    return read ? HiveFromBytes(bytes, root) : STATUS_REGISTRY_IO_FAILED;
}

NTSTATUS HiveFileWrite(const std::string& path, const HiveKey& root)
{
    std::vector<BYTE> bytes = HiveBytes(root);
    // Writing beside the target and renaming over it leaves `path` with its old contents when any
    // write fails.
    std::string temporary = path + ".saving";
    FILE* file = fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        return errno == EISDIR || errno == EACCES ? STATUS_ACCESS_DENIED : STATUS_REGISTRY_IO_FAILED;
    }
    bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose is checked too, since buffered data is only flushed there.
    written = fclose(file) == 0 && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        // The partial temporary file is removed; `path` is not touched.
        remove(temporary.c_str());
        return STATUS_REGISTRY_IO_FAILED;
    }
    return STATUS_SUCCESS;
}

}  // namespace winsim
