// The process's connection to the machine store, transactions and schema parts.
#include "machine_store.h"

#include "case_folding.h"
#include "diagnostics.h"
#include "machine_module.h"
#include "machine_paths.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>

#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace winsim {
namespace {

// Sixty seconds: a statement blocked by another process's lock keeps retrying for that long before
// it reports busy.
constexpr int kBusyTimeoutMs = 60000;

// The process's one connection state. The lock is recursive because a thread takes it again inside
// its own transaction: a nested Begin, StoreOnCommit and the statement cache all lock while the
// outer Begin still holds it.
struct Connection {
    std::recursive_mutex lock;
    // The database path the connection was opened on; when WINSIM_ROOT later names another path,
    // Connect closes this connection and reopens.
    std::string path;
    sqlite3* db = nullptr;
    // Names of parts known to be up to date on this connection, so schema_parts is queried once
    // per part; cleared whenever a rollback may have undone an upgrade.
    std::set<std::string> parts_ready;
    bool modules_ready = false;  // the base part and every module's part are in parts_ready
    int depth = 0;  // transactions open on the connection (by the thread holding the lock)
    std::vector<void (*)()> on_commit;  // StoreOnCommit's calls for the outermost transaction
    std::unordered_multimap<std::string, sqlite3_stmt*> statements;  // prepared on db and not in use, by SQL text
};

// Cap on idle kept statements; a statement given back beyond this number is finalized instead.
constexpr size_t kKeptStatements = 256;

// Returns the same Connection on every call; the function-local static is initialized once, on
// first use.
Connection& TheConnection()
{
    static Connection* connection = new Connection;  // lives until exit: used from atexit paths too
    return *connection;
}

// The collation WINCASE: names compared without case as the machine compares them (case_folding.h).
int CompareNames(void*, int first_length, const void* first, int second_length, const void* second)
{
    // SQLite passes both names as byte lengths without terminators, so the lengths are forwarded
    // as they are.
    return CompareUtf8NamesIgnoringCase(static_cast<const char*>(first), static_cast<size_t>(first_length),
                                        static_cast<const char*>(second), static_cast<size_t>(second_length));
}

bool Configure(sqlite3* db)
{
    // Makes every later statement on db wait up to kBusyTimeoutMs for another process's lock
    // instead of failing at once.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // In WAL mode NORMAL syncs at checkpoints rather than at every commit: a crash of the host may lose the last
    // commits, never the store's consistency. It reads the file, so a file that is no store fails later, at begin.
    sqlite3_exec(db, "PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
    // Collations and foreign key enforcement are both set per connection in SQLite, and foreign
    // keys are off by default, so each new handle needs both.
    return sqlite3_create_collation(db, "WINCASE", SQLITE_UTF8, nullptr, CompareNames) == SQLITE_OK &&
           sqlite3_exec(db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Opens (or keeps) the connection to the store named by $WINSIM_ROOT; the caller holds the lock.
bool Connect(Connection* connection)
{
    std::string path;
    if (!MachineDatabasePath(&path)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    // The same path is already open, so the handle and its caches are kept.
    if (connection->db != nullptr && connection->path == path) {
        return true;
    }
    // The root changed. Kept statements belong to the old handle and must be finalized before
    // sqlite3_close can close it, and the readiness flags describe the old store.
    if (connection->db != nullptr) {
        for (auto& kept : connection->statements) {
            sqlite3_finalize(kept.second);
        }
        connection->statements.clear();
        sqlite3_close(connection->db);
        connection->db = nullptr;
        connection->parts_ready.clear();
        connection->modules_ready = false;
    }
    struct stat info;
    // Without SQLITE_OPEN_CREATE the open would fail anyway; checking first reports a missing
    // machine as ERROR_PATH_NOT_FOUND instead of as a store failure.
    if (stat(path.c_str(), &info) != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    sqlite3* db = nullptr;
    // FULLMUTEX serializes use of the handle inside SQLite, in addition to the connection's own
    // lock.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK ||
        !Configure(db)) {
        // A failed open may still hand back a handle that carries the message; it is logged and
        // then closed, and closing null does nothing.
        StoreFailed(db, "open");
        sqlite3_close(db);
        return false;
    }
    connection->db = db;
    connection->path = path;
    return true;
}

// Returns the recorded version of a part: 0 when schema_parts has no row for it, and -1 when the
// query cannot be prepared or stepped.
int PartVersion(sqlite3* db, const char* name)
{
    sqlite3_stmt* statement = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db, "SELECT version FROM schema_parts WHERE name = ?1", -1, &statement, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
        int step = sqlite3_step(statement);
        version = step == SQLITE_ROW ? sqlite3_column_int(statement, 0) : step == SQLITE_DONE ? 0 : -1;
    }
    // Finalizing null is harmless, so this line also runs after a failed prepare.
    sqlite3_finalize(statement);
    return version;
}

// Brings a schema part up to date inside the current transaction.
bool EnsurePart(Connection* connection, const SchemaPart* part)
{
    if (connection->parts_ready.count(part->name) != 0) {
        return true;
    }
    sqlite3* db = connection->db;
    int version = PartVersion(db, part->name);
    if (version < 0) {
        return StoreFailed(db, "read the schema version");
    }
    // A store brought up by a program with more steps is refused rather than run against a schema
    // this program does not know.
    if (version > part->step_count) {
        LogDiagnostic("machine store: schema part %s has version %d, newer than this program knows (%d)", part->name,
                      version, part->step_count);
        SetLastError(ERROR_GEN_FAILURE);
        return false;
    }
    if (version == part->step_count) {
        connection->parts_ready.insert(part->name);
        return true;
    }
    // Runs only the missing steps, in order: a part at version 1 with step_count 3 runs steps[1]
    // and steps[2], each followed by its code entry if there is one.
    for (; version < part->step_count; ++version) {
        if (sqlite3_exec(db, part->steps[version], nullptr, nullptr, nullptr) != SQLITE_OK) {
            return StoreFailed(db, part->name);
        }
        // step_code may be null as a whole, or null for a single step.
        bool (*code)(sqlite3*) = part->step_code != nullptr ? part->step_code[version] : nullptr;
        if (code != nullptr && !code(db)) {
            // The step's own error is kept across the logging call so that it reaches the caller.
            DWORD error = GetLastError();
            LogDiagnostic("machine store: schema part %s: step %d failed (error %lu)", part->name, version + 1,
                          static_cast<unsigned long>(error));
            SetLastError(error);
            return false;
        }
    }
    // The version is written only after every step has succeeded; on any failure the caller's
    // rollback also undoes the steps already run.
    std::string count = std::to_string(part->step_count);
    if (!StoreExec(db, "INSERT INTO schema_parts (name, version) VALUES (?1, ?2) "
                       "ON CONFLICT (name) DO UPDATE SET version = excluded.version",
                   {part->name, count.c_str()})) {
        return false;
    }
    connection->parts_ready.insert(part->name);
    return true;
}

// The base part and the part of every module: a machine has them all from its first transaction on.
bool EnsureModuleParts(Connection* connection)
{
    // Stays set until a rollback or a reconnect clears it.
    if (connection->modules_ready) {
        return true;
    }
    // With no registered list the store is refused, and no transaction goes ahead without the
    // modules' parts.
    if (MachineModules().empty()) {
        LogDiagnostic("the store is refused: this program has no list of the machine's modules");
        return false;
    }
    // The base part is brought up first, then each module's part in the list's order.
    if (!EnsurePart(connection, &kBaseSchema)) {
        return false;
    }
    for (const MachineModule* module : MachineModules()) {
        if (module->schema != nullptr && !EnsurePart(connection, module->schema)) {
            return false;
        }
    }
    connection->modules_ready = true;
    return true;
}

}  // namespace

// Always returns false, so callers can write return StoreFailed(...) or put it last in an ||
// chain.
bool StoreFailed(sqlite3* db, const char* what)
{
    // A null db means the open could not even allocate a handle.
    LogDiagnostic("machine store: %s: %s", what, db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    SetLastError(ERROR_GEN_FAILURE);
    return false;
}

// Prepares, binds, steps once and finalizes; for a statement that returns rows, only the first
// step runs and the remaining rows are discarded.
bool StoreExec(sqlite3* db, const char* sql, std::initializer_list<const char*> parameters)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        return StoreFailed(db, sql);
    }
    int index = 1;
    // Parameters are bound from 1, in list order; SQLITE_TRANSIENT makes SQLite copy each string,
    // so temporaries may be passed.
    for (const char* parameter : parameters) {
        if (parameter == nullptr) {
            sqlite3_bind_null(statement, index++);
        } else {
            sqlite3_bind_text(statement, index++, parameter, -1, SQLITE_TRANSIENT);
        }
    }
    int step = sqlite3_step(statement);
    sqlite3_finalize(statement);
    // SQLITE_ROW counts as success, so a statement that returns rows does not fail.
    return step == SQLITE_DONE || step == SQLITE_ROW || StoreFailed(db, sql);
}

namespace {

// Runs one statement of transaction control, prepared once per connection and kept (machine_store.h).
bool RunControl(sqlite3* db, const char* sql)
{
    // Reuses a kept statement for this db and text when there is one; otherwise it prepares one
    // now, which the cache keeps afterwards.
    sqlite3_stmt* statement = StoreTakeStatement(db, sql);
    if (statement == nullptr && sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        return false;
    }
    // Transaction control statements step to SQLITE_DONE when they succeed.
    bool done = sqlite3_step(statement) == SQLITE_DONE;
    // The statement is given back whether or not it succeeded; the reset on return clears its
    // state for the next use.
    StoreGiveStatement(db, sql, statement);
    return done;
}

// Brings the parts up in a transaction of their own, before the caller's begins: an upgrade holds even when the
// caller's transaction is rolled back (a read that is never committed). The caller holds the lock; no transaction
// is open.
bool BringPartsUp(Connection* connection, const SchemaPart* part)
{
    // Nothing to do when the module parts are known to be ready and the requested part, if any, is
    // ready as well.
    if (connection->modules_ready && (part == nullptr || connection->parts_ready.count(part->name) != 0)) {
        return true;
    }
    sqlite3* db = connection->db;
    // IMMEDIATE takes the write lock at once, so processes upgrading the same store at the same
    // time wait on the busy timeout instead of failing when a read lock would have to become a
    // write lock.
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return StoreFailed(db, "begin");
    }
    // depth counts this transaction while it is open, so StoreOnCommit called from step code
    // queues its call instead of running it.
    ++connection->depth;
    bool ready = EnsureModuleParts(connection) && (part == nullptr || EnsurePart(connection, part));
    // Read before COMMIT or ROLLBACK can overwrite the error.
    DWORD error = GetLastError();
    --connection->depth;
    if (ready && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        return true;
    }
    if (ready) {
        // A failed commit replaces the saved error with the ERROR_GEN_FAILURE that StoreFailed
        // sets.
        error = (StoreFailed(db, "commit"), GetLastError());
    }
    // The rollback undoes every step applied here, so the readiness recorded along the way is
    // dropped, and the next Begin tries again.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    connection->parts_ready.clear();
    connection->modules_ready = false;
    SetLastError(error);
    return false;
}

}  // namespace

// A transaction begun while this thread already has one on the connection is a savepoint inside it.
bool StoreTransaction::Begin(const SchemaPart* part, bool write)
{
    // The lock is taken first and held until End, so one thread of the process at a time has a
    // transaction; each early failure releases it.
    Connection& connection = TheConnection();
    connection.lock.lock();
    // Only the outermost Begin connects and brings parts up; a reconnect while nested would close
    // the handle under the open transaction.
    if (connection.depth == 0 && (!Connect(&connection) || !BringPartsUp(&connection, part))) {
        connection.lock.unlock();
        return false;
    }
    db = connection.db;
    // Every nested level uses the same savepoint name, and SQLite's RELEASE and ROLLBACK TO act on
    // the most recent one, so nesting can go deeper than two. A plain BEGIN is deferred and takes
    // a read lock only at its first read.
    const char* begin = connection.depth > 0 ? "SAVEPOINT winsim_nested" : write ? "BEGIN IMMEDIATE" : "BEGIN";
    if (!RunControl(db, begin)) {
        StoreFailed(db, "begin");
        connection.lock.unlock();
        db = nullptr;
        return false;
    }
    ++connection.depth;
    active = true;
    // After BringPartsUp these calls return from the cache; for a nested Begin, which skipped
    // BringPartsUp, a part not yet ready is brought up inside the savepoint.
    if (!EnsureModuleParts(&connection) || (part != nullptr && !EnsurePart(&connection, part))) {
        DWORD error = GetLastError();
        // End(false) rolls back and unlocks; the error that stopped the begin is kept across it
        // for the caller.
        End(false);
        SetLastError(error);
        return false;
    }
    return true;
}

bool StoreTransaction::End(bool commit)
{
    Connection& connection = TheConnection();
    // depth still counts this transaction here, so a value above 1 means an enclosing transaction
    // exists and this one is a savepoint.
    bool nested = connection.depth > 1;
    bool committed = false;
    if (commit) {
        // StoreFailed is reached only when COMMIT or RELEASE fails; it sets the error and leaves
        // committed false.
        committed = RunControl(db, nested ? "RELEASE winsim_nested" : "COMMIT") || StoreFailed(db, "commit");
    }
    if (!committed) {
        // ROLLBACK TO undoes the savepoint's changes but leaves the savepoint open, so the RELEASE
        // that follows removes it and the outer transaction goes on.
        sqlite3_exec(db, nested ? "ROLLBACK TO winsim_nested; RELEASE winsim_nested" : "ROLLBACK", nullptr, nullptr,
                     nullptr);
        connection.parts_ready.clear();  // parts created inside it are gone again
        connection.modules_ready = false;
    }
    // Only the outermost End runs the queued calls, and only after a successful COMMIT; a rollback
    // drops them. The list is swapped out first, so a call that queues another puts it on the
    // emptied list, which runs at the next outermost commit.
    if (!nested) {
        std::vector<void (*)()> notify;
        notify.swap(connection.on_commit);
        for (void (*call)() : notify) {
            if (committed) {
                call();
            }
        }
    }
    // Decremented after the calls, so they run while this thread still holds the lock.
    --connection.depth;
    active = false;
    db = nullptr;
    connection.lock.unlock();
    return committed;
}

// A transaction that was never begun or has already ended cannot be committed.
bool StoreTransaction::Commit()
{
    if (!active) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return false;
    }
    return End(true);
}

