// The access check servers call for their own objects (AccessCheck), and generic rights mapping.
#include <windows.h>

#include "core/failure_injection.h"
#include "ntdll/access_check.h"
#include "ntdll/security_records.h"

namespace {

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

}  // namespace

extern "C" void WINAPI MapGenericMask(PDWORD AccessMask, PGENERIC_MAPPING GenericMapping)
{
    *AccessMask = winsim::MapGenericRights(*AccessMask, *GenericMapping);
}

// The token must be an impersonation token (a server checks for the client it impersonates) at identification
// level or above; the descriptor needs an owner and a group; the request must hold no generic rights. A refusal is
// a success of the call: AccessStatus FALSE, the reason in the last error. No privileges are reported as used.
extern "C" BOOL WINAPI AccessCheck(PSECURITY_DESCRIPTOR pSecurityDescriptor, HANDLE ClientToken, DWORD DesiredAccess,
                                   PGENERIC_MAPPING GenericMapping, PPRIVILEGE_SET PrivilegeSet,
                                   LPDWORD PrivilegeSetLength, LPDWORD GrantedAccess, LPBOOL AccessStatus)
{
    if (winsim::FailureInjected("AccessCheck")) {
        return FALSE;
    }
    winsim::TokenContents token;
    if (!winsim::TokenContentsFromHandle(ClientToken, &token)) {
        return FALSE;
    }
    if (token.type != TokenImpersonation) {
        return Fail(ERROR_NO_IMPERSONATION_TOKEN);
    }
    if (token.impersonation_level < SecurityIdentification) {
        return Fail(ERROR_BAD_IMPERSONATION_LEVEL);
    }
    winsim::SecurityDescriptorRecord record;
    if (!winsim::ReadDescriptor(pSecurityDescriptor, SIZE_MAX, &record) || record.owner.empty() ||
        record.group.empty()) {
        return Fail(ERROR_INVALID_SECURITY_DESCR);
    }
    if ((DesiredAccess & (GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL)) != 0) {
        return Fail(ERROR_GENERIC_NOT_MAPPED);
    }
    if (GenericMapping == nullptr || PrivilegeSetLength == nullptr || GrantedAccess == nullptr ||
        AccessStatus == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (*PrivilegeSetLength < sizeof(PRIVILEGE_SET) || PrivilegeSet == nullptr) {
        *PrivilegeSetLength = sizeof(PRIVILEGE_SET);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    PrivilegeSet->PrivilegeCount = 0;
    PrivilegeSet->Control = 0;
    *PrivilegeSetLength = sizeof(PRIVILEGE_SET);
    ACCESS_MASK granted = 0;
    *AccessStatus = winsim::AccessCheckDescriptor(pSecurityDescriptor, token, DesiredAccess, *GenericMapping, 0,
                                                  &granted);
    *GrantedAccess = granted;
    return TRUE;
}
