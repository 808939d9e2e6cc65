/*
 * Keeps a log of machine effects in the store's effects table. The module record ties that table,
 * its schema part and its dump to one name. StoreRecordEffect adds a row for the calling process
 * inside the caller's transaction, and StoreRecordEffectAlone wraps the same insert in a
 * StoreTransaction of its own.
 */
#include "recorded_effects.h"

#include "machine_module.h"
#include "machine_store.h"
#include "sql_statement.h"

namespace winsim {
namespace {

// The schema steps, one statement each; kEffectSchema counts them from the array's size.
const char* const kEffectSteps[] = {
    // 1: (machines made before the effects had a part of their own already have the table)
    "CREATE TABLE IF NOT EXISTS effects ("
    "  id INTEGER PRIMARY KEY,"
    "  time TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')),"  // UTC
    "  pid INTEGER NOT NULL,"
    "  kind TEXT NOT NULL,"
    "  detail TEXT NOT NULL);",
};

const SchemaPart kEffectSchema = {"effects", kEffectSteps,
                                  static_cast<int>(sizeof kEffectSteps / sizeof kEffectSteps[0])};

// A null pointer ends the list of tables.
const char* const kEffectTables[] = {"effects", nullptr};

// One line per effect: "<time> pid <pid> <kind>: <detail>".
bool DumpEffects(sqlite3* db, FILE* out)
{
    SqlStatement effects(db, "SELECT time, pid, kind, detail FROM effects ORDER BY id");
    while (effects.Next()) {
        fprintf(out, "%s pid %lld %s: %s\n", effects.Text(0).c_str(), effects.Int(1), effects.Text(2).c_str(),
                effects.Text(3).c_str());
    }
    // False when a step failed; lines printed before the failure stay in out.
    return !effects.Failed();
}

}  // namespace

extern const MachineModule kEffectModule = {
    .name = "recorded effects", .schema = &kEffectSchema, .tables = kEffectTables, .dump = DumpEffects};

bool StoreRecordEffect(sqlite3* db, const char* kind, const std::string& detail)
{
    // The process id is bound as text; SQLite's INTEGER affinity stores a text such as "1234" as
    // the number 1234.
    std::string pid = std::to_string(GetCurrentProcessId());
    return StoreExec(db, "INSERT INTO effects (pid, kind, detail) VALUES (?1, ?2, ?3)",
                     {pid.c_str(), kind, detail.c_str()});
}

bool StoreRecordEffectAlone(const char* kind, const std::string& detail)
{
    StoreTransaction transaction;
    return transaction.Begin() && StoreRecordEffect(transaction.db, kind, detail) && transaction.Commit();
}

}  // namespace winsim