StoreTransaction::~StoreTransaction()
{
    // A transaction still open when the object goes out of scope is rolled back, and the caller's
    // last error survives the rollback.
    if (active) {
        DWORD error = GetLastError();
        End(false);
        SetLastError(error);
    }
}

void StoreOnCommit(void (*notify)())
{
    Connection& connection = TheConnection();
    std::unique_lock<std::recursive_mutex> guard(connection.lock);
    // Holding the lock means any open transaction is this thread's own. With none open, the lock
    // is released before notify runs, so other threads are not held up by the call.
    if (connection.depth == 0) {
        guard.unlock();
        notify();
        return;
    }
    // A function already queued is not queued again, so two changes in one transaction give one
    // call.
    for (void (*call)() : connection.on_commit) {
        if (call == notify) {
            return;
        }
    }
    connection.on_commit.push_back(notify);
}

sqlite3_stmt* StoreTakeStatement(sqlite3* db, const std::string& sql)
{
    Connection& connection = TheConnection();
    std::lock_guard<std::recursive_mutex> guard(connection.lock);
    // A db from an earlier connection finds nothing, so it never gets a statement prepared on
    // another handle.
    auto kept = db == connection.db ? connection.statements.find(sql) : connection.statements.end();
    if (kept == connection.statements.end()) {
        return nullptr;
    }
    sqlite3_stmt* statement = kept->second;
    // Erasing the entry gives the caller sole use; two users of the same SQL at once get different
    // statements, the second freshly prepared.
    connection.statements.erase(kept);
    return statement;
}

