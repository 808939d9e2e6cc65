// Access tokens: the identity every process of the machine runs with, as the access check and the token calls
// see it. A process's token comes from its creator (CreateProcess* pass the creator's token as it is at that
// moment, CreateProcessAsUserW the given one, the service manager LocalSystem's in session 0); a process that
// no simulated creator started runs with the machine's default token.
#pragma once

#include "handle_table.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

namespace winsim {

struct TokenGroup {
    std::vector<BYTE> sid;
    DWORD attributes;  // SE_GROUP_*
};

struct TokenPrivilege {
    LUID luid;
    DWORD attributes;  // SE_PRIVILEGE_*
};

// What a token holds, in plain values (SIDs and the ACL as their Windows byte forms).
struct TokenContents {
    std::vector<BYTE> user;
    std::vector<TokenGroup> groups;
    std::vector<TokenPrivilege> privileges;
    std::vector<BYTE> owner;          // the default owner of new objects: the user, or a group marked SE_GROUP_OWNER
    std::vector<BYTE> primary_group;  // the default group of new objects
    std::vector<BYTE> default_dacl;   // the default DACL of new objects; empty for none
    DWORD session_id = 0;
    bool elevated = false;
    TOKEN_TYPE type = TokenPrimary;
    SECURITY_IMPERSONATION_LEVEL impersonation_level = SecurityAnonymous;
};

// A token as a kernel object. Every handle to the process's token names one object, so a change made through one
// handle (AdjustTokenPrivileges) shows through all of them and in ProcessTokenContents.
struct TokenObject {
    KernelObject header;
    std::mutex lock;  // guards contents
    TokenContents contents;
};

extern const HandleKind kTokenKind;

// This process's token as it is now (privileges as last adjusted). It comes from WINSIM_TOKEN when the creator
// passed one (token_serialization.h); otherwise it is the machine's default token (the built-in Administrator,
// elevated, in session 1), built anew when the process moves to another machine (WINSIM_ROOT).
TokenContents ProcessTokenContents();

// This process's token object, referenced (ObjectRelease when done).
TokenObject* ProcessTokenObject();

// A new, independent token object with these contents behind a new handle with `access` (specific rights);
// nullptr with the last error set.
HANDLE TokenHandleCreate(const TokenContents& contents, DWORD access, bool inheritable);

// The token object behind a handle, referenced, when the handle was opened with every right in `access`;
// nullptr with ERROR_INVALID_HANDLE (no token) or ERROR_ACCESS_DENIED.
TokenObject* TokenObjectFromHandle(HANDLE token, DWORD access);

// The token behind a token handle; false with ERROR_INVALID_HANDLE when the handle names no token.
bool TokenContentsFromHandle(HANDLE token, TokenContents* contents);

// The same for a handle that must have been opened with every right in `access`; false with ERROR_INVALID_HANDLE
// or ERROR_ACCESS_DENIED.
bool TokenQuery(HANDLE token, DWORD access, TokenContents* contents);

// True when `sid` is the token's user or one of its enabled groups: the SIDs for which an allowing entry grants
// access and CheckTokenMembership answers yes (a group kept only to deny access does not count).
bool TokenSidEnabled(const TokenContents& token, const void* sid);

// True when the token holds the privilege (a LUID's low part, e.g. 9 for SeTakeOwnershipPrivilege) and it is
// enabled.
bool TokenPrivilegeEnabled(const TokenContents& token, DWORD privilege);

}  // namespace winsim
