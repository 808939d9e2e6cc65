/*
 * Keeps the service manager's records in the machine store. Configuration is read from registry
 * keys under the Services path, while runtime state, open handles and status history live in
 * SQLite tables. Callers open a transaction with ScmBegin, which first makes sure the registry
 * schema exists. ScmReadRuntime creates a runtime row on first sight and turns a service whose
 * supervisor has died into a crashed, stopped one. Status changes go through ScmRecordStatus,
 * which updates the row and appends a history entry. Handle rows let ScmFinishPendingDelete tell
 * when a service marked for deletion may finally be removed.
 */
#include "service_db.h"

#include "core/case_folding.h"
#include "core/machine_module.h"
#include "core/sql_statement.h"
#include "kernel32/process_object.h"
#include "service_restart.h"

#include <stdlib.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

namespace winsim {
namespace {

// Schema steps, one array entry per step, numbered by their comments. Column defaults describe a
// stopped service (state 1 is SERVICE_STOPPED) with no failures, so the bare insert in
// ScmReadRuntime yields a valid record.
const char* const kServiceSteps[] = {
    // 1: runtime state, open handles, status history.
    "CREATE TABLE services ("
    "  fold TEXT PRIMARY KEY,"
    "  state INTEGER NOT NULL DEFAULT 1,"
    "  controls INTEGER NOT NULL DEFAULT 0,"
    "  win32_exit INTEGER NOT NULL DEFAULT 0,"
    "  specific_exit INTEGER NOT NULL DEFAULT 0,"
    "  checkpoint INTEGER NOT NULL DEFAULT 0,"
    "  wait_hint INTEGER NOT NULL DEFAULT 0,"
    "  pid INTEGER NOT NULL DEFAULT 0,"
    "  process_start INTEGER NOT NULL DEFAULT 0,"
    "  generation INTEGER NOT NULL DEFAULT 0,"
    "  delete_pending INTEGER NOT NULL DEFAULT 0,"
    "  failure_count INTEGER NOT NULL DEFAULT 0,"
    "  last_failure_ms INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE service_handles ("
    "  id INTEGER PRIMARY KEY,"
    "  fold TEXT NOT NULL,"
    "  pid INTEGER NOT NULL,"
    "  process_start INTEGER NOT NULL);"
    "CREATE TABLE service_status_history ("
    "  id INTEGER PRIMARY KEY,"
    "  time TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')),"
    "  fold TEXT NOT NULL,"
    "  source TEXT NOT NULL,"
    "  pid INTEGER NOT NULL,"
    "  state INTEGER NOT NULL,"
    "  controls INTEGER NOT NULL,"
    "  win32_exit INTEGER NOT NULL,"
    "  specific_exit INTEGER NOT NULL,"
    "  checkpoint INTEGER NOT NULL,"
    "  wait_hint INTEGER NOT NULL);",
    // 2: the supervisor of the current start, so that a service whose supervisor is gone is not taken for running.
    "ALTER TABLE services ADD COLUMN supervisor_pid INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE services ADD COLUMN supervisor_start INTEGER NOT NULL DEFAULT 0;",
};

// Names longer than this many UTF-16 units are refused by ScmFoldName.
constexpr size_t kMaxServiceNameLength = 256;
// The FailureActions value: five 32-bit words, then (type, delay) per action.
constexpr size_t kFailureHeaderWords = 5;

// Example: fold "mysvc" gives the key path "...\Services\mysvc".
WideString ServiceKeyPath(const std::string& fold)
{
    return WideString(kServicesKeyPath) + u"\\" + WideFromUtf8(fold);
}

// Leaves the actions untouched when the value is not REG_BINARY or is shorter than the 20-byte
// header. Example: a count of 2 needs 20 + 2 * 8 = 36 bytes. With only 30 bytes, reset_period_s is
// set but no action is added.
void ReadFailureActions(const RegValue& value, ServiceFailureActions* failure)
{
    const std::vector<BYTE>& data = value.data;
    if (value.type != REG_BINARY || data.size() < kFailureHeaderWords * sizeof(DWORD)) {
        return;
    }
    DWORD words[kFailureHeaderWords];
    memcpy(words, data.data(), sizeof words);
    failure->reset_period_s = words[0];
    size_t count = words[3];
    if (data.size() < sizeof words + count * 2 * sizeof(DWORD)) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        DWORD pair[2];
        memcpy(pair, data.data() + sizeof words + i * sizeof pair, sizeof pair);
        failure->actions.push_back(SC_ACTION{static_cast<SC_ACTION_TYPE>(pair[0]), pair[1]});
    }
}

}  // namespace

