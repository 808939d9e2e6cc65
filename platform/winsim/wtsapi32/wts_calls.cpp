// WTSEnumerateSessionsW, WTSQuerySessionInformationW, WTSQueryUserToken and WTSFreeMemory over the logon sessions.
#include <windows.h>
#include <wtsapi32.h>

#include "advapi32/logon_sessions.h"
#include "core/failure_injection.h"
#include "core/machine_store.h"
#include "core/text_conversion.h"
#include "ntdll/privileges.h"

#include <string.h>

namespace winsim {
namespace {

// Session 0 and any disconnected session count as disconnected. Otherwise a session with a user is
// active and one without a user is connected.
WTS_CONNECTSTATE_CLASS StateOf(const LogonSession& session)
{
    if (session.id == 0 || session.disconnected) {
        return WTSDisconnected;  // the services' session has no console either
    }
    return session.has_user ? WTSActive : WTSConnected;
}

// A LocalAlloc block of a wide string, its size in bytes with the terminator.
LPWSTR WideBlock(const std::string& text, DWORD* bytes)
{
    // *bytes is set before the allocation, so it holds the size even when LocalAlloc fails and
    // null is returned. A string of three characters gives 8 bytes.
    WideString wide = WideFromUtf8(text);
    *bytes = static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR));
    auto* block = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, *bytes));
    if (block != nullptr) {
        memcpy(block, wide.c_str(), *bytes);
    }
    return block;
}

// Only WTS_CURRENT_SERVER_HANDLE is accepted; any other handle fails with ERROR_INVALID_HANDLE.
bool LocalServer(HANDLE server)
{
    if (server != WTS_CURRENT_SERVER_HANDLE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

DWORD FindSession(DWORD id, LogonSession* session)
{
    StoreTransaction transaction;
    if (!AccountsBegin(&transaction, false)) {
        return GetLastError();
    }
    DWORD result = SessionFind(transaction.db, id, session);
    // An unknown session id is reported as ERROR_FILE_NOT_FOUND, and other errors pass through
    // unchanged.
    return result == ERROR_NO_SUCH_LOGON_SESSION ? ERROR_FILE_NOT_FOUND : result;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" BOOL WINAPI WTSEnumerateSessionsW(HANDLE hServer, DWORD Reserved, DWORD Version,
                                             PWTS_SESSION_INFOW* ppSessionInfo, DWORD* pCount)
{
    // Failure injection is checked first, before any argument.
    if (FailureInjected("WTSEnumerateSessionsW") || !LocalServer(hServer)) {
        return FALSE;
    }
    if (Reserved != 0 || Version != 1 || ppSessionInfo == nullptr || pCount == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<LogonSession> sessions;
    {
        StoreTransaction transaction;
        DWORD result = AccountsBegin(&transaction, false) ? SessionList(transaction.db, &sessions) : GetLastError();
        if (result != ERROR_SUCCESS) {
            SetLastError(result);
            return FALSE;
        }
    }
    // One LocalAlloc block holds the structures followed by their station names, so a single
    // WTSFreeMemory releases everything. For the stations Services and Console the block takes two
    // structures plus 9 and 8 WCHARs.
    size_t bytes = sessions.size() * sizeof(WTS_SESSION_INFOW);
    std::vector<WideString> names;
    for (const LogonSession& session : sessions) {
        names.push_back(WideFromUtf8(session.station));
        bytes += (names.back().size() + 1) * sizeof(WCHAR);
    }
    // With no sessions one byte is still allocated, so the caller gets a block to free and a count
    // of 0.
    auto* block = static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, bytes == 0 ? 1 : bytes));
    if (block == nullptr) {
        return FALSE;
    }
    auto* info = reinterpret_cast<PWTS_SESSION_INFOW>(block);
    // The names start right after the array, and each pWinStationName points into the same block.
    auto* text = reinterpret_cast<WCHAR*>(block + sessions.size() * sizeof(WTS_SESSION_INFOW));
    for (size_t i = 0; i < sessions.size(); ++i) {
        info[i].SessionId = sessions[i].id;
        info[i].State = StateOf(sessions[i]);
        info[i].pWinStationName = text;
        memcpy(text, names[i].c_str(), (names[i].size() + 1) * sizeof(WCHAR));
        text += names[i].size() + 1;
    }
    *ppSessionInfo = info;
    *pCount = static_cast<DWORD>(sessions.size());
    return TRUE;
}

extern "C" BOOL WINAPI WTSQuerySessionInformationW(HANDLE hServer, DWORD SessionId, WTS_INFO_CLASS WTSInfoClass,
                                                   LPWSTR* ppBuffer, DWORD* pBytesReturned)
{
    // The session id, as text, is passed with the call's name to failure injection.
    if (FailureInjected("WTSQuerySessionInformationW", std::to_string(SessionId)) || !LocalServer(hServer)) {
        return FALSE;
    }
    if (ppBuffer == nullptr || pBytesReturned == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    LogonSession session;
    DWORD result = FindSession(SessionId, &session);
    if (result != ERROR_SUCCESS) {
        SetLastError(result);
        return FALSE;
    }
    LPWSTR block = nullptr;
    if (WTSInfoClass == WTSUserName) {
        // A session without a user gives an empty name: a terminator only, 2 bytes.
        block = WideBlock(session.has_user ? session.user.name : std::string(), pBytesReturned);
    } else if (WTSInfoClass == WTSWinStationName) {
        block = WideBlock(session.station, pBytesReturned);
    } else if (WTSInfoClass == WTSSessionId) {
        // The id is returned as a DWORD in a block of its own, not as text.
        block = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, sizeof(DWORD)));
        if (block != nullptr) {
            memcpy(block, &session.id, sizeof(DWORD));
            *pBytesReturned = sizeof(DWORD);
        }
    } else {
        // Every other information class fails with ERROR_NOT_SUPPORTED.
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // Null here means LocalAlloc failed in one of the branches above.
    if (block == nullptr) {
        return FALSE;
    }
    *ppBuffer = block;
    return TRUE;
}

extern "C" BOOL WINAPI WTSQueryUserToken(ULONG SessionId, PHANDLE phToken)
{
    if (FailureInjected("WTSQueryUserToken", std::to_string(SessionId))) {
        return FALSE;
    }
    if (phToken == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only a process whose own token has SeTcbPrivilege enabled may take a session's user token.
    if (!TokenPrivilegeEnabled(ProcessTokenContents(), kSeTcbPrivilege)) {
        SetLastError(ERROR_PRIVILEGE_NOT_HELD);
        return FALSE;
    }
    TokenContents token;
    DWORD result;
    {
        StoreTransaction transaction;
        LogonSession session;
        DWORD id = SessionId;
        if (!AccountsBegin(&transaction, false)) {
            result = GetLastError();
        } else if ((result = SessionFind(transaction.db, id, &session)) == ERROR_NO_SUCH_LOGON_SESSION) {
            result = ERROR_FILE_NOT_FOUND;
        } else if (result == ERROR_SUCCESS) {
            result = session.has_user ? SessionUserToken(transaction.db, session.user.name, &id, false, &token)
                                      : ERROR_NO_TOKEN;
        }
    }
    if (result != ERROR_SUCCESS) {
        SetLastError(result);
        return FALSE;
    }
    *phToken = TokenHandleCreate(token, TOKEN_ALL_ACCESS, false);
    return *phToken != nullptr;
}

extern "C" void WINAPI WTSFreeMemory(PVOID pMemory)
{
    // Frees each block the calls above return, since all of them come from LocalAlloc.
    LocalFree(pMemory);
}
