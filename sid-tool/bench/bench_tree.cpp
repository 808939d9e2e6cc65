/*
 * Builds the benchmark's registry trees by writing key and value rows straight into the registry
 * store in one transaction, and counts what in a tree still carries a domain's SID by walking
 * those rows. Generate serves both layouts: KeyPath or RenamedKeyPath turns a running key number
 * into a path, and every key gets the descriptor and three values made once in KeyData. The
 * Expected functions give the counts that generation yields, to set beside BenchTreeCount's.
 */
#include "bench_tree.h"
#include "bench_rounds.h"

#include "ntdll/registry_store.h"

#include <sddl.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr DWORD kKeysPerGroup = 100;  // a group key and its 99 subkeys
constexpr DWORD kGroupsPerNamedKey = 10;
constexpr DWORD kValuesPerKey = 3;
constexpr DWORD kKeysPerRenamed = 5;  // a key named after an account SID and its 4 subkeys
// Counted in renamed keys, not keys: 200 of them with 4 subkeys each make 1,000 keys per group.
constexpr unsigned long kRenamedPerGroup = 200;
// Renamed key r is named after account kFirstRenamedRid + r, so r = 3 gives <old domain>-100003.
constexpr unsigned long kFirstRenamedRid = 100000;

std::string Account(unsigned long rid)
{
    return std::string(kBenchOldDomain) + "-" + std::to_string(rid);
}

std::vector<BYTE> DescriptorBytes(const std::string& sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::vector<BYTE> bytes;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(winsim::WideFromUtf8(sddl).c_str(), SDDL_REVISION_1,
                                                             &descriptor, nullptr)) {
        bytes.assign(static_cast<BYTE*>(descriptor),
                     static_cast<BYTE*>(descriptor) + GetSecurityDescriptorLength(descriptor));
        LocalFree(descriptor);
    }
    return bytes;
}

// The data every generated key holds, made once.
struct KeyData {
    winsim::WideString sid;
    winsim::WideString accounts;  // REG_MULTI_SZ with its final empty element
    std::vector<BYTE> blob;
    std::vector<BYTE> descriptor;
};

bool MakeKeyData(KeyData* data)
{
    const std::string owner = Account(1001);
    data->sid = winsim::WideFromUtf8(owner);
    data->accounts = winsim::WideFromUtf8(Account(500));
    data->accounts += u'\0';
    data->accounts += winsim::WideFromUtf8("Users");
    data->accounts += u'\0';
    data->accounts += winsim::WideFromUtf8(owner);
    data->accounts += u'\0';
    std::vector<BYTE> sid = BenchSidBytes(owner);
    // The SID sits between 8 bytes of 0x11 and 4 of 0x22, so it lies inside the data rather than
    // at either end.
    data->blob.assign(8, 0x11);
    data->blob.insert(data->blob.end(), sid.begin(), sid.end());
    data->blob.insert(data->blob.end(), 4, 0x22);
    data->descriptor = DescriptorBytes("O:" + owner + "G:SYD:(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KA;;;" + owner + ")");
    // Both conversions must succeed; an empty SID would leave the blob without it and an empty
    // descriptor would have nothing to store.
    return !sid.empty() && !data->descriptor.empty();
}

// The path of key `made` below the tree, in groups.
std::string KeyPath(const char* name, DWORD made)
{
    unsigned long group = made / kKeysPerGroup;
    unsigned long item = made % kKeysPerGroup;
    char path[128];
    // made = 0 gives Group00000; made = 99 is item 99 of group 0, a tenth group, so
    // Group00000\<old domain>-1000; made = 199 is Group00001\Item99.
    if (item == 0) {
        snprintf(path, sizeof path, "HKLM\\SOFTWARE\\%s\\Group%05lu", name, group);
    } else if (item == kKeysPerGroup - 1 && group % kGroupsPerNamedKey == 0) {
        snprintf(path, sizeof path, "HKLM\\SOFTWARE\\%s\\Group%05lu\\%s", name, group, Account(1000 + group).c_str());
    } else {
        snprintf(path, sizeof path, "HKLM\\SOFTWARE\\%s\\Group%05lu\\Item%02lu", name, group, item);
    }
    return path;
}

// The path of key `made` below a tree of renamed keys: in groups of 200 side by side.
std::string RenamedKeyPath(const char* name, DWORD made)
{
    // made = 1003: renamed key 200, item 3, so Group00001\<old domain>-100200\Sub3; item 0 is the
    // renamed key itself.
    unsigned long renamed = made / kKeysPerRenamed;
    unsigned long item = made % kKeysPerRenamed;
    char group[32];
    snprintf(group, sizeof group, "Group%05lu", renamed / kRenamedPerGroup);
    std::string path = std::string("HKLM\\SOFTWARE\\") + name + "\\" + group + "\\" + Account(kFirstRenamedRid + renamed);
    return item == 0 ? path : path + "\\Sub" + std::to_string(item);
}

