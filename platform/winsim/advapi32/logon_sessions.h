// Logon sessions: session 0 for services, the console session 1, and a session of its own (RDP-Tcp#<n>) for each
// further logon. A session with a user has a logon (its identifier is in the logon SID of the user's tokens) and
// is active or disconnected.
#pragma once

#include "ntdll/token_object.h"
#include "accounts.h"

#include <windows.h>

#include <string>
#include <vector>

namespace winsim {

struct LogonSession {
    DWORD id = 0;
    bool has_user = false;
    UserAccount user;  // when has_user
    bool disconnected = false;
    std::string station;  // the window station: Services, Console or RDP-Tcp#<n>
    DWORD logon_id = 0;   // when has_user
};

// Logs a user on. Into session `id` when given (a disconnected session of the same user is reconnected; session 0
// takes no logon: ERROR_ACCESS_DENIED; one with another user: ERROR_ALREADY_EXISTS); otherwise into the user's
// disconnected session, else the console when nobody is logged on there, else a new session from 2 upward.
// ERROR_NO_SUCH_USER for an unknown user.
DWORD SessionLogon(sqlite3* db, const std::string& user, const DWORD* id, LogonSession* session);

// Disconnects a session (its user stays logged on) or logs its user off (a session other than the console ends).
// ERROR_ACCESS_DENIED for session 0, ERROR_NO_SUCH_LOGON_SESSION for a session without a user.
DWORD SessionDisconnect(sqlite3* db, DWORD id);
DWORD SessionLogoff(sqlite3* db, DWORD id);

// ERROR_SUCCESS, ERROR_NO_SUCH_LOGON_SESSION or a store error.
DWORD SessionFind(sqlite3* db, DWORD id, LogonSession* session);

// Every session, by id.
DWORD SessionList(sqlite3* db, std::vector<LogonSession>* sessions);

// The token of a program `user` runs in the session `id` (null: the user's first active session, else the first
// disconnected one), where the user is logged on: the filtered token for an administrator unless `elevated`; the
// built-in Administrator's is always elevated. ERROR_NO_SUCH_LOGON_SESSION when the user is not logged on there.
DWORD SessionUserToken(sqlite3* db, const std::string& user, const DWORD* id, bool elevated, TokenContents* token);

// The sessions of a machine that has just started: session 0 and the Administrator on the console.
bool LogonSessionsReset(sqlite3* db);

}  // namespace winsim
