// RegGetKeySecurity and RegSetKeySecurity over ZwQuerySecurityObject and ZwSetSecurityObject: a predefined key is
// opened for the call with the rights the parts need (object_security.h); any other handle must hold them.
#include <windows.h>

#include "core/failure_injection.h"
#include "ntdll/object_security.h"
#include "registry_handles.h"

#include <ntstatus.h>

using namespace winsim;

// The key is opened with whatever access AccessToQuery gives for the requested parts, and it is
// closed before any size is written back.
extern "C" LSTATUS WINAPI RegGetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                                            PSECURITY_DESCRIPTOR pSecurityDescriptor, LPDWORD lpcbSecurityDescriptor)
{
    // An injected failure returns the last error as the call's result.
    if (FailureInjected("RegGetKeySecurity")) {
        return static_cast<LSTATUS>(GetLastError());
    }
    if (lpcbSecurityDescriptor == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    HANDLE key = nullptr;
    DWORD error = ArgumentKey(hKey, AccessToQuery(SecurityInformation), &key);
    if (error != ERROR_SUCCESS) {
        return static_cast<LSTATUS>(error);
    }
    ULONG needed = 0;
    NTSTATUS status =
        ZwQuerySecurityObject(key, SecurityInformation, pSecurityDescriptor, *lpcbSecurityDescriptor, &needed);
    // The key is closed right after the query, so no return path after this point leaves a
    // predefined key open.
    CloseArgumentKey(hKey, key);
    // The needed size is written back on success and on STATUS_BUFFER_TOO_SMALL, so the caller can
    // retry with that many bytes; on any other failure the size is left unchanged.
    if (status == STATUS_SUCCESS || status == STATUS_BUFFER_TOO_SMALL) {
        *lpcbSecurityDescriptor = needed;
    }
    return ErrorOfStatus(status);
}

extern "C" LSTATUS WINAPI RegSetKeySecurity(HKEY hKey, SECURITY_INFORMATION SecurityInformation,
                                            PSECURITY_DESCRIPTOR pSecurityDescriptor)
{
    if (FailureInjected("RegSetKeySecurity")) {
        return static_cast<LSTATUS>(GetLastError());
    }
    HANDLE key = nullptr;
    // The key is opened with the access AccessToSet gives for the parts being written, and it is
    // closed whether or not the set succeeds.
    DWORD error = ArgumentKey(hKey, AccessToSet(SecurityInformation), &key);
    if (error != ERROR_SUCCESS) {
        return static_cast<LSTATUS>(error);
    }
    NTSTATUS status = ZwSetSecurityObject(key, SecurityInformation, pSecurityDescriptor);
    CloseArgumentKey(hKey, key);
    return ErrorOfStatus(status);
}