// The step count comes from the array length, here 2.
const SchemaPart kServiceSchema = {"services", kServiceSteps,
                                   static_cast<int>(sizeof kServiceSteps / sizeof kServiceSteps[0])};

namespace {

// Null-terminated list of the tables this module owns.
const char* const kServiceTables[] = {"services", "service_handles", "service_status_history", nullptr};

// A restart ends every service process; the services start again stopped.
bool RebootServices(std::vector<std::string>*, std::string* error)
{
    // The first argument is ignored.
    return ScmRestart(error);
}

}  // namespace

// Registers the schema, the tables and the reboot and dump hooks as one machine module.
extern const MachineModule kServiceModule = {.name = "services",
                                             .schema = &kServiceSchema,
                                             .tables = kServiceTables,
                                             .reboot = RebootServices,
                                             .dump = ScmDump};

bool ScmBegin(StoreTransaction* transaction)
{
    // The service part builds on the registry part: make sure of that one first, in a transaction of its own.
    {
        StoreTransaction registry;
        if (!registry.Begin(&kRegistrySchema) || !registry.Commit()) {
            // A missing machine store shows up as ERROR_PATH_NOT_FOUND; it is reported as the
            // manager being unreachable.
            if (GetLastError() == ERROR_PATH_NOT_FOUND) {
                SetLastError(RPC_S_SERVER_UNAVAILABLE);
            }
            return false;
        }
    }
    // Only after the registry transaction has committed does the service transaction begin.
    return transaction->Begin(&kServiceSchema);
}

bool ScmFoldName(LPCWSTR name, std::string* fold)
{
    // A null or empty name is refused before any conversion.
    if (name == nullptr || *name == 0) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    WideString text(name);
    // Slash and backslash are refused, and so is a name of 257 or more units.
    if (text.size() > kMaxServiceNameLength || text.find_first_of(u"\\/") != WideString::npos) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    // The machine's upper-case fold, with its ASCII letters in lower case as the store has always keyed services
    // (no folded name holds a lower-case ASCII letter, so the key stays unique).
    text = UpcaseName(text.c_str(), text.size());
    // Example: "MySvc" upcases to "MYSVC" and then lowers to "mysvc". A non-ASCII letter keeps its
    // upcased form.
    for (WCHAR& unit : text) {
        if (unit >= u'A' && unit <= u'Z') {
            unit = static_cast<WCHAR>(unit + 0x20);
        }
    }
    *fold = Utf8FromWide(text.c_str(), text.size());
    return true;
}

DWORD ScmReadConfig(sqlite3* db, const std::string& fold, ServiceConfig* config, RegKeyId* key)
{
    RegKeyId id;
    DWORD error = RegStoreOpenKey(db, ServiceKeyPath(fold), &id);
    if (error == ERROR_SUCCESS) {
        error = RegStoreGetDword(db, id, u"Type", &config->type);
    }
    // A missing key, or a Type value the store reports as invalid data, means the service does not
    // exist.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_DATA) {
        return ERROR_SERVICE_DOES_NOT_EXIST;
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // The key's own name keeps the case the service was created with.
    SqlStatement name(db, "SELECT name FROM registry_keys WHERE id = ?1");
    name.Bind(id);
    // Falls back to the folded name when the key's row cannot be read.
    config->name = name.Next() ? WideFromUtf8(name.Text(0)) : WideFromUtf8(fold);
    // These values are optional: their errors are ignored, and each field keeps what the caller's
    // config already held.
    RegStoreGetDword(db, id, u"Start", &config->start_type);
    RegStoreGetDword(db, id, u"ErrorControl", &config->error_control);
    RegStoreGetString(db, id, u"ImagePath", &config->image_path);
    RegStoreGetString(db, id, u"DisplayName", &config->display_name);
    RegValue failure;
    if (RegStoreQueryValue(db, id, u"FailureActions", &failure) == ERROR_SUCCESS) {
        ReadFailureActions(failure, &config->failure);
    }
    // The caller may pass null for key when it does not need the key id.
    if (key != nullptr) {
        *key = id;
    }
    return ERROR_SUCCESS;
}

