// OpenProcessToken, AdjustTokenPrivileges, DuplicateTokenEx and CheckTokenMembership.
#include <windows.h>

#include "core/failure_injection.h"
#include "ntdll/access_check.h"
#include "ntdll/token_object.h"

#include <stddef.h>

#include <algorithm>
#include <mutex>

using namespace winsim;

namespace {

// The specific rights a request for token access asks for. The token's user, who opens it here, may have every
// right, so MAXIMUM_ALLOWED gets them all.
DWORD TokenAccess(DWORD desired)
{
    static const GENERIC_MAPPING kTokenMapping = {TOKEN_READ, TOKEN_WRITE, TOKEN_EXECUTE, TOKEN_ALL_ACCESS};
    // MAXIMUM_ALLOWED is widened to every token right. The generic bits are mapped through
    // kTokenMapping, and the final mask drops MAXIMUM_ALLOWED itself and any bit that is not a
    // token right. For example, GENERIC_READ comes back as TOKEN_READ.
    DWORD wanted = (desired & MAXIMUM_ALLOWED) != 0 ? desired | TOKEN_ALL_ACCESS : desired;
    return MapGenericRights(wanted, kTokenMapping) & TOKEN_ALL_ACCESS;
}

// LUID has no operator==, so both halves are compared.
bool SameLuid(const LUID& first, const LUID& second)
{
    return first.LowPart == second.LowPart && first.HighPart == second.HighPart;
}

// Applies AdjustTokenPrivileges' request to `privileges`; the privileges whose state changed, with their state
// before, go to `previous`. False when a requested privilege is not held.
bool Adjust(bool disable_all, const TOKEN_PRIVILEGES* request, std::vector<TokenPrivilege>* privileges,
            std::vector<LUID_AND_ATTRIBUTES>* previous)
{
    // An entry goes into `previous` only when its enabled bit really changes, and it carries the
    // attributes from before the change. The XOR flips that one bit and leaves the other attribute
    // bits as they were.
    auto set_enabled = [previous](TokenPrivilege* held, bool enabled) {
        if (((held->attributes & SE_PRIVILEGE_ENABLED) != 0) != enabled) {
            previous->push_back({held->luid, held->attributes});
            held->attributes ^= SE_PRIVILEGE_ENABLED;
        }
    };
    // Disabling all ignores `request`, which may be null in this case. Nothing is looked up, so
    // this path always reports every privilege as held.
    if (disable_all) {
        for (TokenPrivilege& held : *privileges) {
            set_enabled(&held, false);
        }
        return true;
    }
    bool all_held = true;
    // A LUID the token does not hold clears all_held, but the loop goes on, so the other entries
    // still apply. Each lookup runs against the list as the earlier entries left it; a LUID
    // removed earlier in the request counts as not held.
    for (DWORD index = 0; index < request->PrivilegeCount; ++index) {
        const LUID_AND_ATTRIBUTES& wanted = request->Privileges[index];
        auto held = std::find_if(privileges->begin(), privileges->end(),
                                 [&](const TokenPrivilege& entry) { return SameLuid(entry.luid, wanted.Luid); });
        if (held == privileges->end()) {
            all_held = false;
        } else if (wanted.Attributes & SE_PRIVILEGE_REMOVED) {
            privileges->erase(held);  // for good; not part of the previous state
        } else {
            // An entry without SE_PRIVILEGE_ENABLED disables the privilege.
            set_enabled(&*held, (wanted.Attributes & SE_PRIVILEGE_ENABLED) != 0);
        }
    }
    return all_held;
}

}  // namespace

