// The file walk that replaces the old domain in the security of every entry (sidReplaceInPath) over a generated tree
// of 100,000 files beside the same walk over 10,000 files, both on drive C: of a simulated machine, and beside a
// plain directory walk of the same trees with their security read: find printing every entry's type, size and path,
// then one read of the trees' descriptors from the machine's security store (the table file_security of
// machine.db, a range of its primary key). Each round runs the four passes in alternating order; the walk swaps the
// old and the new domain every round, so that every pass rewrites every entry, and each pass is checked afterwards
// by counting the rows that carry either domain. Printed: entries per second of each pass, the time of the walk over
// 100,000 files over the one over 10,000 (near-linear: at most 12) and the time of the walk over find's for each
// size, as medians of the rounds with their spread.
//   usage: morrowset-file-walk-bench [rounds, default 5]
#include "common/privilege.h"
#include "core/machine_store.h"
#include "machine/machine_setup.h"
#include "sidchng/sid.h"
#include "sidchng/sidchng.h"
#include "sidchng/sidctx.h"
#include "bench_rounds.h"

#include <sddl.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

// Each tree: C:\<name>\GroupNNNN\FolderNN\FileNN.txt, ten folders of twenty files in every group.
constexpr DWORD kFilesPerFolder = 20;
constexpr DWORD kFoldersPerGroup = 10;

struct Tree {
    const char* name;     // below C:\ .
    DWORD files;
    DWORD entries;        // files, folders and the top folder
    std::string linux_path;
    std::string key_low;  // the range of the tree's rows in file_security: the top, then [low, high)
    std::string key_high;
};

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Makes the entry on Linux and gives it its descriptor through SetFileSecurityW.
bool MakeEntry(const std::string& linux_path, const std::string& windows_path, bool folder,
               PSECURITY_DESCRIPTOR descriptor)
{
    if (folder) {
        if (mkdir(linux_path.c_str(), 0755) != 0) {
            return false;
        }
    } else {
        int fd = open(linux_path.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
        if (fd < 0 || close(fd) != 0) {
            return false;
        }
    }
    std::u16string wide(windows_path.begin(), windows_path.end());
    return SetFileSecurityW(wide.c_str(), OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                              DACL_SECURITY_INFORMATION,
                            descriptor) != FALSE;
}

// Generates the tree in one store transaction.
bool Generate(const std::string& drive, Tree* tree, PSECURITY_DESCRIPTOR folder, PSECURITY_DESCRIPTOR file)
{
    tree->linux_path = drive + "/" + tree->name;
    std::string top = std::string("C:\\") + tree->name;
    std::string upper = top;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    tree->key_low = upper + "\\";
    tree->key_high = upper + "]";
    winsim::StoreTransaction transaction;
    if (!transaction.Begin() || !MakeEntry(tree->linux_path, top, true, folder)) {
        return false;
    }
    tree->entries = 1;
    DWORD groups = tree->files / (kFilesPerFolder * kFoldersPerGroup);
    for (DWORD group = 0; group < groups; ++group) {
        char name[64];
        snprintf(name, sizeof name, "\\Group%04lu", static_cast<unsigned long>(group));
        std::string group_path = top + name;
        std::string group_linux = tree->linux_path + "/" + (name + 1);
        if (!MakeEntry(group_linux, group_path, true, folder)) {
            return false;
        }
        for (DWORD inner = 0; inner < kFoldersPerGroup; ++inner) {
            snprintf(name, sizeof name, "Folder%02lu", static_cast<unsigned long>(inner));
            std::string folder_path = group_path + "\\" + name;
            std::string folder_linux = group_linux + "/" + name;
            if (!MakeEntry(folder_linux, folder_path, true, folder)) {
                return false;
            }
            for (DWORD item = 0; item < kFilesPerFolder; ++item) {
                snprintf(name, sizeof name, "File%02lu.txt", static_cast<unsigned long>(item));
                if (!MakeEntry(folder_linux + "/" + name, folder_path + "\\" + name, false, file)) {
                    return false;
                }
            }
            tree->entries += 1 + kFilesPerFolder;
        }
        tree->entries += 1;
    }
    return transaction.Commit();
}

// Steps through a statement over the tree's rows; false on a failure.
sqlite3_stmt* TreeRows(sqlite3* db, const char* columns, const Tree& tree)
{
    std::string sql = std::string("SELECT ") + columns +
                      " FROM file_security WHERE path = ?1 OR (path >= ?2 AND path < ?3)";
    sqlite3_stmt* statement = nullptr;
    std::string top = tree.key_low.substr(0, tree.key_low.size() - 1);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        return nullptr;
    }
    sqlite3_bind_text(statement, 1, top.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, tree.key_low.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 3, tree.key_high.c_str(), -1, SQLITE_TRANSIENT);
    return statement;
}

