// Enumerating a key of 10,000 subkeys with ZwEnumerateKey: the time of one call at the last index over that at the
// first, and a full pass by index over the same pass through a plain SQLite table of the names. Each round measures
// both sides back to back, in alternating order; the medians of the rounds are printed with their spread.
//   usage: winsim-registry-bench [rounds, default 15]
#include <windows.h>

#include <native_registry.h>
#include "machine/machine_setup.h"
#include "ntdll/registry_store.h"

#include <ntstatus.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr ULONG kSubkeys = 10000;
// Each index is called this many times and the total divided, so one call's time is an average
// over 2000 calls.
constexpr int kCallsPerIndex = 2000;

struct Spread {
    double median;
    double low;
    double high;
};

// Sorts its own copy. For an even count the upper middle value is taken: with 4 samples, index 2,
// the third smallest. main rejects rounds of 0 or less, so a vector is never empty here.
Spread SpreadOf(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.front(), samples.back()};
}

template <typename Work>
double Nanoseconds(Work work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// The names, in an order unlike Windows' (so that the listing is sorted for real), in mixed case.
std::vector<std::string> Names()
{
    std::vector<std::string> names;
    for (ULONG i = 0; i < kSubkeys; ++i) {
        char name[32];
        // Prefix and case alternate with the index. The number is (i × 7919) mod 10000: index 1
        // gives "item_07919", index 2 gives "Item-05838". Because 7919 shares no factor with
        // 10000, each number from 0 to 9999 comes out once, so the names are distinct.
        snprintf(name, sizeof name, i % 2 == 0 ? "Item-%05lu" : "item_%05lu",
                 static_cast<unsigned long>((i * 7919) % kSubkeys));
        names.push_back(name);
    }
    return names;
}

bool MakeKeys(const std::vector<std::string>& names)
{
    // All 10,000 keys are created in one transaction. The first failure returns before Commit.
    winsim::StoreTransaction transaction;
    if (!transaction.Begin(&winsim::kRegistrySchema)) {
        return false;
    }
    for (const std::string& name : names) {
        winsim::RegKeyId key = 0;
        if (winsim::RegStoreCreateKey(transaction.db, winsim::WideFromUtf8("HKLM\\SOFTWARE\\Bench\\" + name), &key,
                                      nullptr) != ERROR_SUCCESS) {
            return false;
        }
    }
    return transaction.Commit();
}

bool MakeTable(sqlite3* db, const std::vector<std::string>& names)
{
    sqlite3_stmt* insert = nullptr;
    // Inserts run inside one BEGIN … COMMIT, with one prepared statement reset after each row.
    bool made = sqlite3_exec(db, "CREATE TABLE names (name TEXT PRIMARY KEY); BEGIN;", nullptr, nullptr, nullptr) ==
                    SQLITE_OK &&
                sqlite3_prepare_v2(db, "INSERT INTO names (name) VALUES (?1)", -1, &insert, nullptr) == SQLITE_OK;
    for (size_t i = 0; made && i < names.size(); ++i) {
        made = sqlite3_bind_text(insert, 1, names[i].c_str(), -1, SQLITE_STATIC) == SQLITE_OK &&
               sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    // Runs whether or not the inserts succeeded; sqlite3_finalize accepts a null statement.
    sqlite3_finalize(insert);
    return made && sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// One 1024-byte buffer serves both the registry side and the SQLite side, so both copy their names
// into the same memory.
BYTE buffer[1024];
// Storing results in a volatile keeps the compiler from dropping reads whose values are otherwise
// unused.
volatile ULONG sink;

// One call of ZwEnumerateKey, its name taken as a caller would.
void EnumerateOne(HANDLE key, ULONG index)
{
    ULONG length = 0;
    // Any status other than success ends the program, a name too long for the buffer included, so
    // a timing never covers a failed call.
    if (ZwEnumerateKey(key, index, KeyBasicInformation, buffer, sizeof buffer, &length) != STATUS_SUCCESS) {
        fprintf(stderr, "winsim-registry-bench: ZwEnumerateKey failed at %lu\n", static_cast<unsigned long>(index));
        exit(1);
    }
    sink = reinterpret_cast<KEY_BASIC_INFORMATION*>(buffer)->NameLength;
}

double PerCall(HANDLE key, ULONG index)
{
    return Nanoseconds([&] {
               for (int i = 0; i < kCallsPerIndex; ++i) {
                   EnumerateOne(key, index);
               }
           }) /
           kCallsPerIndex;
}

double KeyPass(HANDLE key)
{
    return Nanoseconds([&] {
        // Indexes run from 0 to kSubkeys − 1 in order, one call each.
        for (ULONG index = 0; index < kSubkeys; ++index) {
            EnumerateOne(key, index);
        }
    });
}

// The same pass through the table: every name, in its order, copied out as UTF-16.
double TablePass(sqlite3_stmt* select)
{
    return Nanoseconds([&] {
        ULONG rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            int bytes = sqlite3_column_bytes16(select, 0);
            // The copy is capped at the buffer's 1024 bytes.
            memcpy(buffer, sqlite3_column_text16(select, 0), static_cast<size_t>(std::min(bytes, 1024)));
            ++rows;
        }
        // The reset lets the next pass run the query again from its first row.
        sqlite3_reset(select);
        sink = rows;
    });
}

// A registry change elsewhere, so that the next pass reads the key's listing again.
void ChangeRegistry(HANDLE other, ULONG round)
{
    // UNICODE_STRING lengths count bytes: "Round" has 5 UTF-16 characters, so 10.
    UNICODE_STRING name = {10, 10, const_cast<WCHAR*>(u"Round")};
    ZwSetValueKey(other, &name, 0, REG_DWORD, &round, sizeof round);
}

HANDLE Open(const WCHAR* path)
{
    // Both lengths are the character count × 2, in bytes, without a terminator.
    UNICODE_STRING name = {static_cast<USHORT>(std::char_traits<WCHAR>::length(path) * 2),
                           static_cast<USHORT>(std::char_traits<WCHAR>::length(path) * 2), const_cast<WCHAR*>(path)};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    // ZwCreateKey opens the key or creates it, so "Elsewhere" need not exist beforehand. Failure
    // returns null.
    return ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr) == STATUS_SUCCESS ? key : nullptr;
}

void Print(const char* what, const Spread& spread, const char* unit)
{
    printf("  %-44s %10.2f %s  (%.2f to %.2f)\n", what, spread.median, unit, spread.low, spread.high);
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 15;
    if (rounds <= 0) {
        fprintf(stderr, "usage: winsim-registry-bench [rounds]\n");
        return 2;
    }
    char folder[] = "/tmp/winsim-registry-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    std::string error;
    std::vector<std::string> names = Names();
    sqlite3* plain = nullptr;
    sqlite3_stmt* select = nullptr;
    if (!winsim::MachineCreate(std::string(folder) + "/machine", winsim::MachineOptions(), &error) ||
        !MakeKeys(names) || sqlite3_open((std::string(folder) + "/plain.db").c_str(), &plain) != SQLITE_OK ||
        !MakeTable(plain, names) ||
        sqlite3_prepare_v2(plain, "SELECT name FROM names ORDER BY name", -1, &select, nullptr) != SQLITE_OK) {
        fprintf(stderr, "winsim-registry-bench: cannot set up: %s\n", error.c_str());
        return 1;
    }
    HANDLE key = Open(u"\\Registry\\Machine\\SOFTWARE\\Bench");
    HANDLE other = Open(u"\\Registry\\Machine\\SOFTWARE\\Elsewhere");
    if (key == nullptr || other == nullptr) {
        fprintf(stderr, "winsim-registry-bench: cannot open the keys\n");
        return 1;
    }
    KeyPass(key);  // the listing is read once before the rounds
    // The table is also passed once before the rounds, so both sides start warm.
    TablePass(select);

    std::vector<double> first, last, index_ratio, key_pass, table_pass, pass_ratio, changed_pass, changed_ratio;
    for (int round = 0; round < rounds; ++round) {
        // On even rounds, index 0 is timed before the last index and the table before the key
        // pass; on odd rounds, the order is reversed. Round 0 times index 0, then the last index,
        // then the table, then the keys; round 1 times the last index, then index 0, then the
        // keys, then the table.
        bool flip = round % 2 == 1;
        double at_first = flip ? 0 : PerCall(key, 0);
        double at_last = PerCall(key, kSubkeys - 1);
        at_first = flip ? PerCall(key, 0) : at_first;
        double table = flip ? 0 : TablePass(select);
        double keys = KeyPass(key);
        table = flip ? TablePass(select) : table;
        // A value is written to another key right before this pass. after_change is kept apart
        // from keys and is compared with the same round's table pass.
        ChangeRegistry(other, static_cast<ULONG>(round));
        double after_change = KeyPass(key);
        first.push_back(at_first);
        last.push_back(at_last);
        index_ratio.push_back(at_last / at_first);
        // Pass times are converted from nanoseconds to milliseconds. The ratios use the raw
        // nanoseconds.
        key_pass.push_back(keys / 1e6);
        table_pass.push_back(table / 1e6);
        pass_ratio.push_back(keys / table);
        changed_pass.push_back(after_change / 1e6);
        changed_ratio.push_back(after_change / table);
    }

    printf("ZwEnumerateKey over a key of %lu subkeys, %d interleaved rounds: median (lowest to highest)\n",
           static_cast<unsigned long>(kSubkeys), rounds);
    Print("one call at index 0", SpreadOf(first), "ns");
    Print("one call at the last index", SpreadOf(last), "ns");
    Print("full pass by index", SpreadOf(key_pass), "ms");
    Print("the same pass over a plain SQLite table", SpreadOf(table_pass), "ms");
    Print("full pass right after a registry change", SpreadOf(changed_pass), "ms");
    Spread index = SpreadOf(index_ratio);
    Spread pass = SpreadOf(pass_ratio);
    Spread changed = SpreadOf(changed_ratio);
    // A goal is judged on the median ratio only. The low and high values are printed but not
    // tested.
    printf("last index / first index: %.2f (%.2f to %.2f), goal at most 2: %s\n", index.median, index.low, index.high,
           index.median <= 2 ? "met" : "MISSED");
    printf("full pass / SQLite pass:  %.2f (%.2f to %.2f), goal at most 5: %s\n", pass.median, pass.low, pass.high,
           pass.median <= 5 ? "met" : "MISSED");
    printf("after a change / SQLite pass: %.2f (%.2f to %.2f)\n", changed.median, changed.low, changed.high);
    // Both key handles, the statement and the database are closed before the temporary folder is
    // removed.
    ZwClose(key);
    ZwClose(other);
    sqlite3_finalize(select);
    sqlite3_close(plain);
    std::filesystem::remove_all(folder);
    return 0;
}
