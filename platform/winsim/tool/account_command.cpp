// winsim user and winsim session: adds and lists users, logs them on, disconnects and logs off sessions.
#include "account_command.h"
#include "machine_root.h"

#include <sddl.h>

#include "advapi32/logon_sessions.h"
#include "core/error_text.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

using namespace winsim;

const char kAccountUsage[] =
    "  winsim user <root> add <name> [--admin]\n"
    "      adds a local user with the profile C:\\Users\\<name>; --admin makes it a member of Administrators\n"
    "  winsim user <root> list\n"
    "      lists the users: name, SID, administrator or user, profile\n"
    "  winsim session <root> logon <user> [--id <n>]\n"
    "      logs a user on: into session n, else the console when nobody is logged on there, else a new session\n"
    "  winsim session <root> disconnect <id> | logoff <id>\n"
    "      disconnects a session (its user stays logged on) or logs its user off\n"
    "  winsim session <root> list\n"
    "      lists the sessions: id, window station, state, user\n";

namespace {

int Problem(const char* command, const std::string& message)
{
    fprintf(stderr, "winsim %s: %s\n%s", command, message.c_str(), kAccountUsage);
    return 2;
}

int Failed(const char* command, const std::string& what, DWORD error)
{
    fprintf(stderr, "winsim %s: %s: %s\n", command, what.c_str(), winsim::ErrorText(error).c_str());
    return 1;
}

bool ParseSessionId(const char* text, DWORD* id)
{
    char* end = nullptr;
    errno = 0;
    unsigned long value = text != nullptr && *text != '-' ? strtoul(text, &end, 10) : 0;
    if (text == nullptr || *text == '\0' || *text == '-' || *end != '\0' || errno != 0 || value > 0xFFFF) {
        return false;
    }
    *id = static_cast<DWORD>(value);
    return true;
}

std::string SidText(const UserAccount& user)
{
    std::vector<BYTE> sid;
    LPSTR text = nullptr;
    if (!UserSid(user, &sid) || !ConvertSidToStringSidA(sid.data(), &text)) {
        return "?";
    }
    std::string result = text;
    LocalFree(text);
    return result;
}

int ListUsers()
{
    StoreTransaction transaction;
    std::vector<UserAccount> users;
    DWORD error = AccountsBegin(&transaction, false) ? UserList(transaction.db, &users) : GetLastError();
    if (error != ERROR_SUCCESS) {
        return Failed("user", "list", error);
    }
    for (const UserAccount& user : users) {
        printf("%s %s %s %s\n", user.name.c_str(), SidText(user).c_str(),
               user.administrator ? "administrator" : "user", user.profile.c_str());
    }
    return 0;
}

int ListSessions()
{
    StoreTransaction transaction;
    std::vector<LogonSession> sessions;
    DWORD error = AccountsBegin(&transaction, false) ? SessionList(transaction.db, &sessions) : GetLastError();
    if (error != ERROR_SUCCESS) {
        return Failed("session", "list", error);
    }
    for (const LogonSession& session : sessions) {
        printf("%lu %s %s %s\n", static_cast<unsigned long>(session.id), session.station.c_str(),
               session.disconnected ? "disconnected" : "active", session.has_user ? session.user.name.c_str() : "-");
    }
    return 0;
}

// Runs one change to the sessions in a transaction of its own.
int ChangeSessions(const char* what, DWORD (*change)(sqlite3* db, void* context), void* context)
{
    StoreTransaction transaction;
    DWORD error = AccountsBegin(&transaction) ? change(transaction.db, context) : GetLastError();
    if (error == ERROR_SUCCESS && !transaction.Commit()) {
        error = GetLastError();
    }
    return error == ERROR_SUCCESS ? 0 : Failed("session", what, error);
}

struct LogonRequest {
    const char* user;
    const DWORD* id;
    LogonSession session;
};

DWORD Logon(sqlite3* db, void* context)
{
    auto* request = static_cast<LogonRequest*>(context);
    return SessionLogon(db, request->user, request->id, &request->session);
}

DWORD Disconnect(sqlite3* db, void* context)
{
    return SessionDisconnect(db, *static_cast<DWORD*>(context));
}

DWORD Logoff(sqlite3* db, void* context)
{
    return SessionLogoff(db, *static_cast<DWORD*>(context));
}

}  // namespace

