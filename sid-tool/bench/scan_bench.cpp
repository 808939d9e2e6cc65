// A scan-and-replace pass over a generated registry tree of 100,000 keys and 300,000 values beside the same pass
// over 10,000 keys and 30,000 values: entries (keys and values) per second of each, and the time of the large pass
// over the small one (near-linear: at most 12). Each round runs both passes, in alternating order; the medians of the
// rounds are printed with their spread.
//   usage: morrowset-scan-bench [rounds, default 5]
#include "common/privilege.h"
#include "regtk/regtk.h"
#include "regtk/regtk_open.h"
#include "sidchng/sid.h"
#include "store/machine_setup.h"
#include "store/registry_store.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr DWORD kSmallKeys = 10000;
constexpr DWORD kLargeKeys = 100000;
constexpr DWORD kKeysPerGroup = 100;  // each top-level group key and its 99 subkeys
// How the replacement opens each subkey: its descriptor and its values.
constexpr ACCESS_MASK kReplaceAccess =
    ACCESS_SYSTEM_SECURITY | WRITE_OWNER | WRITE_DAC | READ_CONTROL | KEY_SET_VALUE | KEY_QUERY_VALUE;

struct Spread {
    double median;
    double low;
    double high;
};

Spread SpreadOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.front(), samples.back()};
}

// The SID S-1-5-21-1000-2000-3000-1001 as bytes, found embedded in every key's "Blob".
const BYTE kAccountSid[] = {1, 5, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0, 0xe8, 3, 0, 0, 0xd0, 7, 0, 0, 0xb8, 0xb, 0, 0,
                            0xe9, 3, 0, 0};

// `keys` keys below HKLM\SOFTWARE\<name>: groups of one key and its 99 subkeys, each key with a REG_SZ, a REG_BINARY
// and a REG_DWORD value, the first two holding the old domain's SID.
bool Generate(const std::string& name, DWORD keys)
{
    winsim::StoreTransaction transaction;
    if (!transaction.Begin(&winsim::kRegistrySchema)) {
        return false;
    }
    const winsim::WideString text = winsim::WideFromUtf8("S-1-5-21-1000-2000-3000-1001");
    BYTE blob[8 + sizeof kAccountSid + 4];
    memset(blob, 0x11, sizeof blob);
    memcpy(blob + 8, kAccountSid, sizeof kAccountSid);
    for (DWORD made = 0; made < keys; ++made) {
        char path[96];
        if (made % kKeysPerGroup == 0) {
            snprintf(path, sizeof path, "HKLM\\SOFTWARE\\%s\\Group%05lu", name.c_str(),
                     static_cast<unsigned long>(made / kKeysPerGroup));
        } else {
            snprintf(path, sizeof path, "HKLM\\SOFTWARE\\%s\\Group%05lu\\Item%02lu", name.c_str(),
                     static_cast<unsigned long>(made / kKeysPerGroup),
                     static_cast<unsigned long>(made % kKeysPerGroup));
        }
        winsim::RegKeyId key = 0;
        if (winsim::RegStoreCreateKey(transaction.db, winsim::WideFromUtf8(path), &key, nullptr) != ERROR_SUCCESS ||
            winsim::RegStoreSetString(transaction.db, key, winsim::WideFromUtf8("Sid"), REG_SZ, text) !=
                ERROR_SUCCESS ||
            winsim::RegStoreSetValue(transaction.db, key, winsim::WideFromUtf8("Blob"), REG_BINARY, blob,
                                     sizeof blob) != ERROR_SUCCESS ||
            winsim::RegStoreSetDword(transaction.db, key, winsim::WideFromUtf8("Count"), made) != ERROR_SUCCESS) {
            return false;
        }
    }
    return transaction.Commit();
}

// One pass's shared state: a buffer for descriptors and values, and what it met.
struct Pass {
    qlsrvBuffer buffer;
    DWORD keys;
    DWORD values;
    DWORD failures;
};

