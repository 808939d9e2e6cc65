// The service control manager's records in the machine store.
//
// Configuration lives in the registry, as on Windows, under the key <name> of
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services: Type, Start, ErrorControl, ImagePath, DisplayName,
// ObjectName, Description, FailureActions (the binary layout of SERVICE_FAILURE_ACTIONS with 32-bit fields: reset
// period, two unused words, the action count, one unused word, then type and delay of each action), RebootMessage,
// FailureCommand and DeleteFlag.
//
// Runtime state, shared by every process of the machine (table services): the status last reported, the service
// process, the start generation (one per start, so that a stale supervisor recognises that it lost the service), the
// deletion mark, and the crash bookkeeping of the failure actions. Table service_handles holds the open service
// handles of every process (a service marked for deletion goes when it is stopped and the last one is closed; rows of
// ended processes do not count). Table service_status_history keeps every status change with its source.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include "core/machine_store.h"
#include "core/text_conversion.h"
#include "ntdll/registry_store.h"

#include <vector>

namespace winsim {

extern const SchemaPart kServiceSchema;

constexpr const WCHAR* kServicesKeyPath = u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services";

struct ServiceFailureActions {
    DWORD reset_period_s = 0;
    std::vector<SC_ACTION> actions;
};

struct ServiceConfig {
    WideString name;  // as created
    DWORD type = 0;
    DWORD start_type = 0;
    DWORD error_control = 0;
    WideString image_path;
    WideString display_name;
    ServiceFailureActions failure;
};

struct ServiceRuntime {
    std::string fold;  // the name in the form lookups compare
    SERVICE_STATUS_PROCESS status{};
    long long process_start = 0;  // start time of the service process, to recognise a reused pid
    long long generation = 0;
    bool delete_pending = false;
    DWORD failure_count = 0;
    long long last_failure_ms = 0;
    long long supervisor_pid = 0;    // the supervisor of the current start; 0 before it has taken over
    long long supervisor_start = 0;
};

// Sources of status changes in the history.
constexpr const char* kSourceService = "service";    // SetServiceStatus
constexpr const char* kSourceStart = "start";        // StartServiceW
constexpr const char* kSourceRestart = "restart";    // a failure action
constexpr const char* kSourceCrash = "crash";        // the process ended without reporting stopped
constexpr const char* kSourceStartFailed = "start failed";

// Begins a transaction that sees the registry and the service tables; false with the last error set (no machine:
// RPC_S_SERVER_UNAVAILABLE, as when the manager cannot be reached). Always a write transaction: even a query may
// create the runtime record, and a read transaction cannot take the write lock later without risking a deadlock.
bool ScmBegin(StoreTransaction* transaction);

// The service's name in lookup form; false (ERROR_INVALID_NAME) for a name Windows refuses.
bool ScmFoldName(LPCWSTR name, std::string* fold);

// Reads a service's configuration; ERROR_SERVICE_DOES_NOT_EXIST when it has no key.
DWORD ScmReadConfig(sqlite3* db, const std::string& fold, ServiceConfig* config, RegKeyId* key);
// Reads (creating when missing: a service configured in the registry alone is stopped) the runtime record. A service
// that is not stopped but whose supervisor has gone is ended and recorded as crashed.
DWORD ScmReadRuntime(sqlite3* db, const std::string& fold, ServiceRuntime* runtime);
DWORD ScmWriteRuntime(sqlite3* db, const ServiceRuntime& runtime);
// Forgets the runtime record (a new service of a deleted one's name starts clean).
DWORD ScmDropRuntime(sqlite3* db, const std::string& fold);
// Writes the runtime record and appends its status to the history.
DWORD ScmRecordStatus(sqlite3* db, const ServiceRuntime& runtime, const char* source);

struct ServiceHistoryEntry {
    std::string time;  // UTC, "YYYY-MM-DD HH:MM:SS.SSS"
    std::string source;
    DWORD pid;         // the process that made the change
    SERVICE_STATUS status;
};

// The status changes of a service, oldest first (they outlive a deletion of the service).
DWORD ScmReadHistory(sqlite3* db, const std::string& fold, std::vector<ServiceHistoryEntry>* entries);

// Whether the process with this pid has reported a status of the service.
bool ScmProcessReported(sqlite3* db, const std::string& fold, DWORD pid);

// Names (as created) of every configured service, in creation order.
DWORD ScmListServices(sqlite3* db, std::vector<WideString>* names);

DWORD ScmWriteFailureActions(sqlite3* db, RegKeyId key, const ServiceFailureActions& failure);

// Service handle rows: one per open handle of any process.
DWORD ScmAddHandleRow(sqlite3* db, const std::string& fold, long long* row);
DWORD ScmRemoveHandleRow(sqlite3* db, long long row);

// Deletes a service marked for deletion once it is stopped and no live process holds a handle to it.
DWORD ScmFinishPendingDelete(sqlite3* db, const std::string& fold);

// How the tool and the dump name a state ("RUNNING", ...) and a start type ("auto", "demand", ...).
const char* ScmStateName(DWORD state);
const char* ScmStartTypeName(DWORD start_type);

// Writes one line per service: its name, state, process, start type and image path.
bool ScmDump(sqlite3* db, FILE* out);

// Milliseconds of the Unix clock, for the crash bookkeeping.
long long ScmNowMs();

// The failure-action delay to wait, scaled by the machine setting "service_delay_percent" (default 100), so that
// tests need not wait for the real delays. Called outside a transaction.
constexpr const char* kDelayPercentSetting = "service_delay_percent";
DWORD ScmScaledDelay(DWORD delay_ms);

}  // namespace winsim