DWORD ScmReadRuntime(sqlite3* db, const std::string& fold, ServiceRuntime* runtime)
{
    // Creates the row with the column defaults when it is missing, so a service known only from
    // the registry reads as stopped.
    SqlStatement insert(db, "INSERT INTO services (fold) VALUES (?1) ON CONFLICT (fold) DO NOTHING");
    if (!insert.Bind(fold).Run()) {
        return kStoreError;
    }
    SqlStatement read(db,
                      "SELECT state, controls, win32_exit, specific_exit, checkpoint, wait_hint, pid, process_start, "
                      "generation, delete_pending, failure_count, last_failure_ms, supervisor_pid, supervisor_start "
                      "FROM services WHERE fold = ?1");
    read.Bind(fold);
    if (!read.Next()) {
        return kStoreError;
    }
    runtime->fold = fold;
    SERVICE_STATUS_PROCESS& status = runtime->status;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = static_cast<DWORD>(read.Int(0));
    status.dwControlsAccepted = static_cast<DWORD>(read.Int(1));
    status.dwWin32ExitCode = static_cast<DWORD>(read.Int(2));
    status.dwServiceSpecificExitCode = static_cast<DWORD>(read.Int(3));
    status.dwCheckPoint = static_cast<DWORD>(read.Int(4));
    status.dwWaitHint = static_cast<DWORD>(read.Int(5));
    status.dwProcessId = static_cast<DWORD>(read.Int(6));
    status.dwServiceFlags = 0;
    runtime->process_start = read.Int(7);
    runtime->generation = read.Int(8);
    runtime->delete_pending = read.Int(9) != 0;
    runtime->failure_count = static_cast<DWORD>(read.Int(10));
    runtime->last_failure_ms = read.Int(11);
    runtime->supervisor_pid = read.Int(12);
    runtime->supervisor_start = read.Int(13);
    // There is nothing to reconcile when the service is stopped, when no supervisor has taken over
    // yet (pid 0, as right after StartServiceW), or when the recorded supervisor is still alive.
    // Checking the start time as well keeps a reused pid from passing as the supervisor.
    if (status.dwCurrentState == SERVICE_STOPPED || runtime->supervisor_pid == 0 ||
        ProcessAlive(runtime->supervisor_pid, runtime->supervisor_start)) {
        return ERROR_SUCCESS;
    }
    // Nobody watches the service any more: its process is ended and the service counts as crashed.
    if (ProcessAlive(status.dwProcessId, runtime->process_start)) {
        // The kill is sent only when both pid and start time match the recorded service process.
        kill(static_cast<pid_t>(status.dwProcessId), SIGKILL);
    }
    // The crashed service becomes stopped with ERROR_PROCESS_ABORTED and zero pid, and its
    // supervisor fields are cleared.
    status = SERVICE_STATUS_PROCESS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, ERROR_PROCESS_ABORTED, 0, 0, 0, 0, 0};
    runtime->process_start = 0;
    runtime->supervisor_pid = 0;
    runtime->supervisor_start = 0;
    // The crash is written back and logged at once, inside the caller's transaction, so later
    // reads see a stopped service.
    return ScmRecordStatus(db, *runtime, kSourceCrash);
}

