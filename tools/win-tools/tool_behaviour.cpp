/*
 * Keeps tool rules in a tool_behaviours table of the machine store and records every run as an
 * effect. ToolBehaviourAdd inserts one rule. In one transaction, ToolRun picks the oldest rule for
 * the tool whose match text occurs in the arguments, uses up one of its times, and records "<tool>
 * <arguments>" as a tool-run effect. ToolRuns and RecordedEffects read effects of one kind back in
 * id order.
 */
#include "tool_behaviour.h"

#include "core/machine_store.h"
#include "core/recorded_effects.h"

namespace wintools {
namespace {

// COLLATE NOCASE makes the tool comparison in ToolRun ignore case, so "CERTUTIL.EXE" finds a rule
// added for "certutil.exe".
const char* const kToolSteps[] = {
    "CREATE TABLE tool_behaviours ("
    "  id INTEGER PRIMARY KEY,"
    "  tool TEXT NOT NULL COLLATE NOCASE,"
    "  match TEXT NOT NULL,"
    "  output TEXT NOT NULL,"
    "  exit_code INTEGER NOT NULL,"
    "  remaining INTEGER);",  // NULL: every time
};

const winsim::SchemaPart kToolSchema = {"tool_behaviours", kToolSteps, 1};

constexpr const char* kRunEffect = "tool-run";

}  // namespace

bool ToolBehaviourAdd(const std::string& tool, const std::string& match, const std::string& output,
                      unsigned exit_code, unsigned times)
{
    winsim::StoreTransaction transaction;
    std::string code = std::to_string(exit_code);
    std::string remaining = std::to_string(times);
    return transaction.Begin(&kToolSchema) &&
           winsim::StoreExec(transaction.db,
                             "INSERT INTO tool_behaviours (tool, match, output, exit_code, remaining) "
                             "VALUES (?1, ?2, ?3, ?4, ?5)",
                             {tool.c_str(), match.c_str(), output.c_str(), code.c_str(),
                              times == 0 ? nullptr : remaining.c_str()}) &&
           transaction.Commit();
}

bool ToolRun(const std::string& tool, const std::string& arguments, ToolBehaviour* behaviour)
{
    winsim::StoreTransaction transaction;
    if (!transaction.Begin(&kToolSchema)) {
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(transaction.db,
                           "SELECT id, output, exit_code, remaining FROM tool_behaviours "
                           "WHERE tool = ?1 AND instr(?2, match) > 0 ORDER BY id LIMIT 1",
                           -1, &statement, nullptr) != SQLITE_OK) {
        return winsim::StoreFailed(transaction.db, "read tool behaviours");
    }
    sqlite3_bind_text(statement, 1, tool.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, arguments.c_str(), -1, SQLITE_STATIC);
    std::string id;
    bool limited = false;
    long long remaining = 0;
    *behaviour = ToolBehaviour();
    if (sqlite3_step(statement) == SQLITE_ROW) {
        id = std::to_string(sqlite3_column_int64(statement, 0));
        behaviour->output = reinterpret_cast<const char*>(sqlite3_column_text(statement, 1));
        behaviour->exit_code = static_cast<unsigned>(sqlite3_column_int64(statement, 2));
        // The type is checked because reading a NULL column as an integer gives 0, which would
        // look like a limit.
        limited = sqlite3_column_type(statement, 3) != SQLITE_NULL;
        remaining = sqlite3_column_int64(statement, 3);
    }
    sqlite3_finalize(statement);
    // With no row or no limit, nothing changes. Otherwise a remaining count of 2 drops to 1, and
    // on the run after that the row is deleted, so times 2 applies exactly twice.
    bool used = id.empty() || !limited ||
                winsim::StoreExec(transaction.db,
                                  remaining <= 1 ? "DELETE FROM tool_behaviours WHERE id = ?1"
                                                 : "UPDATE tool_behaviours SET remaining = remaining - 1 WHERE id = ?1",
                                  {id.c_str()});
    // The run is recorded whether or not a rule matched, in the same transaction as the count
    // update.
    return used && winsim::StoreRecordEffect(transaction.db, kRunEffect, tool + " " + arguments) &&
           transaction.Commit();
}

bool ToolRuns(std::vector<std::string>* runs)
{
    return RecordedEffects(kRunEffect, runs);
}

bool RecordedEffects(const std::string& kind, std::vector<std::string>* details)
{
    winsim::StoreTransaction transaction;
    if (!transaction.Begin(nullptr, false)) {
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(transaction.db, "SELECT detail FROM effects WHERE kind = ?1 ORDER BY id", -1, &statement,
                           nullptr) != SQLITE_OK) {
        return winsim::StoreFailed(transaction.db, "read effects");
    }
    sqlite3_bind_text(statement, 1, kind.c_str(), -1, SQLITE_STATIC);
    // The vector is cleared before filling, so it holds only this kind's details, in id order.
    details->clear();
    while (sqlite3_step(statement) == SQLITE_ROW) {
        details->push_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    }
    sqlite3_finalize(statement);
    return true;
}

}  // namespace wintools
