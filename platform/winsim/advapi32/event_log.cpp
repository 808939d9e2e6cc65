// RegisterEventSourceW, ReportEventW and DeregisterEventSource over the store's table of events.
#include "event_log.h"

#include "core/failure_injection.h"
#include "core/machine_module.h"
#include "core/machine_store.h"
#include "core/sql_statement.h"
#include "core/text_conversion.h"
#include "ntdll/handle_table.h"

namespace winsim {
namespace {

// Each string is one schema step applied by the store. Strings rows point at their event by id and
// keep the insertion order through position. The time column defaults to UTC with fractional
// seconds.
const char* const kEventLogSteps[] = {
    // 1
    "CREATE TABLE event_log ("
    "  id INTEGER PRIMARY KEY,"
    "  time TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now')),"  // UTC
    "  pid INTEGER NOT NULL,"
    "  source TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  category INTEGER NOT NULL,"
    "  event_id INTEGER NOT NULL);"
    "CREATE TABLE event_log_strings ("
    "  event INTEGER NOT NULL REFERENCES event_log(id),"
    "  position INTEGER NOT NULL,"
    "  text TEXT NOT NULL,"
    "  PRIMARY KEY (event, position));",
};

// The step count is computed from the array, so appending a step needs no other edit.
const SchemaPart kEventLogSchema = {"event_log", kEventLogSteps,
                                    static_cast<int>(sizeof kEventLogSteps / sizeof kEventLogSteps[0])};
// The list of tables owned by this module ends with a null pointer.
const char* const kEventLogTables[] = {"event_log", "event_log_strings", nullptr};

// The header must be the first member, because DestroySource casts the KernelObject pointer
// straight back to EventSource.
struct EventSource {
    KernelObject header;
    std::string name;
};

void DestroySource(KernelObject* object)
{
    delete reinterpret_cast<EventSource*>(object);
}

const HandleKind kEventSourceKind = {"EventSource", DestroySource, nullptr, nullptr};

bool DumpEvents(sqlite3* db, FILE* out);

// Labels the ReportEvent type word. EVENTLOG_SUCCESS and any unknown value both print as
// "success".
const char* TypeName(WORD type)
{
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return "error";
    case EVENTLOG_WARNING_TYPE:
        return "warning";
    case EVENTLOG_INFORMATION_TYPE:
        return "information";
    case EVENTLOG_AUDIT_SUCCESS:
        return "audit success";
    case EVENTLOG_AUDIT_FAILURE:
        return "audit failure";
    default:
        return "success";
    }
}

// Ignores the connection it is given and reads through EventLogPrint, which opens its own store
// transaction.
bool DumpEvents(sqlite3* db, FILE* out)
{
    (void)db;
    return EventLogPrint(out);
}

}  // namespace

extern const MachineModule kEventLogModule = {
    .name = "event log", .schema = &kEventLogSchema, .tables = kEventLogTables, .dump = DumpEvents};

bool EventLogPrint(FILE* out)
{
    // All events are read before any output, so a store failure prints nothing.
    std::vector<EventRecord> events;
    if (!EventLogRead(&events)) {
        return false;
    }
    for (const EventRecord& event : events) {
        std::string text;
        // Without message text, the insertion strings follow the placeholder, each in double
        // quotes. For example, strings {"a", "b"} give: (no message text) "a" "b".
        if (!EventLogMessageText(event, &text)) {
            text = "(no message text)";
            for (const std::string& insertion : event.strings) {
                text += " \"" + insertion + "\"";
            }
        }
        // Trailing CR and LF characters are stripped so each event stays on one output line.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        // The event id prints as eight hex digits; for example, 1000 prints as 0x000003E8.
        fprintf(out, "%s %s %s 0x%08X category %u: %s\n", event.time.c_str(), event.source.c_str(),
                TypeName(event.type), event.event_id, event.category, text.c_str());
    }
    return true;
}

bool EventLogRead(std::vector<EventRecord>* events)
{
    StoreTransaction transaction;
    if (!transaction.Begin(&kEventLogSchema, false)) {
        return false;
    }
    SqlStatement rows(transaction.db,
                      "SELECT id, time, pid, source, type, category, event_id FROM event_log ORDER BY id");
    while (rows.Next()) {
        // The row id in column 0 is not stored in the record; it only selects the event's strings
        // below.
        EventRecord event = {rows.Text(1), rows.Int(2), rows.Text(3), static_cast<WORD>(rows.Int(4)),
                             static_cast<WORD>(rows.Int(5)), static_cast<DWORD>(rows.Int(6)), {}};
        // Runs one query per event, ordered by position, so the strings come back in the order
        // they were reported.
        SqlStatement strings(transaction.db, "SELECT text FROM event_log_strings WHERE event = ?1 ORDER BY position");
        strings.Bind(rows.Int(0));
        while (strings.Next()) {
            event.strings.push_back(strings.Text(0));
        }
        // A failure here abandons the read, although events already pushed stay in *events.
        if (strings.Failed()) {
            return StoreFailed(transaction.db, "read event strings");
        }
        events->push_back(event);
    }
    return rows.Failed() ? StoreFailed(transaction.db, "read events") : true;
}

