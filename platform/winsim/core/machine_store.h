// The machine store: <root>/machine.db, shared by every process of the simulated machine.
//
// The schema comes in parts, each with its own version kept in the table schema_parts: the base part (the machine
// settings) and the part of every module listed in machine/machine_modules.cpp are created with the machine and
// brought up to date by the first transaction of each process; a part passed to StoreTransaction::Begin is made
// sure of too. Steps are only ever appended to a part, never changed.
//
// Every state change runs inside a StoreTransaction (BEGIN IMMEDIATE ... COMMIT); the database is in WAL mode with a
// busy timeout, so concurrent processes wait for each other instead of failing, and syncs to disk at checkpoints.
#pragma once

#include <windows.h>

#include <sqlite3.h>

#include <string>

namespace winsim {

struct SchemaPart {
    const char* name;
    const char* const* steps;  // SQL scripts; step i brings the part from version i to i + 1
    int step_count;
    // Null, or one entry per step: code run after the step's SQL (null: none) for what SQL alone cannot bring up,
    // such as rows computed from other rows or from the drives. It runs inside the transaction that brings the part
    // up, on `db` alone (it begins no StoreTransaction of its own); false with the last error set rolls it back.
    bool (*const* step_code)(sqlite3* db) = nullptr;
};

extern const SchemaPart kBaseSchema;

// One transaction on this process's connection; one thread at a time (others wait). A thread that begins a
// transaction inside its own open one gets a savepoint, which commits or rolls back on its own.
struct StoreTransaction {
    sqlite3* db = nullptr;
    bool active = false;

    // Opens the store of $WINSIM_ROOT if needed, makes sure `part` exists, and begins. False with the last error set
    // (ERROR_PATH_NOT_FOUND without a machine, ERROR_GEN_FAILURE when the database fails).
    // A read-only transaction may pass write = false: it then does not wait for writers.
    bool Begin(const SchemaPart* part = nullptr, bool write = true);
    // Commits; false with the last error set (the transaction is rolled back then).
    bool Commit();
    ~StoreTransaction();

private:
    bool End(bool commit);
};

// Calls `notify` once the outermost transaction this thread has open commits (at once when none is open); a
// rollback of that transaction drops it. A module that lets processes keep what they read tells them so that the
// store changed, never before the change can be read.
void StoreOnCommit(void (*notify)());

// Statements prepared on the process's connection to the store, kept for reuse by their SQL text (others are never
// kept). A statement taken is no longer kept; one given back is reset with its bindings cleared, or finalized when it
// is not the connection's or too many are kept already.
sqlite3_stmt* StoreTakeStatement(sqlite3* db, const std::string& sql);
void StoreGiveStatement(sqlite3* db, const std::string& sql, sqlite3_stmt* statement);

// Creates a new machine store at <root>/machine.db with the base part; false with a message in `error`.
bool StoreCreate(const std::string& root, std::string* error);

// Reports a database failure in the machine's diagnostics log (diagnostics.h) and sets ERROR_GEN_FAILURE; returns
// false.
bool StoreFailed(sqlite3* db, const char* what);

// Runs one statement with text parameters (null for SQL NULL); false on failure (reported).
bool StoreExec(sqlite3* db, const char* sql, std::initializer_list<const char*> parameters = {});

// Machine settings (table machine).
bool StoreGetSetting(sqlite3* db, const char* name, std::string* value);
bool StoreSetSetting(sqlite3* db, const char* name, const std::string& value);

// Whether the store has this table.
bool StoreTableExists(sqlite3* db, const char* table);

// Writes a table as "[table]" and a line "  column=value ..." per row (blobs in hex digits).
bool StoreDumpTable(sqlite3* db, const char* table, FILE* out);

// For a schema step that changes what SQLite cannot alter in place (a column's collation): the step's SQL makes the
// new form as "<table>_rebuilt", with the same columns in the same order; this copies every row into it in rowid
// order, drops the table and gives the new one its name. A row that a unique key of the new form refuses (equal to
// an earlier row under the new collation) is left out, with a diagnostic naming it. False on failure (reported).
bool StoreReplaceTable(sqlite3* db, const char* table);

}  // namespace winsim
