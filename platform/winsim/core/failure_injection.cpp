#include "failure_injection.h"

#include "failure_rule_count.h"
#include "machine_module.h"
#include "machine_store.h"
#include "sql_statement.h"
#include "text_conversion.h"

#include <string.h>

namespace winsim {
namespace {

const char* const kFailureSteps[] = {
    // 1: the rules (machines made before the rules had a part of their own already have the table).
    "CREATE TABLE IF NOT EXISTS failures ("
    "  id INTEGER PRIMARY KEY,"
    "  call TEXT NOT NULL,"                      // a call name; without its A/W suffix it matches both forms
    "  error INTEGER NOT NULL,"                  // the code: a Win32 error, an NTSTATUS or a warning value
    "  remaining INTEGER,"                       // NULL: every time
    "  argument TEXT);",                         // NULL: any argument; else compared without case
    // 2: what the code is.
    "ALTER TABLE failures ADD COLUMN kind TEXT NOT NULL DEFAULT 'error';",  // error, status or warning
    // 3: matching calls let through before the rule fires.
    "ALTER TABLE failures ADD COLUMN skip INTEGER NOT NULL DEFAULT 0;",
};

const SchemaPart kFailureSchema = {"failures", kFailureSteps,
                                   static_cast<int>(sizeof kFailureSteps / sizeof kFailureSteps[0])};

const char* const kKindNames[] = {"error", "status", "warning"};

const char* KindName(FailureKind kind)
{
    return kKindNames[static_cast<int>(kind)];
}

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

// Publishes the number of rules the table holds once the transaction commits, and commits it.
bool CommitWithCount(StoreTransaction* transaction)
{
    SqlStatement count(transaction->db, "SELECT count(*) FROM failures");
    if (!count.Next()) {
        return false;
    }
    FailureRuleCountSet(static_cast<unsigned long long>(count.Int(0)));
    if (!transaction->Commit()) {
        FailureRuleCountSet(1);  // the rules are as they were: a check must look
        return false;
    }
    return true;
}

// Finds the first matching rule of this kind and uses it up (or one of the calls it lets through first); returns its
// code, or 0.
DWORD FireRule(const char* call, FailureKind kind, const std::string& argument, const std::string& full_path)
{
    if (!FailureRulesMayExist()) {
        return 0;
    }
    StoreTransaction transaction;
    if (!transaction.Begin(&kFailureSchema)) {
        return 0;
    }
    long long id = 0;
    DWORD code = 0;
    long long remaining = 0;  // 0: every time
    long long skip = 0;
    {
        std::string generic = GenericName(call);
        SqlStatement find(transaction.db,
                          "SELECT id, error, coalesce(remaining, 0), skip FROM failures WHERE call IN (?1, ?2) "
                          "AND kind = ?3 "
                          "AND (argument IS NULL OR argument = ?4 COLLATE WINCASE OR argument = ?5 COLLATE WINCASE) "
                          "ORDER BY id LIMIT 1");
        find.Bind(call).Bind(generic).Bind(KindName(kind)).Bind(argument).Bind(full_path.empty() ? argument
                                                                                                 : full_path);
        if (!find.Next()) {
            return 0;
        }
        id = find.Int(0);
        code = static_cast<DWORD>(find.Int(1));
        remaining = find.Int(2);
        skip = find.Int(3);
    }
    if (skip > 0) {
        SqlStatement pass(transaction.db, "UPDATE failures SET skip = skip - 1 WHERE id = ?1");
        if (pass.Bind(id).Run()) {
            transaction.Commit();
        }
        return 0;
    }
    if (remaining == 0) {
        return code;
    }
    SqlStatement use(transaction.db, remaining <= 1 ? "DELETE FROM failures WHERE id = ?1"
                                                    : "UPDATE failures SET remaining = remaining - 1 WHERE id = ?1");
    return use.Bind(id).Run() && CommitWithCount(&transaction) ? code : 0;
}

const char* const kFailureTables[] = {"failures", nullptr};

}  // namespace

extern const MachineModule kFailureModule = {
    .name = "failure rules", .schema = &kFailureSchema, .tables = kFailureTables};

bool FailureInjected(const char* call, const std::string& argument, const std::string& full_path)
{
    DWORD saved = GetLastError();
    DWORD error = FireRule(call, FailureKind::kError, argument, full_path);
    SetLastError(error != 0 ? error : saved);
    return error != 0;
}

bool FailureInjected(const char* call, LPCWSTR argument)
{
    return FailureInjected(call, argument != nullptr ? Utf8FromWide(argument) : std::string());
}

bool FailureInjectedStatus(const char* call, const std::string& argument, NTSTATUS* status)
{
    DWORD saved = GetLastError();
    DWORD code = FireRule(call, FailureKind::kStatus, argument, std::string());
    SetLastError(saved);
    *status = static_cast<NTSTATUS>(code);
    return code != 0;
}

bool FailureInjectedWarning(const char* call, const std::string& argument, DWORD* warning)
{
    DWORD saved = GetLastError();
    *warning = FireRule(call, FailureKind::kWarning, argument, std::string());
    SetLastError(saved);
    return *warning != 0;
}

bool FailureAddRule(const char* call, FailureKind kind, DWORD code, unsigned times, const char* argument,
                    unsigned after)
{
    if (call == nullptr || *call == '\0' || code == 0 || static_cast<unsigned>(kind) > 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    StoreTransaction transaction;
    if (!transaction.Begin(&kFailureSchema)) {
        return false;
    }
    std::string code_text = std::to_string(code);
    std::string times_text = std::to_string(times);
    std::string after_text = std::to_string(after);
    return StoreExec(transaction.db,
                     "INSERT INTO failures (call, kind, error, remaining, argument, skip) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     {call, KindName(kind), code_text.c_str(), times == 0 ? nullptr : times_text.c_str(), argument,
                      after_text.c_str()}) &&
           CommitWithCount(&transaction);
}

bool FailureAdd(const char* call, DWORD error, unsigned times, const char* argument, unsigned after)
{
    return FailureAddRule(call, FailureKind::kError, error, times, argument, after);
}

}  // namespace winsim
