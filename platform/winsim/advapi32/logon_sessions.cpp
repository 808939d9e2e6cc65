/*
 * Keeps the machine's logon sessions as rows of logon_sessions, left-joined with users to build
 * LogonSession records. Session 0 belongs to services and is refused for logon, disconnect and
 * logoff. Session 1 is the console, whose row stays with a null user when nobody is logged on;
 * other sessions take ids from 2 with stations named RDP-Tcp#n and are deleted at logoff.
 * SessionLogon chooses a session to reconnect or a free id, StartLogon writes the row, SetState
 * switches between active and disconnected, and SessionUserToken builds a token from the user's
 * session.
 */
#include "logon_sessions.h"

#include "core/sql_statement.h"
#include "ntdll/machine_sid.h"
#include "ntdll/token_builder.h"

namespace winsim {
namespace {

constexpr DWORD kServicesSession = 0;
constexpr DWORD kConsoleSession = 1;

// The left join keeps the userless console row. Callers append their condition after the trailing
// space.
constexpr const char* kSelectSession =
    "SELECT s.id, s.state, s.station, s.logon_id, u.rid, u.name, u.administrator, u.profile, u.hive "
    "FROM logon_sessions s LEFT JOIN users u ON u.rid = s.user_rid ";

LogonSession SessionFromRow(const SqlStatement& row)
{
    LogonSession session;
    session.id = static_cast<DWORD>(row.Int(0));
    session.disconnected = row.Text(1) == "disconnected";
    session.station = row.Text(2);
    session.logon_id = static_cast<DWORD>(row.Int(3));
    // Whether a session has a user rests on a non-empty joined user name.
    session.has_user = !row.Text(5).empty();
    if (session.has_user) {
        session.user = {static_cast<DWORD>(row.Int(4)), row.Text(5), row.Int(6) != 0, row.Text(7), row.Text(8)};
    }
    return session;
}

// The parameter is bound to ?1 whenever the condition is non-empty.
DWORD SelectSessions(sqlite3* db, const std::string& condition, long long parameter,
                     std::vector<LogonSession>* sessions)
{
    SqlStatement select(db, (kSelectSession + condition).c_str());
    if (!condition.empty()) {
        select.Bind(parameter);
    }
    while (select.Next()) {
        sessions->push_back(SessionFromRow(select));
    }
    return select.Failed() ? kStoreError : ERROR_SUCCESS;
}

DWORD SetState(sqlite3* db, DWORD id, const char* state)
{
    SqlStatement update(db, "UPDATE logon_sessions SET state = ?2 WHERE id = ?1");
    return update.Bind(id).Bind(std::string(state)).Run() ? ERROR_SUCCESS : kStoreError;
}

// The session a logon without a given id goes to: the console when nobody is logged on there, else the lowest
// free id from 2.
DWORD FreeSession(sqlite3* db, DWORD* id)
{
    SqlStatement console(db, "SELECT user_rid IS NULL FROM logon_sessions WHERE id = 1");
    // The console counts as free when its row is missing or has no user.
    bool console_free = !console.Next() || console.Int(0) != 0;
    if (console.Failed()) {
        return kStoreError;
    }
    if (console_free) {
        *id = kConsoleSession;
        return ERROR_SUCCESS;
    }
    // Candidates are each existing id plus one, with 1 added so that 2 is always a candidate; the
    // smallest id not already taken wins. For example, ids {0, 1, 2, 4} give candidates 2, 3 and
    // 5, and since 2 is taken the result is 3.
    SqlStatement free(db,
                      "SELECT MIN(id + 1) FROM (SELECT id FROM logon_sessions UNION SELECT 1) "
                      "WHERE id + 1 >= 2 AND id + 1 NOT IN (SELECT id FROM logon_sessions)");
    if (!free.Next()) {
        return kStoreError;
    }
    *id = static_cast<DWORD>(free.Int(0));
    return ERROR_SUCCESS;
}

// Starts a logon of `user` in session `id` (new, or the console without a user).
DWORD StartLogon(sqlite3* db, const UserAccount& user, DWORD id)
{
    // The first column is one above the highest RDP-Tcp#n number, or 0 if there is none; substr
    // from 9 skips the eight-character prefix, so Console, RDP-Tcp#0 and RDP-Tcp#3 give 4. The
    // second column is the next logon id, never below kConsoleLogonId.
    SqlStatement station(db,
                         "SELECT COALESCE(MAX(CASE WHEN station LIKE 'RDP-Tcp#%' "
                         "  THEN CAST(substr(station, 9) AS INTEGER) END) + 1, 0), "
                         "MAX(COALESCE(MAX(logon_id) + 1, 0), ?1) FROM logon_sessions");
    if (!station.Bind(kConsoleLogonId).Next()) {
        return kStoreError;
    }
    // The upsert lets the console row that outlived a logoff be refilled in place, keeping its
    // station name.
    SqlStatement insert(db,
                        "INSERT INTO logon_sessions (id, user_rid, state, station, logon_id) "
                        "VALUES (?1, ?2, 'active', ?3, ?4) ON CONFLICT (id) DO UPDATE SET "
                        "user_rid = excluded.user_rid, state = 'active', logon_id = excluded.logon_id");
    std::string name = id == kConsoleSession ? "Console" : "RDP-Tcp#" + std::to_string(station.Int(0));
    return insert.Bind(id).Bind(user.rid).Bind(name).Bind(station.Int(1)).Run() ? ERROR_SUCCESS : kStoreError;
}

// The session of a logged-on user that a request names; ERROR_NO_SUCH_LOGON_SESSION when there is none.
DWORD UserSession(sqlite3* db, const UserAccount& user, const DWORD* id, LogonSession* found)
{
    std::vector<LogonSession> sessions;
    // Sorting by state puts active sessions before disconnected ones, then orders by id, so with
    // no id requested the user's lowest active session wins.
    DWORD error = SelectSessions(db, "WHERE s.user_rid = ?1 ORDER BY s.state = 'disconnected', s.id", user.rid,
                                 &sessions);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    for (const LogonSession& session : sessions) {
        if (id == nullptr || session.id == *id) {
            *found = session;
            return ERROR_SUCCESS;
        }
    }
    return ERROR_NO_SUCH_LOGON_SESSION;
}

// A session with a user that a disconnect or logoff may act on.
DWORD UserBearingSession(sqlite3* db, DWORD id, LogonSession* session)
{
    // The services session is refused before any lookup.
    if (id == kServicesSession) {
        return ERROR_ACCESS_DENIED;
    }
    DWORD error = SessionFind(db, id, session);
    // A row without a user, such as the free console, counts as no session.
    return error == ERROR_SUCCESS && !session->has_user ? ERROR_NO_SUCH_LOGON_SESSION : error;
}

}  // namespace

DWORD SessionLogon(sqlite3* db, const std::string& name, const DWORD* id, LogonSession* session)
{
    UserAccount user;
    DWORD error = UserFind(db, name, &user);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    if (id != nullptr && *id == kServicesSession) {
        return ERROR_ACCESS_DENIED;
    }
    LogonSession existing;
    DWORD target = 0;
    if (id != nullptr) {
        target = *id;
        error = SessionFind(db, target, &existing);
        // For an explicit id: if another user holds it, or this user holds it while still active,
        // the logon fails. If this user holds it disconnected, the session is reconnected. If the
        // id is missing or userless, a fresh logon starts there.
        if (error == ERROR_SUCCESS && existing.has_user &&
            (existing.user.rid != user.rid || !existing.disconnected)) {
            return ERROR_ALREADY_EXISTS;
        }
        error = error == ERROR_NO_SUCH_LOGON_SESSION ? ERROR_SUCCESS : error;
    } else {
        // UserSession returns an active session first if the user has one. Only a user whose
        // sessions are all disconnected is reconnected; otherwise a new session is allocated, so a
        // user can hold several.
        error = UserSession(db, user, nullptr, &existing);
        if (error == ERROR_SUCCESS && existing.disconnected) {
            target = existing.id;
        } else {
            error = error == ERROR_SUCCESS || error == ERROR_NO_SUCH_LOGON_SESSION ? FreeSession(db, &target) : error;
            // Clearing the found session makes the step below start a new logon instead of
            // reactivating the user's active session.
            existing = LogonSession();
        }
    }
    if (error == ERROR_SUCCESS) {
        // Reconnecting only flips the state back to active and keeps the station and logon id.
        error = existing.has_user ? SetState(db, target, "active") : StartLogon(db, user, target);
    }
    // Reads the row back so the caller sees what the store holds.
    return error == ERROR_SUCCESS ? SessionFind(db, target, session) : error;
}

DWORD SessionDisconnect(sqlite3* db, DWORD id)
{
    LogonSession session;
    DWORD error = UserBearingSession(db, id, &session);
    // A disconnect keeps the user and logon id, so a later logon by that user reconnects here.
    return error == ERROR_SUCCESS ? SetState(db, id, "disconnected") : error;
}

DWORD SessionLogoff(sqlite3* db, DWORD id)
{
    LogonSession session;
    DWORD error = UserBearingSession(db, id, &session);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    // The console stays, waiting for the next logon.
    SqlStatement end(db, id == kConsoleSession ? "UPDATE logon_sessions SET user_rid = NULL, logon_id = NULL, "
                                                 "state = 'active' WHERE id = ?1"
                                               : "DELETE FROM logon_sessions WHERE id = ?1");
    // At logoff the console row clears its user and logon id; any other session's row is deleted.
    return end.Bind(id).Run() ? ERROR_SUCCESS : kStoreError;
}

DWORD SessionFind(sqlite3* db, DWORD id, LogonSession* session)
{
    std::vector<LogonSession> sessions;
    DWORD error = SelectSessions(db, "WHERE s.id = ?1", id, &sessions);
    if (error == ERROR_SUCCESS && sessions.empty()) {
        return ERROR_NO_SUCH_LOGON_SESSION;
    }
    if (error == ERROR_SUCCESS) {
        *session = sessions[0];
    }
    return error;
}

DWORD SessionList(sqlite3* db, std::vector<LogonSession>* sessions)
{
    // Lists every row, including a free console with has_user false.
    return SelectSessions(db, "ORDER BY s.id", 0, sessions);
}

// The session is chosen as in UserSession, so a user with no session gets
// ERROR_NO_SUCH_LOGON_SESSION. The token is elevated when asked, or always for the built-in
// administrator's rid.
DWORD SessionUserToken(sqlite3* db, const std::string& name, const DWORD* id, bool elevated, TokenContents* token)
{
    UserAccount user;
    LogonSession session;
    std::vector<BYTE> domain;
    DWORD error = UserFind(db, name, &user);
    if (error == ERROR_SUCCESS) {
        error = UserSession(db, user, id, &session);
    }
    if (error == ERROR_SUCCESS && !MachineDomainSid(&domain)) {
        error = GetLastError();
    }
    if (error != ERROR_SUCCESS) {
        return error;
    }
    *token = InteractiveToken({domain, user.rid, user.administrator, elevated || user.rid == kAdministratorRid,
                               session.id, session.logon_id});
    return ERROR_SUCCESS;
}

bool LogonSessionsReset(sqlite3* db)
{
    // Restores the startup rows; the startup SQL runs only if the delete succeeded.
    return StoreExec(db, "DELETE FROM logon_sessions") && StoreExec(db, kStartupSessionsSql);
}

}  // namespace winsim
