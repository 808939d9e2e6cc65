/*
 * Keeps the machine's local user accounts and logon sessions in its SQL store, as one schema part
 * whose numbered steps build the tables and later change them. Step 3 pairs SQL that sets the
 * sessions aside with code that swaps in the rebuilt users table and restores them. Reads and
 * writes go through a StoreTransaction begun on this part. UserAdd checks the name, rejects
 * duplicates, picks a RID, inserts and commits, and only then creates the profile. A machine
 * module ties the part to its two tables and resets the logon sessions when the machine restarts.
 */
#include "accounts.h"

#include "core/diagnostics.h"
#include "core/error_text.h"
#include "core/machine_module.h"
#include "core/sql_statement.h"
#include "core/text_conversion.h"
#include "ntdll/machine_sid.h"
#include "ntdll/sid_bytes.h"
#include "logon_sessions.h"
#include "user_profiles.h"

namespace winsim {

// Session 0 has no user and no logon id. Session 1 belongs to RID 500 on the console with logon id
// 65536. This text is step 2 below, and the columns follow the logon_sessions order: id, user_rid,
// state, station, logon_id.
const char kStartupSessionsSql[] =
    "INSERT INTO logon_sessions VALUES (0, NULL, 'active', 'Services', NULL);"
    "INSERT INTO logon_sessions VALUES (1, 500, 'active', 'Console', 65536);";

namespace {

// Steps are numbered from 1 in array order, and kAccountsStepCode holds one slot per step at the
// same index.
const char* const kAccountsSteps[] = {
    // 1: users (names compare without case) and logon sessions (a session without a user has no logon).
    "CREATE TABLE users ("
    "  rid INTEGER PRIMARY KEY,"
    "  name TEXT NOT NULL UNIQUE COLLATE NOCASE,"
    "  administrator INTEGER NOT NULL,"
    "  profile TEXT NOT NULL,"
    "  hive TEXT NOT NULL);"
    "CREATE TABLE logon_sessions ("
    "  id INTEGER PRIMARY KEY,"
    "  user_rid INTEGER REFERENCES users (rid),"
    "  state TEXT NOT NULL CHECK (state IN ('active', 'disconnected')),"
    "  station TEXT NOT NULL,"
    "  logon_id INTEGER UNIQUE);"
    "INSERT INTO users VALUES (500, 'Administrator', 1, 'C:\\Users\\Administrator',"
    "  'C:\\Users\\Administrator\\NTUSER.DAT');",
    // 2: the sessions of a started machine.
    kStartupSessionsSql,
    // 3: user names compare by the machine's rule (case_folding.h); the sessions wait aside while users is replaced.
    "CREATE TEMP TABLE kept_sessions AS SELECT * FROM logon_sessions;"
    "DELETE FROM logon_sessions;"
    "CREATE TABLE users_rebuilt ("
    "  rid INTEGER PRIMARY KEY,"
    "  name TEXT NOT NULL UNIQUE COLLATE WINCASE,"
    "  administrator INTEGER NOT NULL,"
    "  profile TEXT NOT NULL,"
    "  hive TEXT NOT NULL);",
};

// Step 3's code: users in their new form, then the sessions back (those of a user left out go with it).
bool RebuildUsers(sqlite3* db)
{
    // From here on the orphan query and the restore both read the users table that
    // StoreReplaceTable leaves in place.
    if (!StoreReplaceTable(db, "users")) {
        return false;
    }
    {
        // A kept session survives when its user_rid is NULL or is still in users; every other one
        // is logged here and then left out of the restore.
        SqlStatement orphans(db, "SELECT id, user_rid FROM temp.kept_sessions "
                                 "WHERE user_rid IS NOT NULL AND user_rid NOT IN (SELECT rid FROM users)");
        while (orphans.Next()) {
            LogDiagnostic("machine store: logon_sessions: session %lld dropped with its user %lld", orphans.Int(0),
                          orphans.Int(1));
        }
        // A failed scan ends the step before any session is copied back.
        if (orphans.Failed()) {
            return false;
        }
    }
    // The temp table is dropped only after the copy succeeds; the && skips the drop if the insert
    // fails.
    return StoreExec(db, "INSERT INTO logon_sessions SELECT * FROM temp.kept_sessions "
                         "WHERE user_rid IS NULL OR user_rid IN (SELECT rid FROM users)") &&
           StoreExec(db, "DROP TABLE temp.kept_sessions");
}

// Steps 1 and 2 are SQL only, so their slots are null; RebuildUsers runs as step 3.
bool (*const kAccountsStepCode[])(sqlite3*) = {nullptr, nullptr, RebuildUsers};

constexpr size_t kMaxNameLength = 20;

// Windows' rules for a local account name.
bool ValidName(const std::string& name)
{
    // Accepts 1 to 20 characters, none from the listed set, and at least one character that is not
    // a dot or a space. So "a." passes, while ".." and " . " fail.
    return !name.empty() && name.size() <= kMaxNameLength &&
           name.find_first_of("\"/\\[]:;|=,+*?<>@") == std::string::npos &&
           name.find_first_not_of(". ") != std::string::npos;
}

UserAccount UserFromRow(const SqlStatement& row)
{
    UserAccount user;
    // The column order 0 to 4 matches the SELECT lists in UserFind and UserList.
    user.rid = static_cast<DWORD>(row.Int(0));
    user.name = row.Text(1);
    user.administrator = row.Int(2) != 0;
    user.profile = row.Text(3);
    user.hive = row.Text(4);
    return user;
}

}  // namespace

// The step count comes from the array size, so adding a step to kAccountsSteps changes it;
// kAccountsStepCode must then get a slot too.
const SchemaPart kAccountsSchema = {"accounts", kAccountsSteps,
                                    static_cast<int>(sizeof kAccountsSteps / sizeof kAccountsSteps[0]),
                                    kAccountsStepCode};

bool AccountsBegin(StoreTransaction* transaction, bool write)
{
    return transaction->Begin(&kAccountsSchema, write);
}

// Step 1 inserts the Administrator row, so this only looks it up and commits before creating its
// profile. A failure to begin or to get the domain SID reports GetLastError, and a failed lookup
// reports its own code.
bool AccountsCreateDefaults(std::string* error)
{
    std::vector<BYTE> domain;
    StoreTransaction transaction;
    UserAccount administrator;
    DWORD result = ERROR_SUCCESS;
    if (!AccountsBegin(&transaction) || !MachineDomainSid(&domain)) {
        result = GetLastError();
    } else if ((result = UserFind(transaction.db, "Administrator", &administrator)) == ERROR_SUCCESS) {
        result = transaction.Commit() ? ProfileCreate(administrator) : GetLastError();
    }
    if (result != ERROR_SUCCESS) {
        *error = "cannot create the machine's accounts: " + ErrorText(result);
        return false;
    }
    return true;
}

DWORD UserAdd(const std::string& name, bool administrator, UserAccount* added, DWORD rid)
{
    if (!ValidName(name)) {
        return ERROR_INVALID_ACCOUNT_NAME;
    }
    StoreTransaction transaction;
    if (!AccountsBegin(&transaction)) {
        return GetLastError();
    }
    UserAccount user;
    DWORD found = UserFind(transaction.db, name, &user);
    // Only ERROR_NO_SUCH_USER lets the add go on. An existing name gives ERROR_USER_EXISTS, and a
    // store error passes through.
    if (found != ERROR_NO_SUCH_USER) {
        return found == ERROR_SUCCESS ? ERROR_USER_EXISTS : found;
    }
    // One query gives both values. Column 0 is the larger of the highest RID plus one and
    // kFirstUserRid: with only RID 500 present it is 1000, and with RIDs up to 1003 it is 1004.
    // Column 1 counts rows that already hold the requested RID.
    SqlStatement next(transaction.db, "SELECT MAX(MAX(rid) + 1, ?1), SUM(rid = ?2) FROM users");
    if (!next.Bind(kFirstUserRid).Bind(rid).Next()) {
        return kStoreError;
    }
    // A non-zero count means the requested RID is taken, whatever the name.
    if (next.Int(1) != 0) {
        return ERROR_USER_EXISTS;
    }
    // A RID the caller gives is used as is, even one below 1000; 0 means take the next one.
    user.rid = rid != 0 ? rid : static_cast<DWORD>(next.Int(0));
    user.name = name;
    user.administrator = administrator;
    user.profile = "C:\\Users\\" + name;
    user.hive = user.profile + "\\NTUSER.DAT";
    SqlStatement insert(transaction.db, "INSERT INTO users VALUES (?1, ?2, ?3, ?4, ?5)");
    if (!insert.Bind(user.rid).Bind(user.name).Bind(user.administrator ? 1 : 0).Bind(user.profile).Bind(user.hive)
             .Run()) {
        return kStoreError;
    }
    // The profile is created only after the commit, so a profile failure returns its error while
    // the user stays in the store.
    if (!transaction.Commit()) {
        return GetLastError();
    }
    *added = user;
    return ProfileCreate(user);
}

DWORD UserFind(sqlite3* db, const std::string& name, UserAccount* user)
{
    // Name equality follows the column's collation: NOCASE after step 1, WINCASE after step 3.
    SqlStatement select(db, "SELECT rid, name, administrator, profile, hive FROM users WHERE name = ?1");
    if (select.Bind(name).Next()) {
        *user = UserFromRow(select);
        return ERROR_SUCCESS;
    }
    // Without a row, Failed() tells a store error apart from a missing user.
    return select.Failed() ? kStoreError : ERROR_NO_SUCH_USER;
}

DWORD UserList(sqlite3* db, std::vector<UserAccount>* users)
{
    SqlStatement select(db, "SELECT rid, name, administrator, profile, hive FROM users ORDER BY rid");
    while (select.Next()) {
        users->push_back(UserFromRow(select));
    }
    return select.Failed() ? kStoreError : ERROR_SUCCESS;
}

bool UserSid(const UserAccount& user, std::vector<BYTE>* sid)
{
    std::vector<BYTE> domain;
    if (!MachineDomainSid(&domain)) {
        return false;
    }
    *sid = SidWithRid(domain, user.rid);
    return true;
}

// A restart ends every logon: the machine starts again with session 0 and the Administrator on the console.
namespace {

// The list ends with nullptr.
const char* const kAccountTables[] = {"users", "logon_sessions", nullptr};

bool RebootSessions(std::vector<std::string>*, std::string* error)
{
    StoreTransaction transaction;
    // All three steps share one transaction, and any failure reports GetLastError in the message.
    if (!AccountsBegin(&transaction) || !LogonSessionsReset(transaction.db) || !transaction.Commit()) {
        *error = "cannot reset the logon sessions: " + ErrorText(GetLastError());
        return false;
    }
    return true;
}

}  // namespace

extern const MachineModule kAccountModule = {.name = "users and logon sessions",
                                             .schema = &kAccountsSchema,
                                             .tables = kAccountTables,
                                             .reboot = RebootSessions};

}  // namespace winsim