DWORD ScmWriteRuntime(sqlite3* db, const ServiceRuntime& runtime)
{
    const SERVICE_STATUS_PROCESS& status = runtime.status;
    SqlStatement write(db,
                       "UPDATE services SET state = ?2, controls = ?3, win32_exit = ?4, specific_exit = ?5, "
                       "checkpoint = ?6, wait_hint = ?7, pid = ?8, process_start = ?9, generation = ?10, "
                       "delete_pending = ?11, failure_count = ?12, last_failure_ms = ?13, supervisor_pid = ?14, "
                       "supervisor_start = ?15 WHERE fold = ?1");
    // Binds follow the placeholders ?1 to ?15 in order, with fold first to match WHERE fold = ?1.
    write.Bind(runtime.fold)
        .Bind(status.dwCurrentState)
        .Bind(status.dwControlsAccepted)
        .Bind(status.dwWin32ExitCode)
        .Bind(status.dwServiceSpecificExitCode)
        .Bind(status.dwCheckPoint)
        .Bind(status.dwWaitHint)
        .Bind(status.dwProcessId)
        .Bind(runtime.process_start)
        .Bind(runtime.generation)
        .Bind(runtime.delete_pending ? 1 : 0)
        .Bind(runtime.failure_count)
        .Bind(runtime.last_failure_ms)
        .Bind(runtime.supervisor_pid)
        .Bind(runtime.supervisor_start);
    return write.Run() ? ERROR_SUCCESS : kStoreError;
}

DWORD ScmDropRuntime(sqlite3* db, const std::string& fold)
{
    SqlStatement remove(db, "DELETE FROM services WHERE fold = ?1");
    return remove.Bind(fold).Run() ? ERROR_SUCCESS : kStoreError;
}

DWORD ScmRecordStatus(sqlite3* db, const ServiceRuntime& runtime, const char* source)
{
    // If the runtime row cannot be written, no history entry is added.
    DWORD error = ScmWriteRuntime(db, runtime);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    const SERVICE_STATUS_PROCESS& status = runtime.status;
    SqlStatement add(db,
                     "INSERT INTO service_status_history (fold, source, pid, state, controls, win32_exit, "
                     "specific_exit, checkpoint, wait_hint) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    // The pid stored is the calling process, which is not necessarily the service process.
    add.Bind(runtime.fold)
        .Bind(std::string(source))
        .Bind(static_cast<long long>(GetCurrentProcessId()))
        .Bind(status.dwCurrentState)
        .Bind(status.dwControlsAccepted)
        .Bind(status.dwWin32ExitCode)
        .Bind(status.dwServiceSpecificExitCode)
        .Bind(status.dwCheckPoint)
        .Bind(status.dwWaitHint);
    return add.Run() ? ERROR_SUCCESS : kStoreError;
}

DWORD ScmReadHistory(sqlite3* db, const std::string& fold, std::vector<ServiceHistoryEntry>* entries)
{
    SqlStatement rows(db,
                      "SELECT time, source, pid, state, controls, win32_exit, specific_exit, checkpoint, wait_hint "
                      "FROM service_status_history WHERE fold = ?1 ORDER BY id");
    rows.Bind(fold);
    while (rows.Next()) {
        auto column = [&](int index) { return static_cast<DWORD>(rows.Int(index)); };
        // Each entry's service type is always SERVICE_WIN32_OWN_PROCESS, since the history table
        // does not store one.
        entries->push_back(ServiceHistoryEntry{
            rows.Text(0), rows.Text(1), column(2),
            SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, column(3), column(4), column(5), column(6), column(7), column(8)}});
    }
    // Rows read before a failure stay in entries even when kStoreError is returned.
    return rows.Failed() ? kStoreError : ERROR_SUCCESS;
}

bool ScmProcessReported(sqlite3* db, const std::string& fold, DWORD pid)
{
    SqlStatement find(db, "SELECT 1 FROM service_status_history WHERE fold = ?1 AND pid = ?2 AND source = ?3");
    // True when any history row for this pid was written with the SetServiceStatus source.
    return find.Bind(fold).Bind(static_cast<long long>(pid)).Bind(std::string(kSourceService)).Next();
}

