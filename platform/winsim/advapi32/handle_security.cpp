// GetKernelObjectSecurity and SetKernelObjectSecurity: the security of the object behind an open handle. A file or
// folder handle is checked against the access it was opened with (CreateFile with FILE_FLAG_BACKUP_SEMANTICS lets
// SeBackupPrivilege and SeRestorePrivilege grant it whatever the DACL says): reading the owner, group or DACL needs
// READ_CONTROL, the SACL ACCESS_SYSTEM_SECURITY; writing the owner or group needs WRITE_OWNER, the DACL WRITE_DAC
// (object_security.h). The parts written are stored as given, as SetFileSecurity stores them. A registry key handle
// goes to ZwQuerySecurityObject and ZwSetSecurityObject.
#include <windows.h>

#include <string.h>

#include "kernel32/file_object.h"
#include "kernel32/file_security.h"
#include <native_registry.h>
#include "core/failure_injection.h"
#include "ntdll/status_table.h"

namespace winsim {
namespace {

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// The security of the entry behind a file handle; the Win32 error, or 0.
DWORD HandleFileSecurity(const std::string& path, ObjectSecurity* security)
{
    MappedPath mapped;
    return MapPath(path, &mapped) && FileSecurityRead(mapped, false, security) ? ERROR_SUCCESS : GetLastError();
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" BOOL WINAPI GetKernelObjectSecurity(HANDLE Handle, SECURITY_INFORMATION RequestedInformation,
                                               PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength,
                                               LPDWORD lpnLengthNeeded)
{
    if (FailureInjected("GetKernelObjectSecurity")) {
        return FALSE;
    }
    if (lpnLengthNeeded == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::string path;
    DWORD error = ERROR_SUCCESS;
    if (!FileHandleEntry(Handle, AccessToQuery(RequestedInformation), &path, &error)) {
        ULONG needed = 0;
        NTSTATUS status = ZwQuerySecurityObject(Handle, RequestedInformation, pSecurityDescriptor, nLength, &needed);
        if (status == STATUS_SUCCESS || status == STATUS_BUFFER_TOO_SMALL) {
            *lpnLengthNeeded = needed;
        }
        return status == STATUS_SUCCESS ? TRUE : Fail(Win32ErrorOfStatus(status));
    }
    ObjectSecurity security;
    error = error != ERROR_SUCCESS ? error : HandleFileSecurity(path, &security);
    if (error != ERROR_SUCCESS) {
        return Fail(error);
    }
    std::vector<BYTE> bytes = SelfRelativeBytes(QueryParts(security.own, RequestedInformation));
    *lpnLengthNeeded = static_cast<DWORD>(bytes.size());
    if (pSecurityDescriptor == nullptr || nLength < bytes.size()) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    memcpy(pSecurityDescriptor, bytes.data(), bytes.size());
    return TRUE;
}

extern "C" BOOL WINAPI SetKernelObjectSecurity(HANDLE Handle, SECURITY_INFORMATION SecurityInformation,
                                               PSECURITY_DESCRIPTOR SecurityDescriptor)
{
    if (FailureInjected("SetKernelObjectSecurity")) {
        return FALSE;
    }
    std::string path;
    DWORD error = ERROR_SUCCESS;
    if (!FileHandleEntry(Handle, AccessToSet(SecurityInformation), &path, &error)) {
        NTSTATUS status = ZwSetSecurityObject(Handle, SecurityInformation, SecurityDescriptor);
        return status == STATUS_SUCCESS ? TRUE : Fail(Win32ErrorOfStatus(status));
    }
    SecurityDescriptorRecord given;
    if (SecurityDescriptor == nullptr || !ReadDescriptor(SecurityDescriptor, SIZE_MAX, &given)) {
        return Fail(ERROR_INVALID_SECURITY_DESCR);
    }
    ObjectSecurity security;
    error = error != ERROR_SUCCESS ? error : HandleFileSecurity(path, &security);
    if (error != ERROR_SUCCESS) {
        return Fail(error);
    }
    SecurityDescriptorRecord descriptor = security.own;
    if (!SetParts(&descriptor, SecurityInformation, given, security.container, ProcessTokenContents(),
                  kFileGenericMapping) ||
        !FileSecurityWrite(security, descriptor, false)) {
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
