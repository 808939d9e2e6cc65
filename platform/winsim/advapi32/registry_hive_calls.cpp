// RegLoadKeyW and RegUnLoadKeyW: hive files (ntdll/hive_mounts.h) loaded as keys right below HKEY_LOCAL_MACHINE
// or HKEY_USERS. Both need SeRestorePrivilege and SeBackupPrivilege enabled in the caller's token. The hive of a
// user who is logged on is in use by the system (ERROR_SHARING_VIOLATION).
#include <windows.h>

#include "core/case_folding.h"
#include "core/failure_injection.h"
#include "kernel32/file_security.h"
#include "ntdll/hive_mounts.h"
#include "ntdll/path_mapping.h"
#include "ntdll/privileges.h"
#include "ntdll/token_object.h"
#include "logon_sessions.h"
#include "registry_handles.h"

#include <ntstatus.h>

namespace winsim {
namespace {

// The native root a hive is loaded below; null for any other key.
const WCHAR* HiveRoot(HKEY key)
{
    return key == HKEY_LOCAL_MACHINE ? u"\\Registry\\Machine" : key == HKEY_USERS ? u"\\Registry\\User" : nullptr;
}

NTSTATUS CheckPrivileges()
{
    TokenContents token = ProcessTokenContents();
    return TokenPrivilegeEnabled(token, kSeRestorePrivilege) && TokenPrivilegeEnabled(token, kSeBackupPrivilege)
               ? STATUS_SUCCESS
               : STATUS_PRIVILEGE_NOT_HELD;
}

// STATUS_SHARING_VIOLATION when a logged-on user's hive is the file (its full Windows path).
NTSTATUS CheckNotLoggedOnHive(const std::string& windows_path)
{
    StoreTransaction transaction;
    std::vector<LogonSession> sessions;
    if (!AccountsBegin(&transaction, false) || SessionList(transaction.db, &sessions) != ERROR_SUCCESS) {
        return STATUS_REGISTRY_IO_FAILED;
    }
    transaction.Commit();
    for (const LogonSession& session : sessions) {
        if (session.has_user && SameNameIgnoringCase(session.user.hive, windows_path)) {
            return STATUS_SHARING_VIOLATION;
        }
    }
    return STATUS_SUCCESS;
}

LSTATUS LoadHive(HKEY key, LPCWSTR sub_key, LPCWSTR file)
{
    const WCHAR* root = HiveRoot(key);
    if (root == nullptr || sub_key == nullptr || file == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    NTSTATUS status = CheckPrivileges();
    MappedPath mapped;
    if (status == STATUS_SUCCESS && !MapPath(file, &mapped)) {
        return static_cast<LSTATUS>(GetLastError());
    }
    if (status == STATUS_SUCCESS) {
        status = CheckNotLoggedOnHive(mapped.windows);
    }
    if (status == STATUS_SUCCESS) {
        status = HiveLoad(root, sub_key, mapped.windows);
    }
    // A hive file made by the load gets its security as any new file does.
    MappedPath made;
    if (status == STATUS_SUCCESS && !mapped.exists && MapPath(mapped.windows, &made) && !FileSecurityAdopt(made)) {
        return static_cast<LSTATUS>(GetLastError());
    }
    return ErrorOfStatus(status);
}

LSTATUS UnloadHive(HKEY key, LPCWSTR sub_key)
{
    const WCHAR* root = HiveRoot(key);
    if (root == nullptr || sub_key == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    NTSTATUS status = CheckPrivileges();
    return ErrorOfStatus(status == STATUS_SUCCESS ? HiveUnload(root, sub_key) : status);
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" LSTATUS WINAPI RegLoadKeyW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpFile)
{
    if (FailureInjected("RegLoadKeyW", lpFile != nullptr ? Utf8FromWide(lpFile) : std::string())) {
        return static_cast<LSTATUS>(GetLastError());
    }
    return LoadHive(hKey, lpSubKey, lpFile);
}

extern "C" LSTATUS WINAPI RegUnLoadKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (FailureInjected("RegUnLoadKeyW", lpSubKey != nullptr ? Utf8FromWide(lpSubKey) : std::string())) {
        return static_cast<LSTATUS>(GetLastError());
    }
    return UnloadHive(hKey, lpSubKey);
}
