// isAdmin: membership of the built-in Administrators group, read from the process token's groups.
#include "pealwick.h"

namespace {

// Reads the token's group list and compares each SID with group, returning false on any failure.
bool TokenHoldsGroup(HANDLE token, PSID group)
{
    DWORD size = 0;
    // The size query is expected to fail with ERROR_INSUFFICIENT_BUFFER, which only reports the
    // needed size. Any other failure ends the check.
    if (!GetTokenInformation(token, TokenGroups, nullptr, 0, &size) && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        PrintMessage(TEXT("isAdmin: GetTokenInformation(NULL) failed: %u\n"), GetLastError());
        return false;
    }
    auto* groups = static_cast<TOKEN_GROUPS*>(LocalAlloc(LPTR, size));
    if (groups == nullptr) {
        PrintMessage(TEXT("isAdmin: GetTokenInformation() failed: %u\n"), GetLastError());
        return false;
    }
    bool member = false;
    if (!GetTokenInformation(token, TokenGroups, groups, size, &size)) {
        PrintMessage(TEXT("isAdmin: GetTokenInformation() failed: %u\n"), GetLastError());
    } else {
        // Whatever the attributes: a filtered administrator holds the group for deny only and still counts.
        for (DWORD i = 0; i < groups->GroupCount && !member; ++i) {
            member = EqualSid(groups->Groups[i].Sid, group) != FALSE;
        }
    }
    // The list is freed on both paths, after a failed read as well as after the search.
    LocalFree(groups);
    return member;
}

}  // namespace

bool isAdmin()
{
    // SECURITY_MAX_SID_SIZE bytes fit any well-known SID, and sidSize goes in as that capacity.
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof administrators;
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &sidSize)) {
        PrintMessage(TEXT("isAdmin: CreateWellKnownSid failed: %u\n"), GetLastError());
        return false;
    }
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        PrintMessage(TEXT("isAdmin: OpenProcessToken() failed: %u\n"), GetLastError());
        return false;
    }
    // The token is closed whatever the outcome.
    bool member = TokenHoldsGroup(token, administrators);
    CloseHandle(token);
    return member;
}