DWORD ScmListServices(sqlite3* db, std::vector<WideString>* names)
{
    RegKeyId services;
    DWORD error = RegStoreOpenKey(db, kServicesKeyPath, &services);
    // A missing Services key means no services, not an error.
    if (error == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    std::vector<WideString> keys;
    if (error == ERROR_SUCCESS) {
        error = RegStoreSubkeys(db, services, &keys);
    }
    for (const WideString& key : keys) {
        std::string fold;
        ServiceConfig config;
        // Subkeys whose names fail folding, or whose configuration cannot be read, are skipped
        // without an error.
        if (ScmFoldName(key.c_str(), &fold) && ScmReadConfig(db, fold, &config, nullptr) == ERROR_SUCCESS) {
            names->push_back(config.name);
        }
    }
    return error;
}

DWORD ScmWriteFailureActions(sqlite3* db, RegKeyId key, const ServiceFailureActions& failure)
{
    // Writes the layout ReadFailureActions expects: reset period, two zero words, the count, a
    // zero word, then type and delay per action. Example: one action gives 7 words, 28 bytes.
    std::vector<DWORD> words = {failure.reset_period_s, 0, 0, static_cast<DWORD>(failure.actions.size()), 0};
    for (const SC_ACTION& action : failure.actions) {
        words.push_back(static_cast<DWORD>(action.Type));
        words.push_back(action.Delay);
    }
    return RegStoreSetValue(db, key, u"FailureActions", REG_BINARY, words.data(), words.size() * sizeof(DWORD));
}

DWORD ScmAddHandleRow(sqlite3* db, const std::string& fold, long long* row)
{
    pid_t pid = static_cast<pid_t>(GetCurrentProcessId());
    SqlStatement add(db, "INSERT INTO service_handles (fold, pid, process_start) VALUES (?1, ?2, ?3)");
    // The pid's start time is stored so a later process reusing the pid is not taken for the
    // holder.
    if (!add.Bind(fold).Bind(pid).Bind(static_cast<long long>(ProcessStartTime(pid))).Run()) {
        return kStoreError;
    }
    *row = sqlite3_last_insert_rowid(db);
    return ERROR_SUCCESS;
}

DWORD ScmRemoveHandleRow(sqlite3* db, long long row)
{
    SqlStatement remove(db, "DELETE FROM service_handles WHERE id = ?1");
    return remove.Bind(row).Run() ? ERROR_SUCCESS : kStoreError;
}

DWORD ScmFinishPendingDelete(sqlite3* db, const std::string& fold)
{
    ServiceRuntime runtime;
    DWORD error = ScmReadRuntime(db, fold, &runtime);
    // Passes on a read error. It returns success without change when the service is not marked for
    // deletion or not yet stopped.
    if (error != ERROR_SUCCESS || !runtime.delete_pending || runtime.status.dwCurrentState != SERVICE_STOPPED) {
        return error;
    }
    std::vector<long long> stale;
    bool held = false;
    {
        SqlStatement handles(db, "SELECT id, pid, process_start FROM service_handles WHERE fold = ?1");
        handles.Bind(fold);
        while (handles.Next()) {
            // A handle whose process is still alive blocks the deletion, but scanning continues so
            // that every stale row is collected.
            if (ProcessAlive(handles.Int(1), handles.Int(2))) {
                held = true;
            } else {
                stale.push_back(handles.Int(0));
            }
        }
        if (handles.Failed()) {
            return kStoreError;
        }
    }
    // Stale rows are removed even when a live handle keeps the service; errors from the removal
    // are ignored.
    for (long long row : stale) {
        ScmRemoveHandleRow(db, row);
    }
    if (held) {
        return ERROR_SUCCESS;
    }
    RegKeyId key;
    // A missing registry key is not an error; only the runtime row is dropped then.
    if (RegStoreOpenKey(db, ServiceKeyPath(fold), &key) == ERROR_SUCCESS &&
        (error = RegStoreDeleteTree(db, key)) != ERROR_SUCCESS) {
        return error;
    }
    // The status history is kept; only the runtime row goes.
    return ScmDropRuntime(db, fold);
}

long long ScmNowMs()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // Example: tv_sec 5 and tv_nsec 250000000 give 5250.
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

DWORD ScmScaledDelay(DWORD delay_ms)
{
    std::string percent = "100";
    StoreTransaction transaction;
    // When Begin fails, the default of 100 stays; a missing setting also falls back to 100.
    if (transaction.Begin() && !StoreGetSetting(transaction.db, kDelayPercentSetting, &percent)) {
        percent = "100";
    }
    // Example: 60000 ms at "10" percent gives 60000 * 10 / 100 = 6000 ms. The product is formed in
    // 64 bits before dividing.
    return static_cast<DWORD>(static_cast<unsigned long long>(delay_ms) * strtoull(percent.c_str(), nullptr, 10) / 100);
}

}  // namespace winsim
