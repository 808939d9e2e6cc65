// A scan-and-replace pass over a generated registry tree of 100,000 keys and 300,000 values beside the same pass
// over 10,000 keys and 30,000 values: entries (keys and values) per second of each, and the time of the large pass
// over the small one (near-linear: at most 12). A pass is the replacement of a selected path's whole subtree (key
// names, values, descriptors), from the old domain to the new one in even rounds and back in odd ones, so that every
// pass does the same work. Each round runs both passes, in alternating order; the medians of the rounds are printed
// with their spread. After the first round no entry of either tree may hold the old domain's SID any more.
//   usage: morrowset-scan-bench [rounds, default 5]
#include "bench_rounds.h"
#include "common/privilege.h"
#include "bench_tree.h"
#include "regtk/regtk.h"
#include "sidchng/reg.h"
#include "sidchng/sid.h"
#include "store/machine_setup.h"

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
    HANDLE root;
};

// One pass over a tree from one domain to the other; its time in seconds. Ends the program when anything failed.
double TimedPass(const Tree& tree, PSID from, PSID to)
{
    auto start = std::chrono::steady_clock::now();
    sidCtx ctx;
    DWORD error = sidCtxInit(&ctx, from, to, SID_MACHINE_SIZE, kReplaceFlags, nullptr);
    DWORD recorded = ERROR_SUCCESS;
    if (error == ERROR_SUCCESS) {
        error = regScan(tree.root, regReplaceSIDCallback, nullptr, &ctx, REGTK_TAKE_OWNERSHIP);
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
    BenchSidCounts expected = BenchTreeExpected(tree.keys);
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
    BenchSidCounts expected = BenchTreeExpected(tree.keys);
    BenchSidCounts found;
    return BenchTreeCount(tree.name, kBenchOldDomain, &found) && found.names == expected.names &&
           found.values == expected.values && found.descriptors == expected.descriptors;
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
    Tree trees[2] = {{"Small", kSmallKeys, nullptr}, {"Large", kLargeKeys, nullptr}};
    std::vector<BYTE> domains[2] = {BenchSidBytes(kBenchOldDomain), BenchSidBytes(kBenchNewDomain)};
    std::string error;
    bool ready = winsim::MachineCreate(folder + "/machine", winsim::MachineOptions(), &error) &&
                 domains[0].size() == SID_MACHINE_SIZE && domains[1].size() == SID_MACHINE_SIZE &&
                 qlsrvEnableScanPrivileges() == ERROR_SUCCESS;
    for (Tree& tree : trees) {
        ready = ready && BenchTreeGenerate(tree.name, tree.keys) && Generated(tree) &&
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
    for (Tree& tree : trees) {
        ZwClose(tree.root);
    }
    std::filesystem::remove_all(folder);
    return 0;
}
