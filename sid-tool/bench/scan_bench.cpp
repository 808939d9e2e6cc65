// A scan-and-replace pass over a generated registry tree of 100,000 keys and 300,000 values beside the same pass
// over 10,000 keys and 30,000 values: entries (keys and values) per second of each, and the time of the large pass
// over the small one (near-linear: at most 12). A pass is the replacement of a selected path's whole subtree (key
// names, values, descriptors), from the old domain to the new one in even rounds and back in odd ones, so that every
// pass does the same work. Each round runs both passes, in alternating order; the medians of the rounds are printed
// with their spread. After the first round no entry of either tree may hold the old domain's SID any more.
// Then the same for trees where every key is renamed: groups of 200 keys side by side named after account SIDs, each
// with 4 subkeys. Each round renames them to the new domain, whose names sort after the old ones, and back, whose names
// sort before: the callback's visits per key, the 100,000/10,000 time ratio of each order (at most 12) and the time
// of one order over the other for each size (within 1.5 either way).
//   usage: morrowset-scan-bench [rounds, default 5]
#include "common/privilege.h"
#include "machine/machine_setup.h"
#include "regtk/regtk.h"
#include "sidchng/reg.h"
#include "sidchng/sid.h"
#include "bench_rounds.h"
#include "bench_tree.h"

#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr DWORD kSmallKeys = 10000;
constexpr DWORD kLargeKeys = 100000;
// A selected path's replacement: key names, values and descriptors, in the whole subtree.
constexpr DWORD kReplaceFlags = SIDCHNG_NAMES | SIDCHNG_VALUES | SIDCHNG_SECURITY | SIDCHNG_RECURSIVE;
// How a selected path's own key is opened.
constexpr ACCESS_MASK kSelectedPathAccess = 0x010E001F;

struct Tree {
    const char* name;
    DWORD keys;
    BenchSidCounts expected;
    HANDLE root;
};

// The callback's visits in the current pass.
unsigned long long visits = 0;

int CountingCallback(HANDLE key, PCUNICODE_STRING path, const KEY_NODE_INFORMATION* node, PVOID context,
                     regScanSubscope* subscope, PVOID scanObject, DWORD depth, DWORD flags)
{
    ++visits;
    return regReplaceSIDCallback(key, path, node, context, subscope, scanObject, depth, flags);
}

