#include "machine_reboot.h"

#include "../ntdll/path_mapping.h"
#include "machine_store.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winsim {
namespace {

struct PendingOperation {
    std::string source;
    std::string target;  // empty: delete the source
    bool has_target;
    DWORD flags;
};

bool ReadPending(sqlite3* db, std::vector<PendingOperation>* operations)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT source, target, flags FROM pending_operations ORDER BY id", -1, &statement,
                           nullptr) != SQLITE_OK) {
        return StoreFailed(db, "read pending operations");
    }
    while (sqlite3_step(statement) == SQLITE_ROW) {
        PendingOperation operation;
        operation.source = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        operation.has_target = sqlite3_column_type(statement, 1) != SQLITE_NULL;
        operation.target = operation.has_target ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)) : "";
        operation.flags = static_cast<DWORD>(sqlite3_column_int64(statement, 2));
        operations->push_back(operation);
    }
    sqlite3_finalize(statement);
    return true;
}

// Carries out one operation; an empty text when done, else why it was skipped.
std::string Apply(const PendingOperation& operation)
{
    MappedPath source;
    if (!MapPath(operation.source, &source) || !source.exists) {
        return operation.source + ": not found";
    }
    // A delete, or a rename to an empty name, removes the source.
    if (!operation.has_target || operation.target.empty()) {
        struct stat info;
        bool folder = stat(source.linux_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        int removed = folder ? rmdir(source.linux_path.c_str()) : unlink(source.linux_path.c_str());
        return removed == 0 ? std::string() : operation.source + ": cannot be deleted";
    }
    MappedPath target;
    if (!MapPath(operation.target, &target)) {
        return operation.target + ": invalid name";
    }
    if (target.exists && (operation.flags & MOVEFILE_REPLACE_EXISTING) == 0) {
        return operation.target + ": exists";
    }
    return rename(source.linux_path.c_str(), target.linux_path.c_str()) == 0
               ? std::string()
               : operation.source + ": cannot be renamed to " + operation.target;
}

}  // namespace

bool MachineReboot(std::vector<std::string>* skipped, std::string* error)
{
    std::vector<PendingOperation> operations;
    {
        StoreTransaction transaction;
        if (!transaction.Begin() || !ReadPending(transaction.db, &operations) ||
            !StoreExec(transaction.db, "DELETE FROM pending_operations") ||
            !StoreRecordEffect(transaction.db, "reboot", std::to_string(operations.size()) + " pending operations") ||
            !transaction.Commit()) {
            *error = "the machine store cannot be used (error " + std::to_string(GetLastError()) + ")";
            return false;
        }
    }
    for (const PendingOperation& operation : operations) {
        std::string problem = Apply(operation);
        if (!problem.empty()) {
            skipped->push_back(problem);
        }
    }
    // Runtime state that tables of other parts keep: named objects and virtual timers die with the running system.
    StoreTransaction transaction;
    const char* runtime_tables[] = {"object_holders", "named_objects", "virtual_timers"};
    if (!transaction.Begin()) {
        *error = "the machine store cannot be used (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    for (const char* table : runtime_tables) {
        sqlite3_stmt* statement = nullptr;
        bool exists = sqlite3_prepare_v2(transaction.db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1",
                                         -1, &statement, nullptr) == SQLITE_OK &&
                      (sqlite3_bind_text(statement, 1, table, -1, SQLITE_STATIC), sqlite3_step(statement) == SQLITE_ROW);
        sqlite3_finalize(statement);
        if (exists && !StoreExec(transaction.db, (std::string("DELETE FROM ") + table).c_str())) {
            *error = std::string("cannot clear ") + table;
            return false;
        }
    }
    return transaction.Commit() || (*error = "the machine store cannot be used", false);
}

}  // namespace winsim
