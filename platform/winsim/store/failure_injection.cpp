#include "failure_injection.h"

#include "machine_store.h"
#include "../kernel32/text_conversion.h"

#include <string.h>

#include <mutex>

namespace winsim {
namespace {

// The call name without its A or W suffix ("CreateFileW" -> "CreateFile"), or the name itself.
std::string GenericName(const char* call)
{
    size_t length = strlen(call);
    if (length > 2 && (call[length - 1] == 'A' || call[length - 1] == 'W') && call[length - 2] >= 'a' &&
        call[length - 2] <= 'z') {
        return std::string(call, length - 1);
    }
    return call;
}

struct RuleCache {
    std::mutex lock;
    bool valid = false;
    unsigned long long version = 0;
    bool any = false;
};

RuleCache& TheRuleCache()
{
    static RuleCache* cache = new RuleCache;
    return *cache;
}

bool ReadAnyRule()
{
    StoreTransaction transaction;
    if (!transaction.Begin(nullptr, false)) {
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    bool any = sqlite3_prepare_v2(transaction.db, "SELECT 1 FROM failures LIMIT 1", -1, &statement, nullptr) ==
                   SQLITE_OK &&
               sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return any;
}

// Whether the store holds any rule; read again only when the store has changed.
bool AnyRule()
{
    unsigned long long version;
    if (!StoreVersion(&version)) {
        return false;
    }
    RuleCache& cache = TheRuleCache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (!cache.valid || cache.version != version) {
        cache.any = ReadAnyRule();  // a change after `version` was taken moves the version again
        cache.version = version;
        cache.valid = true;
    }
    return cache.any;
}

// Finds the first matching rule and uses it up; returns its error, or 0.
DWORD FireRule(const char* call, const std::string& argument, const std::string& full_path)
{
    StoreTransaction transaction;
    if (!transaction.Begin()) {
        return 0;
    }
    std::string generic = GenericName(call);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(transaction.db,
                           "SELECT id, error, remaining FROM failures WHERE call IN (?1, ?2) AND "
                           "(argument IS NULL OR argument = ?3 COLLATE NOCASE OR argument = ?4 COLLATE NOCASE) "
                           "ORDER BY id LIMIT 1",
                           -1, &statement, nullptr) != SQLITE_OK) {
        StoreFailed(transaction.db, "read failure rules");
        return 0;
    }
    sqlite3_bind_text(statement, 1, call, -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, generic.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 3, argument.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(statement, 4, full_path.empty() ? argument.c_str() : full_path.c_str(), -1, SQLITE_STATIC);
    DWORD error = 0;
    std::string id;
    bool limited = false;
    long long remaining = 0;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        id = std::to_string(sqlite3_column_int64(statement, 0));
        error = static_cast<DWORD>(sqlite3_column_int64(statement, 1));
        limited = sqlite3_column_type(statement, 2) != SQLITE_NULL;
        remaining = sqlite3_column_int64(statement, 2);
    }
    sqlite3_finalize(statement);
    if (error == 0) {
        return 0;
    }
    if (limited) {
        bool used = remaining <= 1 ? StoreExec(transaction.db, "DELETE FROM failures WHERE id = ?1", {id.c_str()})
                                   : StoreExec(transaction.db,
                                               "UPDATE failures SET remaining = remaining - 1 WHERE id = ?1",
                                               {id.c_str()});
        if (!used || !transaction.Commit()) {
            return 0;
        }
    }
    return error;
}

}  // namespace

bool FailureInjected(const char* call, const std::string& argument, const std::string& full_path)
{
    DWORD saved = GetLastError();
    DWORD error = AnyRule() ? FireRule(call, argument, full_path) : 0;
    SetLastError(error != 0 ? error : saved);
    return error != 0;
}

bool FailureInjected(const char* call, LPCWSTR argument)
{
    return FailureInjected(call, argument != nullptr ? Utf8FromWide(argument) : std::string());
}

bool FailureAdd(const char* call, DWORD error, unsigned times, const char* argument)
{
    if (call == nullptr || *call == '\0' || error == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    StoreTransaction transaction;
    if (!transaction.Begin()) {
        return false;
    }
    std::string error_text = std::to_string(error);
    std::string times_text = std::to_string(times);
    return StoreExec(transaction.db, "INSERT INTO failures (call, error, remaining, argument) VALUES (?1, ?2, ?3, ?4)",
                     {call, error_text.c_str(), times == 0 ? nullptr : times_text.c_str(), argument}) &&
           transaction.Commit();
}

}  // namespace winsim
