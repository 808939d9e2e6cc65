// Renames and deletes pending until the next restart (MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT records them in
// table pending_operations): a restart carries them out in the order they were recorded.
#include "file_security.h"

#include "core/error_text.h"
#include "core/machine_module.h"
#include "core/machine_store.h"
#include "core/recorded_effects.h"
#include "core/sql_statement.h"
#include "ntdll/path_mapping.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace winsim {
namespace {

const char* const kPendingSteps[] = {
    // 1: (machines made before the pending operations had a part of their own already have the table)
    "CREATE TABLE IF NOT EXISTS pending_operations ("
    "  id INTEGER PRIMARY KEY,"
    "  source TEXT NOT NULL,"                    // Windows paths as given, made absolute
    "  target TEXT,"                             // NULL: delete the source
    "  flags INTEGER NOT NULL DEFAULT 0);",
};

const SchemaPart kPendingSchema = {"pending_operations", kPendingSteps,
                                   static_cast<int>(sizeof kPendingSteps / sizeof kPendingSteps[0])};

const char* const kPendingTables[] = {"pending_operations", nullptr};

struct PendingOperation {
    std::string source;
    std::string target;  // empty: delete the source
    bool has_target;
    DWORD flags;
};

bool ReadPending(sqlite3* db, std::vector<PendingOperation>* operations)
{
    SqlStatement pending(db, "SELECT source, target IS NOT NULL, coalesce(target, ''), flags FROM pending_operations "
                             "ORDER BY id");
    while (pending.Next()) {
        operations->push_back(PendingOperation{pending.Text(0), pending.Text(2), pending.Int(1) != 0,
                                               static_cast<DWORD>(pending.Int(3))});
    }
    return !pending.Failed();
}

// Carries out one operation, with the security rows of what it moves or deletes; an empty text when done, else
// why it was skipped.
std::string Apply(const PendingOperation& operation)
{
    MappedPath source;
    if (!MapPath(operation.source, &source) || !source.exists) {
        return operation.source + ": not found";
    }
    struct stat info;
    bool folder = stat(source.linux_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    ObjectSecurity source_security;
    bool secured = FileSecurityRead(source, folder, &source_security);
    // A delete, or a rename to an empty name, removes the source.
    if (!operation.has_target || operation.target.empty()) {
        int removed = folder ? rmdir(source.linux_path.c_str()) : unlink(source.linux_path.c_str());
        if (removed != 0) {
            return operation.source + ": cannot be deleted";
        }
        return !secured || FileSecurityDrop(source_security) ? std::string()
                                                             : operation.source + ": its security stays recorded";
    }
    MappedPath target;
    if (!MapPath(operation.target, &target)) {
        return operation.target + ": invalid name";
    }
    if (target.exists && (operation.flags & MOVEFILE_REPLACE_EXISTING) == 0) {
        return operation.target + ": exists";
    }
    ObjectSecurity target_security;
    secured = secured && FileSecurityRead(target, folder, &target_security);
    if (rename(source.linux_path.c_str(), target.linux_path.c_str()) != 0) {
        return operation.source + ": cannot be renamed to " + operation.target;
    }
    return !secured || FileSecurityMove(source_security, target_security)
               ? std::string()
               : operation.source + ": its security did not move to " + operation.target;
}

// Takes the operations out of the store and carries them out; one that cannot be done is skipped, as Windows skips
// it at boot.
bool CarryOutPending(std::vector<std::string>* skipped, std::string* error)
{
    std::vector<PendingOperation> operations;
    StoreTransaction transaction;
    if (!transaction.Begin() || !ReadPending(transaction.db, &operations) ||
        !StoreExec(transaction.db, "DELETE FROM pending_operations") ||
        !StoreRecordEffect(transaction.db, "reboot", std::to_string(operations.size()) + " pending operations") ||
        !transaction.Commit()) {
        *error = "the machine store cannot be used: " + ErrorText(GetLastError());
        return false;
    }
    for (const PendingOperation& operation : operations) {
        std::string problem = Apply(operation);
        if (!problem.empty()) {
            skipped->push_back(problem);
        }
    }
    return true;
}

// "<source> -> <target>" (with "(replace existing)" when it may replace the target) or "<source> -> (delete)".
bool DumpPending(sqlite3* db, FILE* out)
{
    SqlStatement pending(db, "SELECT source, coalesce(target, '(delete)'), flags FROM pending_operations ORDER BY id");
    while (pending.Next()) {
        bool replace = (pending.Int(2) & MOVEFILE_REPLACE_EXISTING) != 0;
        fprintf(out, "%s -> %s%s\n", pending.Text(0).c_str(), pending.Text(1).c_str(),
                replace ? " (replace existing)" : "");
    }
    return !pending.Failed();
}

}  // namespace

extern const MachineModule kPendingOperationModule = {.name = "pending file operations",
                                                      .schema = &kPendingSchema,
                                                      .tables = kPendingTables,
                                                      .reboot = CarryOutPending,
                                                      .dump = DumpPending};

}  // namespace winsim