// Every entry of the tree has its own row, and each carries the domain `now` and none of `before` (found by the
// identifier authority and sub-authorities that the domain and its accounts share).
bool Replaced(sqlite3* db, const Tree& tree, const BYTE* now, const BYTE* before)
{
    sqlite3_stmt* statement =
        TreeRows(db, "count(*), sum(instr(descriptor, ?4) > 0), sum(instr(descriptor, ?5) > 0)", tree);
    if (statement == nullptr) {
        return false;
    }
    sqlite3_bind_blob(statement, 4, now + 2, 22, SQLITE_STATIC);
    sqlite3_bind_blob(statement, 5, before + 2, 22, SQLITE_STATIC);
    bool replaced = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int64(statement, 0) == tree.entries &&
                    sqlite3_column_int64(statement, 1) == tree.entries && sqlite3_column_int64(statement, 2) == 0;
    sqlite3_finalize(statement);
    return replaced;
}

// The walk over the tree from `from` to `to`; its time in seconds.
double TimedWalk(const Tree& tree, const BYTE* from, const BYTE* to)
{
    std::string top = std::string("C:\\") + tree.name;
    std::u16string wide(top.begin(), top.end());
    auto start = std::chrono::steady_clock::now();
    DWORD error = sidReplaceInPath(wide.c_str(), SIDCHNG_SECURITY | SIDCHNG_RECURSIVE, const_cast<BYTE*>(from),
                                   24, const_cast<BYTE*>(to), 24);
    double seconds = SecondsSince(start);
    if (error != ERROR_SUCCESS) {
        fprintf(stderr, "morrowset-file-walk-bench: the walk over %s failed with %lu\n", tree.name,
                static_cast<unsigned long>(error));
        exit(1);
    }
    return seconds;
}

// find over the tree's folder with its output thrown away, then the tree's rows of the store read; the time in
// seconds.
double TimedFind(sqlite3* db, const Tree& tree)
{
    auto start = std::chrono::steady_clock::now();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("find"), const_cast<char*>(tree.linux_path.c_str()),
                    const_cast<char*>("-printf"), const_cast<char*>("%y %s %p\\n"), nullptr};
    pid_t child = 0;
    int status = 0;
    bool found = posix_spawnp(&child, "find", &actions, nullptr, argv, environ) == 0 &&
                 waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    sqlite3_stmt* statement = TreeRows(db, "path, descriptor", tree);
    size_t rows = 0;
    size_t bytes = 0;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
        const void* descriptor = sqlite3_column_blob(statement, 1);
        bytes += descriptor != nullptr ? static_cast<size_t>(sqlite3_column_bytes(statement, 1)) : 0;
        ++rows;
    }
    sqlite3_finalize(statement);
    double seconds = SecondsSince(start);
    if (!found || rows != tree.entries || bytes == 0) {
        fprintf(stderr, "morrowset-file-walk-bench: find or the security read of %s failed\n", tree.name);
        exit(1);
    }
    return seconds;
}