bool EventLogMessageText(const EventRecord& event, std::string* text)
{
    WideString key = WideFromUtf8("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + event.source);
    WCHAR file[MAX_PATH + 1] = {};
    // The size leaves out the last WCHAR, which the initializer zeroed, so the path stays
    // terminated even if the registry value is not.
    DWORD size = sizeof file - sizeof(WCHAR);
    DWORD type = 0;
    HKEY source_key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &source_key) != ERROR_SUCCESS) {
        return false;
    }
    LONG read = RegQueryValueExW(source_key, u"EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(file), &size);
    RegCloseKey(source_key);
    if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    // Loading as a data file maps the module only for its message resources, without running its
    // code.
    HMODULE module = LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr) {
        return false;
    }
    std::vector<WideString> strings;
    std::vector<DWORD_PTR> arguments;
    // All wide strings are built before any pointers are taken, because push_back may reallocate
    // and move the strings, which would leave earlier c_str pointers dangling.
    for (const std::string& insertion : event.strings) {
        strings.push_back(WideFromUtf8(insertion));
    }
    for (const WideString& insertion : strings) {
        arguments.push_back(reinterpret_cast<DWORD_PTR>(insertion.c_str()));
    }
    // Pads the array to 99 entries with empty strings, the highest insert number a message can
    // use. A message that refers to more inserts than the event has then gets an empty string
    // instead of reading past the array.
    arguments.resize(99, reinterpret_cast<DWORD_PTR>(u""));
    LPWSTR message = nullptr;
    // Language 0 lets FormatMessageW choose the language. The buffer is allocated by the call and
    // freed with LocalFree below.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                      FORMAT_MESSAGE_ARGUMENT_ARRAY,
                                  module, event.event_id, 0, reinterpret_cast<LPWSTR>(&message), 0,
                                  reinterpret_cast<va_list*>(arguments.data()));
    // The module can be freed before the result is checked, because the message lives in its own
    // allocated buffer.
    FreeLibrary(module);
    if (length == 0) {
        return false;
    }
    *text = Utf8FromWide(message, length);
    LocalFree(message);
    return true;
}

}  // namespace winsim

using namespace winsim;

// Failure injection is keyed by the source name and is checked before any validation.
extern "C" HANDLE WINAPI RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName)
{
    std::string name = lpSourceName != nullptr ? Utf8FromWide(lpSourceName) : std::string();
    if (FailureInjected("RegisterEventSourceW", name)) {
        return nullptr;
    }
    // Only the local machine is served, so any non-empty server name fails.
    if (lpUNCServerName != nullptr && lpUNCServerName[0] != 0) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    if (name.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The source need not exist in the registry; only its name is kept, and message files are
    // looked up only when printing.
    EventSource* source = new EventSource;
    ObjectInit(&source->header, &kEventSourceKind);
    source->name = name;
    return HandleCreate(&source->header, 0, false);
}

extern "C" BOOL WINAPI DeregisterEventSource(HANDLE hEventLog)
{
    // ObjectRelease balances this lookup, as it does in ReportEventW; CloseHandle then drops the
    // handle itself.
    EventSource* source = RecordFromHandle<EventSource>(hEventLog, &kEventSourceKind);
    if (source == nullptr) {
        return FALSE;
    }
    ObjectRelease(&source->header);
    return CloseHandle(hEventLog);
}

extern "C" BOOL WINAPI ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                                    WORD wNumStrings, DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData)
{
    (void)lpUserSid;
    (void)dwDataSize;
    (void)lpRawData;
    if (FailureInjected("ReportEventW")) {
        return FALSE;
    }
    EventSource* source = RecordFromHandle<EventSource>(hEventLog, &kEventSourceKind);
    if (source == nullptr) {
        return FALSE;
    }
    // The name is copied before the release, so the record is not touched afterwards.
    std::string name = source->name;
    ObjectRelease(&source->header);
    // This check comes after the handle check, so a bad handle reports its own error first.
    if (wNumStrings != 0 && lpStrings == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    StoreTransaction transaction;
    if (!transaction.Begin(&kEventLogSchema)) {
        return FALSE;
    }
    SqlStatement insert(transaction.db, "INSERT INTO event_log (pid, source, type, category, event_id) "
                                        "VALUES (?1, ?2, ?3, ?4, ?5)");
    // The user SID and raw data are not stored. The time comes from the column default.
    insert.Bind(GetCurrentProcessId()).Bind(name).Bind(wType).Bind(wCategory).Bind(dwEventID);
    if (!insert.Run()) {
        return StoreFailed(transaction.db, "report event");
    }
    // The new event's row id links its strings, and it is read on the same connection inside the
    // transaction.
    long long event = sqlite3_last_insert_rowid(transaction.db);
    for (WORD i = 0; i < wNumStrings; ++i) {
        SqlStatement text(transaction.db, "INSERT INTO event_log_strings (event, position, text) VALUES (?1, ?2, ?3)");
        // A null string pointer is stored as empty text so positions stay contiguous from 0.
        text.Bind(event).Bind(i).Bind(lpStrings[i] != nullptr ? Utf8FromWide(lpStrings[i]) : std::string());
        if (!text.Run()) {
            return StoreFailed(transaction.db, "report event strings");
        }
    }
    // Commit is reached only after the event and every one of its strings were inserted.
    return transaction.Commit();
}
