// StartInAllSessions: a command line started once in every session with a logged-on user, as that user, with the
// user's environment, on the interactive desktop.
#include "discwarden.h"

#include <userenv.h>
#include <wtsapi32.h>

namespace {

// A duplicate token asked for with no access gets the same access as the token it copies.
const DWORD kSameAccess = 0;

void StartInSession(DWORD index, const WTS_SESSION_INFOW& session, LPWSTR commandLine)
{
    LPWSTR userName = nullptr;
    DWORD bytes = 0;
    if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session.SessionId, WTSUserName, &userName, &bytes)) {
        DebugLog(TEXT("WTSQuerySessionInformation() failed for session #%d (id=%d, name=%s) (error %u)"), index,
                 session.SessionId, session.pWinStationName, GetLastError());
        return;
    }
    DebugLog(TEXT("Session #%d: id=%d, name=%s, username=%s"), index, session.SessionId, session.pWinStationName,
             userName);
    HANDLE userToken = nullptr;
    HANDLE primaryToken = nullptr;
    LPVOID environment = nullptr;
    if (userName[0] == 0) {
        // nobody is logged on in this session
    } else if (!WTSQueryUserToken(session.SessionId, &userToken)) {
        DebugLog(TEXT("WTSQueryUserToken() failed (error %u)"), GetLastError());
    } else if (!DuplicateTokenEx(userToken, kSameAccess, nullptr, SecurityImpersonation, TokenPrimary,
                                 &primaryToken)) {
        DebugLog(TEXT("DuplicateTokenEx() failed (error %u)"), GetLastError());
    } else if (!CreateEnvironmentBlock(&environment, primaryToken, FALSE)) {
        DebugLog(TEXT("CreateEnvironmentBlock() failed (error %u)"), GetLastError());
    } else {
        WCHAR desktop[] = TEXT("winsta0\\default");
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        startup.lpDesktop = desktop;
        PROCESS_INFORMATION process = {};
        if (CreateProcessAsUserW(primaryToken, nullptr, commandLine, nullptr, nullptr, FALSE,
                                 CREATE_UNICODE_ENVIRONMENT, environment, nullptr, &startup, &process)) {
            CloseHandle(process.hProcess);
            CloseHandle(process.hThread);
            DebugLog(TEXT("Pealwick started successfully."));
        } else {
            DebugLog(TEXT("CreateProcessAsUser() failed (error %u)"), GetLastError());
        }
    }
    if (environment != nullptr) {
        DestroyEnvironmentBlock(environment);
    }
    if (primaryToken != nullptr) {
        CloseHandle(primaryToken);
    }
    if (userToken != nullptr) {
        CloseHandle(userToken);
    }
    WTSFreeMemory(userName);
}

}  // namespace

void StartInAllSessions(LPWSTR commandLine)
{
    DebugLog(TEXT("Attempting to start '%s' in all sessions"), commandLine);
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count)) {
        DebugLog(TEXT("WTSEnumerateSessions() failed (error %u)"), GetLastError());
        return;
    }
    DebugLog(TEXT("Found %d active sessions"), count);
    for (DWORD i = 0; i < count; ++i) {
        StartInSession(i, sessions[i], commandLine);
    }
    WTSFreeMemory(sessions);
}