void StoreGiveStatement(sqlite3* db, const std::string& sql, sqlite3_stmt* statement)
{
    Connection& connection = TheConnection();
    std::lock_guard<std::recursive_mutex> guard(connection.lock);
    // Statements of any handle other than the current one are finalized, as are those beyond
    // kKeptStatements.
    if (db != connection.db || connection.statements.size() >= kKeptStatements) {
        sqlite3_finalize(statement);
        return;
    }
    // Reset and cleared bindings let a reused statement start like a freshly prepared one.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    connection.statements.emplace(sql, statement);
}

bool StoreCreate(const std::string& root, std::string* error)
{
    std::string path = root + "/machine.db";
    struct stat info;
    // An existing database file is never opened or changed here.
    if (stat(path.c_str(), &info) == 0) {
        *error = "a machine already exists at " + root;
        return false;
    }
    sqlite3* db = nullptr;
    int opened = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // WAL mode is stored in the database file, so it holds for every later connection; synchronous
    // and foreign keys are not stored there and are set again by Configure on each connection.
    // Only schema_parts is created; the parts' steps run at the first transaction.
    bool created = opened == SQLITE_OK && Configure(db) &&
                   sqlite3_exec(db,
                                "PRAGMA journal_mode = WAL;"
                                "CREATE TABLE IF NOT EXISTS schema_parts (name TEXT PRIMARY KEY, version INTEGER NOT NULL);",
                                nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!created) {
        *error = std::string("cannot create ") + path + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    }
    // The handle is closed on success and on failure alike; the process's shared connection is
    // opened later by Begin.
    sqlite3_close(db);
    return created;
}