// Every entry is owned by the old domain's user 1001, who also has full control, as the administrators and SYSTEM
// have; `inheritance` is the flags of a folder's entries ("OICI") or a file's ("").
PSECURITY_DESCRIPTOR OwnedDescriptor(const char* inheritance)
{
    const std::string owner = std::string(kBenchOldDomain) + "-1001";
    const std::string allowed = std::string("(A;") + inheritance + ";FA;;;";
    const std::string sddl = "O:" + owner + "G:SYD:PAI" + allowed + "BA)" + allowed + "SY)" + allowed + owner + ")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    return ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)
               ? descriptor
               : nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = BenchRounds(argc, argv, "morrowset-file-walk-bench");
    if (rounds == 0) {
        return 2;
    }
    std::string folder = BenchFolder("morrowset-file-walk-bench");
    if (folder.empty()) {
        return 1;
    }
    std::string machine = folder + "/machine";
    std::string error;
    Tree trees[2] = {{"Small", 10000, 0, "", "", ""}, {"Large", 100000, 0, "", "", ""}};
    PSECURITY_DESCRIPTOR folder_descriptor = OwnedDescriptor("OICI");
    PSECURITY_DESCRIPTOR file_descriptor = OwnedDescriptor("");
    const std::vector<BYTE> old_domain = BenchSidBytes(kBenchOldDomain);
    const std::vector<BYTE> new_domain = BenchSidBytes(kBenchNewDomain);
    bool ready = winsim::MachineCreate(machine, winsim::MachineOptions(), &error) && folder_descriptor != nullptr &&
                 file_descriptor != nullptr && old_domain.size() == SID_MACHINE_SIZE &&
                 new_domain.size() == SID_MACHINE_SIZE;
    // As the tool starts: descriptors read whole and any owner written.
    ready = ready && qlsrvEnableScanPrivileges() == ERROR_SUCCESS;
    for (Tree& tree : trees) {
        ready = ready && Generate(machine + "/drives/C", &tree, folder_descriptor, file_descriptor);
    }
    LocalFree(folder_descriptor);
    LocalFree(file_descriptor);
    sqlite3* db = nullptr;
    if (!ready || sqlite3_open_v2((machine + "/machine.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        !Replaced(db, trees[0], old_domain.data(), new_domain.data()) ||
        !Replaced(db, trees[1], old_domain.data(), new_domain.data())) {
        fprintf(stderr, "morrowset-file-walk-bench: cannot set up: %s\n", error.c_str());
        return 1;
    }
    std::vector<double> walk_rate[2], find_rate[2], walk_over_find[2], large_over_small;
    for (int round = 0; round < rounds; ++round) {
        const BYTE* from = round % 2 == 0 ? old_domain.data() : new_domain.data();
        const BYTE* to = round % 2 == 0 ? new_domain.data() : old_domain.data();
        double walk[2];
        double find[2];
        for (int turn = 0; turn < 4; ++turn) {
            int step = round % 2 == 0 ? turn : 3 - turn;  // walks first, then finds; reversed every other round
            int which = step % 2;
            if (step < 2) {
                walk[which] = TimedWalk(trees[which], from, to);
                if (!Replaced(db, trees[which], to, from)) {
                    fprintf(stderr, "morrowset-file-walk-bench: the walk over %s left the old domain\n",
                            trees[which].name);
                    return 1;
                }
            } else {
                find[which] = TimedFind(db, trees[which]);
            }
        }
        for (int which = 0; which < 2; ++which) {
            walk_rate[which].push_back(trees[which].entries / walk[which]);
            find_rate[which].push_back(trees[which].entries / find[which]);
            walk_over_find[which].push_back(walk[which] / find[which]);
        }
        large_over_small.push_back(walk[1] / walk[0]);
    }
    printf("File walk (sidReplaceInPath, every entry rewritten) beside find with the security read, %d interleaved "
           "rounds: median (lowest to highest)\n",
           rounds);
    char what[96];
    for (int which = 0; which < 2; ++which) {
        snprintf(what, sizeof what, "walk, %lu files (%lu entries)", static_cast<unsigned long>(trees[which].files),
                 static_cast<unsigned long>(trees[which].entries));
        BenchPrintRate(what, walk_rate[which], "entries/s");
        snprintf(what, sizeof what, "find and security read, %lu files", static_cast<unsigned long>(trees[which].files));
        BenchPrintRate(what, find_rate[which], "entries/s");
    }
    BenchPrintRatio("time of the walk over 100000 files / over 10000 files", large_over_small, 12);
    BenchPrintRatio("time of the walk / of find and security read, 10000 files", walk_over_find[0]);
    BenchPrintRatio("time of the walk / of find and security read, 100000 files", walk_over_find[1]);
    sqlite3_close(db);
    std::filesystem::remove_all(folder);
    return 0;
}