// Makes the keys of a tree, each with the old domain's SID in its descriptor and values.
bool Generate(const char* name, DWORD keys, std::string (*keyPath)(const char*, DWORD))
{
    KeyData data;
    winsim::StoreTransaction transaction;
    if (!MakeKeyData(&data) || !transaction.Begin(&winsim::kRegistrySchema)) {
        return false;
    }
    // Any failing step returns false at once, without reaching Commit.
    for (DWORD made = 0; made < keys; ++made) {
        winsim::RegKeyId key = 0;
        if (winsim::RegStoreCreateKey(transaction.db, winsim::WideFromUtf8(keyPath(name, made)), &key, nullptr) !=
                ERROR_SUCCESS ||
            winsim::KeyRowSetSecurity(transaction.db, key, data.descriptor) != STATUS_SUCCESS ||
            winsim::RegStoreSetString(transaction.db, key, winsim::WideFromUtf8("Sid"), REG_SZ, data.sid) !=
                ERROR_SUCCESS ||
            winsim::RegStoreSetString(transaction.db, key, winsim::WideFromUtf8("Accounts"), REG_MULTI_SZ,
                                      data.accounts) != ERROR_SUCCESS ||
            winsim::RegStoreSetValue(transaction.db, key, winsim::WideFromUtf8("Blob"), REG_BINARY, data.blob.data(),
                                     data.blob.size()) != ERROR_SUCCESS) {
            return false;
        }
    }
    return transaction.Commit();
}

bool Holds(const BYTE* data, size_t size, const std::vector<BYTE>& pattern)
{
    // An empty pattern matches any non-empty data, since std::search then returns data.
    return std::search(data, data + size, pattern.begin(), pattern.end()) != data + size;
}

// What marks a domain's SID: its string form as stored (UTF-8 names, UTF-16 data) and its sub-authorities.
struct DomainMarks {
    std::string name;
    std::vector<BYTE> text;
    std::vector<BYTE> binary;
};

void CountBelow(sqlite3* db, winsim::RegKeyId id, const DomainMarks& marks, BenchSidCounts* counts, bool* failed)
{
    std::vector<winsim::KeyRow> children;
    if (winsim::KeyRowChildren(db, id, &children) != STATUS_SUCCESS) {
        *failed = true;
        return;
    }
    for (const winsim::KeyRow& child : children) {
        std::string name = winsim::Utf8FromWide(child.name.data(), child.name.size());
        // Only the key's own name is tested, so a renamed key counts but its Sub subkeys, whose
        // paths hold the SID, do not.
        counts->names += name.find(marks.name) != std::string::npos;
        counts->descriptors += Holds(child.security.data(), child.security.size(), marks.binary);
        std::vector<winsim::ValueRow> values;
        if (winsim::ValueRowList(db, child.id, &values) != STATUS_SUCCESS) {
            *failed = true;
            return;
        }
        for (const winsim::ValueRow& value : values) {
            // A value counts once even when both its text and binary forms match.
            counts->values += Holds(value.data.data(), value.data.size(), marks.text) ||
                              Holds(value.data.data(), value.data.size(), marks.binary);
        }
        // Depth first; a failure anywhere below sets *failed, which BenchTreeCount reads after the
        // walk.
        CountBelow(db, child.id, marks, counts, failed);
    }
}

}  // namespace

bool BenchTreeGenerate(const char* name, DWORD keys)
{
    return Generate(name, keys, KeyPath);
}

bool BenchRenamedTreeGenerate(const char* name, DWORD keys)
{
    return Generate(name, keys, RenamedKeyPath);
}

BenchSidCounts BenchTreeExpected(DWORD keys)
{
    // In the order names, values, descriptors: 5,000 keys give 5 named keys, one per tenth group,
    // 15,000 values and 5,000 descriptors.
    return {keys / (kKeysPerGroup * kGroupsPerNamedKey), keys * kValuesPerKey, keys};
}

BenchSidCounts BenchRenamedTreeExpected(DWORD keys)
{
    // Every fifth key is renamed: 1,000 keys give 200 names.
    return {keys / kKeysPerRenamed, keys * kValuesPerKey, keys};
}

DWORD BenchTreeEntries(DWORD keys)
{
    // Each key is an entry of its own beside its three values.
    return keys * (1 + kValuesPerKey);
}

bool BenchTreeCount(const char* name, const char* domain, BenchSidCounts* counts)
{
    DomainMarks marks;
    marks.name = domain;
    winsim::WideString text = winsim::WideFromUtf8(domain);
    // UTF-16 bytes without a terminator, so it matches inside longer strings such as the domain's
    // account SIDs.
    marks.text.assign(reinterpret_cast<const BYTE*>(text.data()),
                      reinterpret_cast<const BYTE*>(text.data() + text.size()));
    std::vector<BYTE> sid = BenchSidBytes(domain);
    // A binary SID starts with 8 bytes (revision, sub-authority count, identifier authority); for
    // S-1-5-21-x-y-z that is 24 bytes, leaving 16 of sub-authorities, which its account SIDs also
    // begin with.
    if (sid.size() <= 8) {
        return false;
    }
    marks.binary.assign(sid.begin() + 8, sid.end());
    *counts = BenchSidCounts{0, 0, 0};
    winsim::StoreTransaction transaction;
    winsim::RegKeyId root = 0;
    bool failed = !transaction.Begin(&winsim::kRegistrySchema, false) ||
                  winsim::RegStoreOpenKey(transaction.db, winsim::WideFromUtf8(std::string("HKLM\\SOFTWARE\\") + name),
                                          &root) != ERROR_SUCCESS;
    if (!failed) {
        CountBelow(transaction.db, root, marks, counts, &failed);
    }
    // Commit still closes the read; its failure fails the count.
    return !failed && transaction.Commit();
}
