#include "sidchng/sidchng.h"

#include "common/log.h"

#include <aclapi.h>

namespace {

constexpr DWORD kTokenOwnerBufferSize = 88;

}  // namespace

DWORD takeFileOwnership(LPCWSTR path)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD error = GetLastError();
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "OpenProcessToken", error);
        return error;
    }
    union {
        TOKEN_OWNER owner;
        BYTE bytes[kTokenOwnerBufferSize];
    } tokenOwner;
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenOwner, &tokenOwner, kTokenOwnerBufferSize, &length)) {
        DWORD error = GetLastError();
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d", "GetTokenInformation", error);
        CloseHandle(token);
        return error;
    }
    QLSRV_LOG(QLSRV_LOG_INFO, "Taking ownership of %ws", path);
    DWORD error = SetNamedSecurityInfoW(const_cast<LPWSTR>(path), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                        tokenOwner.owner.Owner, nullptr, nullptr, nullptr);
    if (error != ERROR_SUCCESS) {
        QLSRV_LOG(QLSRV_LOG_ERROR, "Win API call %hs returned %d for %ws", "SetNamedSecurityInfo", error, path);
    }
    CloseHandle(token);
    return error;
}
