// The machine's local user accounts, and the store part that holds them and the logon sessions
// (logon_sessions.h).
#pragma once

#include "core/machine_store.h"

#include <windows.h>

#include <string>
#include <vector>

namespace winsim {

extern const SchemaPart kAccountsSchema;

// Begins a transaction on the accounts part. The part comes with the machine's first accounts: the built-in
// Administrator, session 0 and the console session 1 with the Administrator logged on.
bool AccountsBegin(StoreTransaction* transaction, bool write = true);

// The sessions of a machine that has just started: services in session 0, the Administrator on the console in the
// logon of the machine's default token (kConsoleLogonId).
extern const char kStartupSessionsSql[];

constexpr DWORD kAdministratorRid = 500;
constexpr DWORD kFirstUserRid = 1000;

struct UserAccount {
    DWORD rid = 0;
    std::string name;
    bool administrator = false;  // a member of BUILTIN\Administrators
    std::string profile;         // C:\Users\<name>
    std::string hive;            // the profile's NTUSER.DAT
};

// Gives the machine its domain SID, the built-in Administrator with a profile, session 0 and the console
// session; what is there already stays. Machine creation calls it. False with a message in `error`.
bool AccountsCreateDefaults(std::string* error);

// Adds a user (the RID given, or without one the next from 1000 upward) and creates its profile (user_profiles.h).
// ERROR_SUCCESS, ERROR_INVALID_ACCOUNT_NAME, ERROR_USER_EXISTS (names compare without case; or the RID is taken), or
// the error of the store or the profile.
DWORD UserAdd(const std::string& name, bool administrator, UserAccount* added, DWORD rid = 0);

// A user by name (without case): ERROR_SUCCESS, ERROR_NO_SUCH_USER or a store error.
DWORD UserFind(sqlite3* db, const std::string& name, UserAccount* user);

// Every user, by RID.
DWORD UserList(sqlite3* db, std::vector<UserAccount>* users);

// A user's SID: the machine's domain SID and the user's RID. False with the last error set.
bool UserSid(const UserAccount& user, std::vector<BYTE>* sid);

}  // namespace winsim