// True with the value when the row exists; false with ERROR_NOT_FOUND when it does not; false with
// ERROR_GEN_FAILURE, reported, when the query fails.
bool StoreGetSetting(sqlite3* db, const char* name, std::string* value)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM machine WHERE name = ?1", -1, &statement, nullptr) != SQLITE_OK) {
        return StoreFailed(db, "read a setting");
    }
    sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
    int step = sqlite3_step(statement);
    if (step == SQLITE_ROW) {
        *value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    if (step == SQLITE_DONE) {
        SetLastError(ERROR_NOT_FOUND);
    }
    return step == SQLITE_ROW || (step != SQLITE_DONE && StoreFailed(db, "read a setting"));
}

bool StoreSetSetting(sqlite3* db, const char* name, const std::string& value)
{
    return StoreExec(db,
                     "INSERT INTO machine (name, value) VALUES (?1, ?2) "
                     "ON CONFLICT (name) DO UPDATE SET value = excluded.value",
                     {name, value.c_str()});
}

// Matches the exact name in sqlite_master; a failure to prepare, bind or step reads as absent,
// with nothing reported.
bool StoreTableExists(sqlite3* db, const char* table)
{
    sqlite3_stmt* statement = nullptr;
    bool exists = sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", -1,
                                     &statement, nullptr) == SQLITE_OK &&
                  sqlite3_bind_text(statement, 1, table, -1, SQLITE_STATIC) == SQLITE_OK &&
                  sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return exists;
}