extern "C" BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle)
{
    if (FailureInjected("OpenProcessToken")) {
        return FALSE;
    }
    if (TokenHandle == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    // The current-process pseudo handle needs no lookup. Any other handle is resolved to a process
    // id: an id of 0 fails with the error GetProcessId left, and a real handle to this same
    // process is accepted.
    if (ProcessHandle != GetCurrentProcess()) {
        DWORD pid = GetProcessId(ProcessHandle);
        if (pid == 0) {
            return FALSE;
        }
        if (pid != GetCurrentProcessId()) {
            SetLastError(ERROR_NOT_SUPPORTED);  // another process's token is not known here
            return FALSE;
        }
    }
    // Each call makes a new, non-inheritable handle on the one process token object, with the
    // rights TokenAccess derives.
    HANDLE token = HandleCreate(&ProcessTokenObject()->header, TokenAccess(DesiredAccess), false);
    if (token == nullptr) {
        return FALSE;
    }
    *TokenHandle = token;
    return TRUE;
}

extern "C" BOOL WINAPI AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                                             PTOKEN_PRIVILEGES NewState, DWORD BufferLength,
                                             PTOKEN_PRIVILEGES PreviousState, PDWORD ReturnLength)
{
    if (FailureInjected("AdjustTokenPrivileges")) {
        return FALSE;
    }
    // NewState may be null only when all privileges are disabled. A PreviousState buffer needs
    // ReturnLength to report its size.
    if ((!DisableAllPrivileges && NewState == nullptr) || (PreviousState != nullptr && ReturnLength == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Filling PreviousState also needs TOKEN_QUERY. Every exit from here on releases the object
    // this lookup returned.
    TokenObject* token =
        TokenObjectFromHandle(TokenHandle, TOKEN_ADJUST_PRIVILEGES | (PreviousState != nullptr ? TOKEN_QUERY : 0));
    if (token == nullptr) {
        return FALSE;
    }
    std::unique_lock<std::mutex> guard(token->lock);
    // The changes are made on a copy while the lock is held. If the buffer turns out too small,
    // the token keeps its old privileges; only the write-back below changes it.
    std::vector<TokenPrivilege> privileges = token->contents.privileges;
    std::vector<LUID_AND_ATTRIBUTES> previous;
    bool all_held = Adjust(DisableAllPrivileges != FALSE, NewState, &privileges, &previous);
    if (PreviousState != nullptr) {
        // The size is the count field plus one entry per changed privilege. Two changes give 4 + 2
        // × 12 = 28 bytes; no change gives 4.
        DWORD needed = static_cast<DWORD>(offsetof(TOKEN_PRIVILEGES, Privileges) +
                                          previous.size() * sizeof(LUID_AND_ATTRIBUTES));
        *ReturnLength = needed;
        if (BufferLength < needed) {
            guard.unlock();
            ObjectRelease(&token->header);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);  // and nothing is changed
            return FALSE;
        }
        PreviousState->PrivilegeCount = static_cast<DWORD>(previous.size());
        std::copy(previous.begin(), previous.end(), PreviousState->Privileges);
    }
    token->contents.privileges = privileges;
    guard.unlock();
    ObjectRelease(&token->header);
    // The call returns TRUE even when some privilege was not held. Callers tell the two cases
    // apart only by the last error, which is why ERROR_SUCCESS is set explicitly.
    SetLastError(all_held ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

extern "C" BOOL WINAPI DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess,
                                        LPSECURITY_ATTRIBUTES lpTokenAttributes,
                                        SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType,
                                        PHANDLE phNewToken)
{
    if (FailureInjected("DuplicateTokenEx")) {
        return FALSE;
    }
    // Only the two token types and the four defined levels are accepted.
    if (phNewToken == nullptr || (TokenType != TokenPrimary && TokenType != TokenImpersonation) ||
        ImpersonationLevel < SecurityAnonymous || ImpersonationLevel > SecurityDelegation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TokenContents copy;
    DWORD existing_access = 0;
    DWORD flags = 0;
    // TOKEN_DUPLICATE is required. The source handle's own access is read so that a desired access
    // of 0 can reuse it.
    if (!TokenQuery(hExistingToken, TOKEN_DUPLICATE, &copy) || !HandleQuery(hExistingToken, &existing_access, &flags)) {
        return FALSE;
    }
    // An impersonation token cannot be raised above its level, nor made primary below impersonation.
    if (copy.type == TokenImpersonation &&
        (ImpersonationLevel > copy.impersonation_level ||
         (TokenType == TokenPrimary && copy.impersonation_level < SecurityImpersonation))) {
        SetLastError(ERROR_BAD_IMPERSONATION_LEVEL);
        return FALSE;
    }
    copy.type = TokenType;
    // A primary token keeps SecurityAnonymous as its level, since the level means something only
    // for impersonation tokens.
    copy.impersonation_level = TokenType == TokenImpersonation ? ImpersonationLevel : SecurityAnonymous;
    bool inheritable = lpTokenAttributes != nullptr && lpTokenAttributes->bInheritHandle;
    HANDLE duplicate =
        TokenHandleCreate(copy, dwDesiredAccess == 0 ? existing_access : TokenAccess(dwDesiredAccess), inheritable);
    if (duplicate == nullptr) {
        return FALSE;
    }
    *phNewToken = duplicate;
    return TRUE;
}

extern "C" BOOL WINAPI CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember)
{
    if (FailureInjected("CheckTokenMembership")) {
        return FALSE;
    }
    // A null IsMember is checked first and gets its own error, ahead of an invalid SID.
    if (IsMember == nullptr || !IsValidSid(SidToCheck)) {
        SetLastError(IsMember == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_SID);
        return FALSE;
    }
    TokenContents token;
    // A null handle means the process's own token.
    if (TokenHandle == nullptr) {
        token = ProcessTokenContents();  // threads here never impersonate
    } else {
        if (!TokenQuery(TokenHandle, TOKEN_QUERY, &token)) {
            return FALSE;
        }
        // A token passed in must be an impersonation token at SecurityIdentification level or
        // above. A primary token handle is rejected.
        if (token.type != TokenImpersonation) {
            SetLastError(ERROR_NO_IMPERSONATION_TOKEN);
            return FALSE;
        }
        if (token.impersonation_level < SecurityIdentification) {
            SetLastError(ERROR_BAD_IMPERSONATION_LEVEL);
            return FALSE;
        }
    }
    *IsMember = TokenSidEnabled(token, SidToCheck) ? TRUE : FALSE;
    return TRUE;
}