int UserCommand(int argc, char** argv)
{
    if (argc < 2) {
        return Problem("user", "give the machine's folder and add or list");
    }
    std::string error;
    if (!UseMachine(argv[0], &error)) {
        fprintf(stderr, "winsim: %s\n", error.c_str());
        return 1;
    }
    if (strcmp(argv[1], "list") == 0 && argc == 2) {
        return ListUsers();
    }
    bool admin = argc == 4 && strcmp(argv[3], "--admin") == 0;
    if (strcmp(argv[1], "add") != 0 || argc < 3 || (argc == 4 && !admin) || argc > 4) {
        return Problem("user", "unknown use of user");
    }
    UserAccount added;
    DWORD result = UserAdd(argv[2], admin, &added);
    return result == ERROR_SUCCESS ? 0 : Failed("user", std::string("add ") + argv[2], result);
}

int SessionCommand(int argc, char** argv)
{
    if (argc < 2) {
        return Problem("session", "give the machine's folder and logon, disconnect, logoff or list");
    }
    std::string error;
    if (!UseMachine(argv[0], &error)) {
        fprintf(stderr, "winsim: %s\n", error.c_str());
        return 1;
    }
    const char* verb = argv[1];
    if (strcmp(verb, "list") == 0 && argc == 2) {
        return ListSessions();
    }
    if (strcmp(verb, "logon") == 0 && (argc == 3 || (argc == 5 && strcmp(argv[3], "--id") == 0))) {
        DWORD id = 0;
        if (argc == 5 && !ParseSessionId(argv[4], &id)) {
            return Problem("session", std::string("not a session id: ") + argv[4]);
        }
        LogonRequest request = {argv[2], argc == 5 ? &id : nullptr, {}};
        int status = ChangeSessions((std::string("logon ") + argv[2]).c_str(), Logon, &request);
        if (status == 0) {
            printf("session %lu (%s)\n", static_cast<unsigned long>(request.session.id),
                   request.session.station.c_str());
        }
        return status;
    }
    bool disconnect = strcmp(verb, "disconnect") == 0;
    if ((disconnect || strcmp(verb, "logoff") == 0) && argc == 3) {
        DWORD id = 0;
        if (!ParseSessionId(argv[2], &id)) {
            return Problem("session", std::string("not a session id: ") + argv[2]);
        }
        return ChangeSessions((std::string(verb) + " " + argv[2]).c_str(), disconnect ? Disconnect : Logoff, &id);
    }
    return Problem("session", std::string("unknown use of session ") + verb);
}

bool RunAsUserToken(const char* user, const char* session, bool elevated, HANDLE* token, std::string* error)
{
    DWORD id = 0;
    if (session != nullptr && !ParseSessionId(session, &id)) {
        *error = std::string("not a session id: ") + session;
        return false;
    }
    StoreTransaction transaction;
    TokenContents contents;
    DWORD result = AccountsBegin(&transaction, false)
                       ? SessionUserToken(transaction.db, user, session != nullptr ? &id : nullptr, elevated,
                                          &contents)
                       : GetLastError();
    if (result == ERROR_NO_SUCH_LOGON_SESSION) {
        *error = std::string(user) + " is not logged on" +
                 (session != nullptr ? " in session " + std::string(session) : std::string()) +
                 " (winsim session <root> logon " + user + ")";
        return false;
    }
    if (result == ERROR_SUCCESS) {
        *token = TokenHandleCreate(contents, TOKEN_ALL_ACCESS, false);
        result = *token != nullptr ? ERROR_SUCCESS : GetLastError();
    }
    if (result != ERROR_SUCCESS) {
        *error = std::string("cannot run as ") + user + ": " + winsim::ErrorText(result);
        return false;
    }
    return true;
}