namespace {

// A row's columns from `first` on as " column=value" each (blobs in hex digits).
std::string RowText(sqlite3_stmt* row, int first)
{
    // Example: a row with name 'x' and data X'0A1B', from column 0, gives " name=x data=0A1B"; a
    // NULL shows as NULL.
    std::string text;
    for (int column = first; column < sqlite3_column_count(row); ++column) {
        text += std::string(" ") + sqlite3_column_name(row, column) + "=";
        if (sqlite3_column_type(row, column) == SQLITE_BLOB) {
            const unsigned char* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(row, column));
            for (int at = 0; at < sqlite3_column_bytes(row, column); ++at) {
                char digits[3];
                snprintf(digits, sizeof digits, "%02X", bytes[at]);
                text += digits;
            }
        } else {
            const unsigned char* value = sqlite3_column_text(row, column);
            text += value != nullptr ? reinterpret_cast<const char*>(value) : "NULL";
        }
    }
    return text;
}

}  // namespace

bool StoreDumpTable(sqlite3* db, const char* table, FILE* out)
{
    fprintf(out, "[%s]\n", table);
    sqlite3_stmt* rows = nullptr;
    // The name is double-quoted so that a name with spaces or a keyword still parses; rowid order
    // gives a stable dump.
    std::string query = std::string("SELECT * FROM \"") + table + "\" ORDER BY rowid";
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &rows, nullptr) != SQLITE_OK) {
        query = std::string("SELECT * FROM \"") + table + "\"";  // a table without rowid
        if (sqlite3_prepare_v2(db, query.c_str(), -1, &rows, nullptr) != SQLITE_OK) {
            return StoreFailed(db, query.c_str());
        }
    }
    int step;
    while ((step = sqlite3_step(rows)) == SQLITE_ROW) {
        fprintf(out, " %s\n", RowText(rows, 0).c_str());
    }
    sqlite3_finalize(rows);
    // The loop stops at the first step that is not a row, and only SQLITE_DONE means every row was
    // written.
    return step == SQLITE_DONE || StoreFailed(db, query.c_str());
}

