// The per-call cost of a failure-injection check on a machine without rules, side by side with the check as it was
// before (it asked the store whether it had changed: PRAGMA data_version on the process's connection, under a lock,
// for every call) and with no check at all. Prints nanoseconds per call and the ratios.
//   usage: winsim-failure-bench [calls, default 1000000]
#include "core/failure_injection.h"
#include "core/machine_paths.h"
#include "machine/machine_setup.h"

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

namespace {

template <typename Call>
double NanosecondsPerCall(long calls, Call call)
{
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) {
        call();
    }
    std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / static_cast<double>(calls);
}

// The earlier check: the machine's database path from the environment, then the store's data version.
struct EarlierCheck {
    std::recursive_mutex lock;
    sqlite3* db = nullptr;
    sqlite3_stmt* data_version = nullptr;
    std::string path;
    long long seen = -1;

    bool Run()
    {
        std::lock_guard<std::recursive_mutex> guard(lock);
        std::string current;
        if (!winsim::MachineDatabasePath(&current) || current != path) {
            return false;
        }
        long long version = -1;
        if (sqlite3_step(data_version) == SQLITE_ROW) {
            version = sqlite3_column_int64(data_version, 0);
        }
        sqlite3_reset(data_version);
        bool changed = version != seen;
        seen = version;
        return changed;
    }
};

void Ignore(bool) {}
void (*volatile no_check)(bool) = Ignore;

}  // namespace

int main(int argc, char** argv)
{
    long calls = argc > 1 ? atol(argv[1]) : 1000000;
    if (calls <= 0) {
        fprintf(stderr, "usage: winsim-failure-bench [calls]\n");
        return 2;
    }
    char folder[] = "/tmp/winsim-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    std::string root = std::string(folder) + "/machine";
    std::string error;
    if (!winsim::MachineCreate(root, winsim::MachineOptions(), &error)) {
        fprintf(stderr, "winsim-failure-bench: %s\n", error.c_str());
        return 1;
    }
    EarlierCheck earlier;
    winsim::MachineDatabasePath(&earlier.path);
    if (sqlite3_open_v2(earlier.path.c_str(), &earlier.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(earlier.db, "PRAGMA data_version", -1, &earlier.data_version, nullptr) != SQLITE_OK) {
        fprintf(stderr, "winsim-failure-bench: cannot open %s\n", earlier.path.c_str());
        return 1;
    }
    std::string argument = "C:\\Windows\\System32\\drivers\\etc\\hosts";
    double now = NanosecondsPerCall(calls, [&] { no_check(winsim::FailureInjected("GetFileAttributesW", argument)); });
    double before = NanosecondsPerCall(calls, [&] { no_check(earlier.Run()); });
    double without = NanosecondsPerCall(calls, [&] { no_check(false); });
    printf("no-rule check, %ld calls each, ns per call:\n", calls);
    printf("  before (store data version):   %10.1f\n", before);
    printf("  now (mapped rule count):        %10.1f\n", now);
    printf("  no check (an empty call):       %10.1f\n", without);
    printf("before / now: %.1f times; now - no check: %.1f ns\n", before / now, now - without);
    sqlite3_finalize(earlier.data_version);
    sqlite3_close(earlier.db);
    std::filesystem::remove_all(folder);
    return 0;
}