// Reads, for every subkey, what the replacement reads: the subkey opened as it opens it, its whole descriptor, and
// every value with its name and data.
int ReadAsReplacement(HANDLE key, PCUNICODE_STRING path, const KEY_NODE_INFORMATION* node, PVOID,
                      regScanSubscope*, PVOID scanObject, DWORD, DWORD)
{
    Pass* pass = static_cast<Pass*>(scanObject);
    UNICODE_STRING name = {static_cast<USHORT>(node->NameLength), static_cast<USHORT>(node->NameLength),
                           const_cast<WCHAR*>(node->Name)};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, key, nullptr);
    HANDLE subkey = nullptr;
    ++pass->keys;
    if (!NT_SUCCESS(_regOpenKey(&subkey, kReplaceAccess, &attributes, REGTK_TAKE_OWNERSHIP))) {
        ++pass->failures;
        return REGSCAN_DESCEND;
    }
    pass->failures += sidQueryKeySD(subkey, path, &pass->buffer) != ERROR_SUCCESS;
    for (ULONG index = 0;; ++index) {
        ULONG needed = 0;
        NTSTATUS status = ZwEnumerateValueKey(subkey, index, KeyValueFullInformation, pass->buffer.ptr,
                                              pass->buffer.size, &needed);
        if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL) {
            qlsrvBufferResize(&pass->buffer, needed);
            --index;
            continue;
        }
        if (!NT_SUCCESS(status)) {
            pass->failures += status != STATUS_NO_MORE_ENTRIES;
            break;
        }
        ++pass->values;
    }
    ZwClose(subkey);
    return REGSCAN_DESCEND;
}

// One pass over the tree; its time in seconds, and its counts.
double TimedPass(HANDLE root, Pass* pass)
{
    pass->keys = pass->values = pass->failures = 0;
    auto start = std::chrono::steady_clock::now();
    DWORD error = regScan(root, ReadAsReplacement, nullptr, pass, REGTK_TAKE_OWNERSHIP);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (error != ERROR_SUCCESS || pass->failures != 0) {
        fprintf(stderr, "morrowset-scan-bench: the pass failed (%lu, %lu failures)\n",
                static_cast<unsigned long>(error), static_cast<unsigned long>(pass->failures));
        exit(1);
    }
    return seconds;
}

HANDLE OpenRoot(const std::string& name)
{
    std::u16string path = u"SOFTWARE\\" + winsim::WideFromUtf8(name);
    HANDLE key = nullptr;
    return regOpenKey(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ, 0, &key, nullptr) ? key : nullptr;
}

void Print(const char* what, const Spread& spread, const char* unit)
{
    printf("  %-40s %12.0f %s  (%.0f to %.0f)\n", what, spread.median, unit, spread.low, spread.high);
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    if (rounds <= 0) {
        fprintf(stderr, "usage: morrowset-scan-bench [rounds]\n");
        return 2;
    }
    char folder[] = "/tmp/morrowset-scan-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    std::string error;
    if (!winsim::MachineCreate(std::string(folder) + "/machine", winsim::MachineOptions(), &error) ||
        !Generate("Small", kSmallKeys) || !Generate("Large", kLargeKeys) ||
        qlsrvEnablePrivilege(SE_SECURITY_NAME) != ERROR_SUCCESS) {
        fprintf(stderr, "morrowset-scan-bench: cannot set up: %s\n", error.c_str());
        return 1;
    }
    HANDLE small = OpenRoot("Small");
    HANDLE large = OpenRoot("Large");
    Pass pass;
    if (small == nullptr || large == nullptr || !qlsrvBufferInit(&pass.buffer, 512)) {
        fprintf(stderr, "morrowset-scan-bench: cannot open the trees\n");
        return 1;
    }
    HANDLE roots[2] = {small, large};
    std::vector<double> small_rate, large_rate, ratio;
    for (int round = 0; round < rounds; ++round) {
        double seconds[2];
        double entries[2];
        for (int turn = 0; turn < 2; ++turn) {
            int which = round % 2 == 0 ? turn : 1 - turn;
            seconds[which] = TimedPass(roots[which], &pass);
            entries[which] = pass.keys + pass.values;
        }
        small_rate.push_back(entries[0] / seconds[0]);
        large_rate.push_back(entries[1] / seconds[1]);
        ratio.push_back(seconds[1] / seconds[0]);
    }
    printf("Scan-and-replace pass (reads of the replacement), %d interleaved rounds: median (lowest to highest)\n",
           rounds);
    Print("10,000 keys, 30,000 values", SpreadOf(small_rate), "entries/s");
    Print("100,000 keys, 300,000 values", SpreadOf(large_rate), "entries/s");
    Spread spread = SpreadOf(ratio);
    printf("time for 100,000 keys / for 10,000 keys: %.2f (%.2f to %.2f), goal at most 12: %s\n", spread.median,
           spread.low, spread.high, spread.median <= 12 ? "met" : "MISSED");
    qlsrvBufferFree(&pass.buffer);
    ZwClose(small);
    ZwClose(large);
    std::filesystem::remove_all(folder);
    return 0;
}