bool StoreReplaceTable(sqlite3* db, const char* table)
{
    std::string quoted = std::string("\"") + table + "\"";
    std::string rebuilt = std::string("\"") + table + "_rebuilt\"";
    // rowid comes first so that each row can be copied by its own rowid; the row's description
    // skips that column.
    std::string select = "SELECT rowid, * FROM " + quoted + " ORDER BY rowid";
    // OR IGNORE turns a unique-key clash in the new form into a skipped row instead of an error.
    std::string insert = "INSERT OR IGNORE INTO " + rebuilt + " SELECT * FROM " + quoted + " WHERE rowid = ?1";
    sqlite3_stmt* rows = nullptr;
    sqlite3_stmt* copy = nullptr;
    if (sqlite3_prepare_v2(db, select.c_str(), -1, &rows, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, insert.c_str(), -1, &copy, nullptr) != SQLITE_OK) {
        // Finalizing null is harmless, so this covers a failure of either prepare.
        sqlite3_finalize(rows);
        return StoreFailed(db, table);
    }
    int step = SQLITE_DONE;
    bool copied = true;
    // Copying stops at the first failed insert; step then still holds SQLITE_ROW, which the check
    // below also treats as failure.
    while (copied && (step = sqlite3_step(rows)) == SQLITE_ROW) {
        sqlite3_bind_int64(copy, 1, sqlite3_column_int64(rows, 0));
        copied = sqlite3_step(copy) == SQLITE_DONE;
        // An ignored insert still steps to DONE, so zero changes is the only sign that the row was
        // dropped.
        if (copied && sqlite3_changes(db) == 0) {
            LogDiagnostic("machine store: %s: row dropped, its key equals an earlier row's:%s", table,
                          RowText(rows, 1).c_str());
        }
        sqlite3_reset(copy);
    }
    sqlite3_finalize(copy);
    sqlite3_finalize(rows);
    if (!copied || step != SQLITE_DONE) {
        return StoreFailed(db, table);
    }
    // The old table is dropped only after every row has been copied; a failure in either statement
    // is undone by the rollback of the transaction around the step.
    return StoreExec(db, ("DROP TABLE " + quoted).c_str()) &&
           StoreExec(db, ("ALTER TABLE " + rebuilt + " RENAME TO " + quoted).c_str());
}

}  // namespace winsim