// One pass over a tree from one domain to the other; its time in seconds. Ends the program when anything failed.
double TimedPass(const Tree& tree, PSID from, PSID to)
{
    auto start = std::chrono::steady_clock::now();
    sidCtx ctx;
    DWORD error = sidCtxInit(&ctx, from, to, SID_MACHINE_SIZE, kReplaceFlags, nullptr);
    DWORD recorded = ERROR_SUCCESS;
    if (error == ERROR_SUCCESS) {
        visits = 0;
        error = regScan(tree.root, CountingCallback, nullptr, &ctx, REGTK_TAKE_OWNERSHIP);
        recorded = ctx.error;
        sidCtxFree(&ctx);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (error != ERROR_SUCCESS || recorded != ERROR_SUCCESS) {
        fprintf(stderr, "morrowset-scan-bench: the pass over %s failed (%lu, recorded %lu)\n", tree.name,
                static_cast<unsigned long>(error), static_cast<unsigned long>(recorded));
        exit(1);
    }
    return seconds;
}

// After the first round: the old domain gone from every entry, the new one where the old one was.
bool Replaced(const Tree& tree)
{
    const BenchSidCounts& expected = tree.expected;
    BenchSidCounts old_left;
    BenchSidCounts new_found;
    if (!BenchTreeCount(tree.name, kBenchOldDomain, &old_left) ||
        !BenchTreeCount(tree.name, kBenchNewDomain, &new_found)) {
        fprintf(stderr, "morrowset-scan-bench: cannot count the SIDs in %s\n", tree.name);
        return false;
    }
    bool replaced = old_left.names + old_left.values + old_left.descriptors == 0 &&
                    new_found.names == expected.names && new_found.values == expected.values &&
                    new_found.descriptors == expected.descriptors;
    if (!replaced) {
        fprintf(stderr,
                "morrowset-scan-bench: after the first pass %s holds the old SID in %lu names, %lu values and %lu "
                "descriptors, the new one in %lu names, %lu values and %lu descriptors (expected %lu, %lu, %lu)\n",
                tree.name, static_cast<unsigned long>(old_left.names), static_cast<unsigned long>(old_left.values),
                static_cast<unsigned long>(old_left.descriptors), static_cast<unsigned long>(new_found.names),
                static_cast<unsigned long>(new_found.values), static_cast<unsigned long>(new_found.descriptors),
                static_cast<unsigned long>(expected.names), static_cast<unsigned long>(expected.values),
                static_cast<unsigned long>(expected.descriptors));
    }
    return replaced;
}

// Before the first round: the generated tree holds the old domain where it should, and the counts can see it.
bool Generated(const Tree& tree)
{
    const BenchSidCounts& expected = tree.expected;
    BenchSidCounts found;
    return BenchTreeCount(tree.name, kBenchOldDomain, &found) && found.names == expected.names &&
           found.values == expected.values && found.descriptors == expected.descriptors;
}

// The rounds over the trees of renamed keys: in each, both trees renamed to the new domain (new names after the
// old ones) and back (before), the sizes in alternating order. False when a pass or the first check failed.
bool RenamedRounds(Tree* trees, std::vector<BYTE>* domains, int rounds)
{
    enum { kAfter, kBefore };
    const char* orders[2] = {"new names after the old ones", "new names before the old ones"};
    std::vector<double> size_ratio[2], order_ratio[2], rate[2][2];
    unsigned long long counted[2][2] = {{0, 0}, {0, 0}};
    for (int round = 0; round < rounds; ++round) {
        double seconds[2][2];
        for (int order : {kAfter, kBefore}) {
            PSID from = domains[order == kAfter ? 0 : 1].data();
            PSID to = domains[order == kAfter ? 1 : 0].data();
            for (int turn = 0; turn < 2; ++turn) {
                int which = round % 2 == 0 ? turn : 1 - turn;
                seconds[order][which] = TimedPass(trees[which], from, to);
                counted[order][which] = visits;
            }
            if (round == 0 && order == kAfter && !(Replaced(trees[0]) && Replaced(trees[1]))) {
                return false;
            }
        }
        for (int order : {kAfter, kBefore}) {
            size_ratio[order].push_back(seconds[order][1] / seconds[order][0]);
            for (int which = 0; which < 2; ++which) {
                rate[order][which].push_back(static_cast<double>(trees[which].keys) / seconds[order][which]);
            }
        }
        for (int which = 0; which < 2; ++which) {
            order_ratio[which].push_back(seconds[kBefore][which] / seconds[kAfter][which]);
        }
    }
    printf("Renaming pass (every key renamed, 4 subkeys each), %d interleaved rounds: median (lowest to highest)\n",
           rounds);
    for (int order : {kAfter, kBefore}) {
        printf("%s: callback visits per key %.2f (10,000 keys), %.2f (100,000 keys)\n", orders[order],
               static_cast<double>(counted[order][0]) / trees[0].keys,
               static_cast<double>(counted[order][1]) / trees[1].keys);
        BenchPrintRate("10,000 keys", rate[order][0], "keys/s");
        BenchPrintRate("100,000 keys", rate[order][1], "keys/s");
        BenchPrintRatio("time for 100,000 keys / for 10,000 keys", size_ratio[order], 12);
    }
    const char* sizes[2] = {"time with names before / after, 10,000 keys", "time with names before / after, "
                                                                            "100,000 keys"};
    for (int which = 0; which < 2; ++which) {
        BenchSpread spread = BenchSpreadOf(order_ratio[which]);
        BenchPrintRatio(sizes[which], order_ratio[which]);
        printf("  goal within 1.5 either way: %s\n",
               spread.median <= 1.5 && spread.median >= 1 / 1.5 ? "met" : "MISSED");
    }
    return true;
}

HANDLE OpenRoot(const char* name)
{
    std::u16string path = u"SOFTWARE\\";
    path.append(name, name + strlen(name));
    HANDLE key = nullptr;
    return regOpenKey(HKEY_LOCAL_MACHINE, path.c_str(), kSelectedPathAccess, REGTK_TAKE_OWNERSHIP, &key, nullptr)
               ? key
               : nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = BenchRounds(argc, argv, "morrowset-scan-bench");
    if (rounds == 0) {
        return 2;
    }
    std::string folder = BenchFolder("morrowset-scan-bench");
    if (folder.empty()) {
        return 1;
    }
    Tree trees[2] = {{"Small", kSmallKeys, BenchTreeExpected(kSmallKeys), nullptr},
                     {"Large", kLargeKeys, BenchTreeExpected(kLargeKeys), nullptr}};
    Tree renamed[2] = {{"RenamedSmall", kSmallKeys, BenchRenamedTreeExpected(kSmallKeys), nullptr},
                       {"RenamedLarge", kLargeKeys, BenchRenamedTreeExpected(kLargeKeys), nullptr}};
    std::vector<BYTE> domains[2] = {BenchSidBytes(kBenchOldDomain), BenchSidBytes(kBenchNewDomain)};
    std::string error;
    bool ready = winsim::MachineCreate(folder + "/machine", winsim::MachineOptions(), &error) &&
                 domains[0].size() == SID_MACHINE_SIZE && domains[1].size() == SID_MACHINE_SIZE &&
                 qlsrvEnableScanPrivileges() == ERROR_SUCCESS;
    for (Tree& tree : trees) {
        ready = ready && BenchTreeGenerate(tree.name, tree.keys) && Generated(tree) &&
                (tree.root = OpenRoot(tree.name)) != nullptr;
    }
    for (Tree& tree : renamed) {
        ready = ready && BenchRenamedTreeGenerate(tree.name, tree.keys) && Generated(tree) &&
                (tree.root = OpenRoot(tree.name)) != nullptr;
    }
    if (!ready) {
        fprintf(stderr, "morrowset-scan-bench: cannot set up the trees %s\n", error.c_str());
        std::filesystem::remove_all(folder);
        return 1;
    }
    std::vector<double> small_rate, large_rate, ratio;
    for (int round = 0; round < rounds; ++round) {
        PSID from = domains[round % 2].data();
        PSID to = domains[1 - round % 2].data();
        double seconds[2];
        for (int turn = 0; turn < 2; ++turn) {
            int which = round % 2 == 0 ? turn : 1 - turn;
            seconds[which] = TimedPass(trees[which], from, to);
        }
        if (round == 0 && !(Replaced(trees[0]) && Replaced(trees[1]))) {
            std::filesystem::remove_all(folder);
            return 1;
        }
        small_rate.push_back(static_cast<double>(BenchTreeEntries(trees[0].keys)) / seconds[0]);
        large_rate.push_back(static_cast<double>(BenchTreeEntries(trees[1].keys)) / seconds[1]);
        ratio.push_back(seconds[1] / seconds[0]);
    }
    printf("Scan-and-replace pass (key names, values, descriptors), %d interleaved rounds: median (lowest to "
           "highest)\n",
           rounds);
    BenchPrintRate("10,000 keys, 30,000 values", small_rate, "entries/s");
    BenchPrintRate("100,000 keys, 300,000 values", large_rate, "entries/s");
    BenchPrintRatio("time for 100,000 keys / for 10,000 keys", ratio, 12);
    if (!RenamedRounds(renamed, domains, rounds)) {
        std::filesystem::remove_all(folder);
        return 1;
    }
    for (Tree* set : {trees, renamed}) {
        for (int which = 0; which < 2; ++which) {
            ZwClose(set[which].root);
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
