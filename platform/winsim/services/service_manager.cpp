// The manager side of the service control manager: handles, creation, configuration, deletion and status queries.
#include <windows.h>
#include <winsvc.h>

#include "service_db.h"
#include "service_handles.h"

#include "core/failure_injection.h"

#include <string.h>

namespace winsim {
namespace {

// Expands the generic bits into specific service rights and then strips them, so later checks
// compare only specific bits. For example, GENERIC_READ becomes READ_CONTROL plus the query,
// interrogate and enumerate rights, with GENERIC_READ itself cleared. MAXIMUM_ALLOWED grants
// everything.
DWORD MapServiceAccess(DWORD access)
{
    if (access & (GENERIC_ALL | MAXIMUM_ALLOWED)) {
        access |= SERVICE_ALL_ACCESS;
    }
    if (access & GENERIC_READ) {
        access |= READ_CONTROL | SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
                  SERVICE_ENUMERATE_DEPENDENTS;
    }
    if (access & GENERIC_WRITE) {
        access |= READ_CONTROL | SERVICE_CHANGE_CONFIG;
    }
    if (access & GENERIC_EXECUTE) {
        access |= READ_CONTROL | SERVICE_START | SERVICE_STOP | SERVICE_PAUSE_CONTINUE | SERVICE_USER_DEFINED_CONTROL;
    }
    return access & ~(GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | MAXIMUM_ALLOWED);
}

// Returns false so that a BOOL function can write `return Fail(error)` and yield FALSE with the
// last error set.
bool Fail(DWORD error)
{
    SetLastError(error);
    return false;
}

// Reads a service that exists and is not marked for deletion (ERROR_SERVICE_MARKED_FOR_DELETE otherwise).
DWORD ReadUndeletedService(sqlite3* db, const std::string& fold, ServiceConfig* config, ServiceRuntime* runtime,
                           RegKeyId* key)
{
    // The config is read first, so a missing service reports ScmReadConfig's error; the delete
    // mark is looked at only once both reads succeed.
    DWORD error = ScmReadConfig(db, fold, config, key);
    if (error == ERROR_SUCCESS) {
        error = ScmReadRuntime(db, fold, runtime);
    }
    if (error == ERROR_SUCCESS && runtime->delete_pending) {
        error = ERROR_SERVICE_MARKED_FOR_DELETE;
    }
    return error;
}

// Opens a handle to an existing service inside the caller's transaction.
SC_HANDLE OpenInTransaction(sqlite3* db, const std::string& fold, DWORD access)
{
    ServiceConfig config;
    ServiceRuntime runtime;
    DWORD error = ReadUndeletedService(db, fold, &config, &runtime, nullptr);
    long long row = 0;
    if (error == ERROR_SUCCESS) {
        // Each open service handle gets its own row in the store; CloseServiceHandle removes that
        // row and then gives ScmFinishPendingDelete its chance, so a deletion waits on these rows.
        error = ScmAddHandleRow(db, fold, &row);
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    // The requested access is mapped once, here, and stored in the record, where
    // ScServiceWithAccess checks it on every later call.
    return ScHandleCreate(&kScServiceKind, MapServiceAccess(access), fold, row);
}

// A display name must not be another service's name or display name.
DWORD CheckDisplayName(sqlite3* db, const std::string& fold, LPCWSTR display_name)
{
    std::string display_fold;
    // A null display name, or one ScmFoldName rejects, means nothing is being set, so there is
    // nothing to clash with.
    if (display_name == nullptr || !ScmFoldName(display_name, &display_fold)) {
        return ERROR_SUCCESS;
    }
    std::vector<WideString> names;
    DWORD error = ScmListServices(db, &names);
    for (const WideString& name : names) {
        std::string other;
        ServiceConfig config;
        // The service's own entry is skipped, so a service may keep its current display name or
        // take its own service name as one.
        if (!ScmFoldName(name.c_str(), &other) || other == fold) {
            continue;
        }
        std::string other_display;
        ScmReadConfig(db, other, &config, nullptr);
        // Compared in folded form: the new display name clashes if it folds equal to another
        // service's name or to that service's display name.
        if (other == display_fold ||
            (ScmFoldName(config.display_name.c_str(), &other_display) && other_display == display_fold)) {
            return ERROR_DUPLICATE_SERVICE_NAME;
        }
    }
    // A failure to list the services is reported only when the loop found no clash.
    return error;
}

DWORD WriteServiceConfig(sqlite3* db, RegKeyId key, DWORD type, DWORD start_type, DWORD error_control,
                         LPCWSTR image_path, LPCWSTR display_name, LPCWSTR account)
{
    DWORD error = ERROR_SUCCESS;
    // Each write is skipped once an earlier one has failed, so the first error is the one
    // returned.
    auto dword = [&](LPCWSTR name, DWORD value) {
        // SERVICE_NO_CHANGE for a number and null for a string leave the stored value alone; this
        // lets ChangeServiceConfigW write only the fields it was given.
        if (error == ERROR_SUCCESS && value != SERVICE_NO_CHANGE) {
            error = RegStoreSetDword(db, key, name, value);
        }
    };
    auto text = [&](LPCWSTR name, DWORD reg_type, LPCWSTR value) {
        if (error == ERROR_SUCCESS && value != nullptr) {
            error = RegStoreSetString(db, key, name, reg_type, value);
        }
    };
    dword(u"Type", type);
    dword(u"Start", start_type);
    dword(u"ErrorControl", error_control);
    text(u"ImagePath", REG_EXPAND_SZ, image_path);
    text(u"DisplayName", REG_SZ, display_name);
    text(u"ObjectName", REG_SZ, account);
    return error;
}

bool ValidConfig(DWORD type, DWORD start_type, DWORD error_control)
{
    // Interactive is accepted only together with own-process. SERVICE_NO_CHANGE passes every field
    // here; CreateServiceW rejects it on its own.
    bool type_ok = type == SERVICE_NO_CHANGE || type == SERVICE_WIN32_OWN_PROCESS ||
                   type == SERVICE_WIN32_SHARE_PROCESS ||
                   type == (SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS) ||
                   type == SERVICE_KERNEL_DRIVER || type == SERVICE_FILE_SYSTEM_DRIVER;
    // The unsigned compares take start types 0..4 (boot to disabled) and error controls 0..3
    // (ignore to critical).
    bool start_ok = start_type == SERVICE_NO_CHANGE || start_type <= SERVICE_DISABLED;
    bool error_ok = error_control == SERVICE_NO_CHANGE || error_control <= SERVICE_ERROR_CRITICAL;
    return type_ok && start_ok && error_ok;
}

BOOL ChangeDescription(sqlite3* db, RegKeyId key, const SERVICE_DESCRIPTIONW* info)
{
    // A null description leaves the stored one; an empty one deletes it, and deleting a value that
    // is already absent (ERROR_FILE_NOT_FOUND) counts as success.
    if (info == nullptr || info->lpDescription == nullptr) {
        return TRUE;
    }
    DWORD error = *info->lpDescription == 0 ? RegStoreDeleteValue(db, key, u"Description")
                                             : RegStoreSetString(db, key, u"Description", REG_SZ, info->lpDescription);
    return error == ERROR_SUCCESS || error == ERROR_FILE_NOT_FOUND ? TRUE : Fail(error);
}

BOOL ChangeFailureActions(sqlite3* db, RegKeyId key, DWORD access, const SERVICE_FAILURE_ACTIONSW* info)
{
    if (info == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Every action is validated before anything is written. A restart action needs SERVICE_START
    // on the handle.
    if (info->cActions > 0 && info->lpsaActions != nullptr) {
        for (DWORD i = 0; i < info->cActions; ++i) {
            SC_ACTION_TYPE type = info->lpsaActions[i].Type;
            if (type > SC_ACTION_RUN_COMMAND) {
                return Fail(ERROR_INVALID_PARAMETER);
            }
            if (type == SC_ACTION_RESTART && (access & SERVICE_START) == 0) {
                return Fail(ERROR_ACCESS_DENIED);
            }
        }
    }
    DWORD error = ERROR_SUCCESS;
    auto text = [&](LPCWSTR name, LPCWSTR value) {
        if (error != ERROR_SUCCESS || value == nullptr) {
            return;
        }
        // As with the description, an empty string deletes the value, and a value that is already
        // absent is not an error.
        error = *value == 0 ? RegStoreDeleteValue(db, key, name) : RegStoreSetString(db, key, name, REG_SZ, value);
        if (error == ERROR_FILE_NOT_FOUND) {
            error = ERROR_SUCCESS;
        }
    };
    text(u"RebootMessage", info->lpRebootMsg);
    text(u"FailureCommand", info->lpCommand);
    // Without an action array the actions and the reset period stay; an empty one removes them.
    if (error == ERROR_SUCCESS && info->lpsaActions != nullptr) {
        ServiceFailureActions failure;
        failure.reset_period_s = info->dwResetPeriod;
        // Exactly cActions entries are copied and stored together with the reset period.
        failure.actions.assign(info->lpsaActions, info->lpsaActions + info->cActions);
        error = info->cActions == 0 ? RegStoreDeleteValue(db, key, u"FailureActions")
                                    : ScmWriteFailureActions(db, key, failure);
        if (error == ERROR_FILE_NOT_FOUND) {
            error = ERROR_SUCCESS;
        }
    }
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

// Runs `work` on the service behind a handle inside a write transaction; the handle must grant `access`.
template <typename Work>
BOOL WithService(SC_HANDLE handle, DWORD access, Work work)
{
    // The handle's reference is held across `work` and released afterwards. `work` reports
    // failures through Fail, and its writes are committed only when it returns TRUE; a failed
    // commit also makes the call return FALSE.
    ScHandleRecord* record = ScServiceWithAccess(handle, access);
    if (record == nullptr) {
        return FALSE;
    }
    BOOL result = FALSE;
    StoreTransaction transaction;
    if (ScmBegin(&transaction)) {
        result = work(transaction.db, record);
        if (result && !transaction.Commit()) {
            result = FALSE;
        }
    }
    ObjectRelease(&record->header);
    return result;
}

}  // namespace
}  // namespace winsim

using namespace winsim;

extern "C" SC_HANDLE WINAPI OpenSCManagerW(LPCWSTR lpMachineName, LPCWSTR lpDatabaseName, DWORD dwDesiredAccess)
{
    // An empty machine name counts as the local machine, and a null database name counts as the
    // active database.
    if (FailureInjected("OpenSCManagerW")) {
        return nullptr;
    }
    if (lpMachineName != nullptr && *lpMachineName != 0) {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);  // only the local machine is simulated
        return nullptr;
    }
    if (lpDatabaseName != nullptr && WideString(lpDatabaseName) != SERVICES_ACTIVE_DATABASEW) {
        SetLastError(ERROR_DATABASE_DOES_NOT_EXIST);
        return nullptr;
    }
    // The transaction only proves that the store can be opened; nothing is read from it.
    StoreTransaction transaction;
    if (!ScmBegin(&transaction)) {
        return nullptr;
    }
    transaction.Commit();
    // Only GENERIC_ALL and MAXIMUM_ALLOWED are widened to full manager access; other bits are kept
    // as given, and SC_MANAGER_CONNECT is always added.
    DWORD access = dwDesiredAccess & (GENERIC_ALL | MAXIMUM_ALLOWED) ? DWORD{SC_MANAGER_ALL_ACCESS} : dwDesiredAccess;
    // A manager record has an empty fold and row 0, so closing it does no store work.
    return ScHandleCreate(&kScManagerKind, access | SC_MANAGER_CONNECT, std::string(), 0);
}

extern "C" SC_HANDLE WINAPI CreateServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, LPCWSTR lpDisplayName,
                                           DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                                           DWORD dwErrorControl, LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup,
                                           LPDWORD lpdwTagId, LPCWSTR lpDependencies, LPCWSTR lpServiceStartName,
                                           LPCWSTR lpPassword)
{
    (void)lpLoadOrderGroup;
    (void)lpDependencies;
    (void)lpPassword;
    if (FailureInjected("CreateServiceW", lpServiceName)) {
        return nullptr;
    }
    ScHandleRecord* manager = ScHandleLookup(hSCManager, &kScManagerKind);
    if (manager == nullptr) {
        return nullptr;
    }
    // The access is copied out before the reference is released, and only then checked.
    DWORD manager_access = manager->access;
    ObjectRelease(&manager->header);
    std::string fold;
    if ((manager_access & SC_MANAGER_CREATE_SERVICE) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (!ScmFoldName(lpServiceName, &fold)) {
        return nullptr;
    }
    // Tags are not supported, so any tag pointer is rejected. Every config field must be given
    // explicitly; SERVICE_NO_CHANGE is refused here although ValidConfig accepts it. The load
    // order group, dependencies and password are ignored.
    if (lpBinaryPathName == nullptr || *lpBinaryPathName == 0 || lpdwTagId != nullptr ||
        dwServiceType == SERVICE_NO_CHANGE || dwStartType == SERVICE_NO_CHANGE || dwErrorControl == SERVICE_NO_CHANGE ||
        !ValidConfig(dwServiceType, dwStartType, dwErrorControl)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    StoreTransaction transaction;
    if (!ScmBegin(&transaction)) {
        return nullptr;
    }
    sqlite3* db = transaction.db;
    ServiceConfig existing;
    DWORD error = ScmReadConfig(db, fold, &existing, nullptr);
    // A service that already exists fails with ERROR_SERVICE_EXISTS, or with
    // ERROR_SERVICE_MARKED_FOR_DELETE while a deletion is still pending; a runtime read error wins
    // over both.
    if (error == ERROR_SUCCESS) {
        ServiceRuntime runtime;
        error = ScmReadRuntime(db, fold, &runtime);
        SetLastError(error != ERROR_SUCCESS ? error
                     : runtime.delete_pending ? ERROR_SERVICE_MARKED_FOR_DELETE
                                              : ERROR_SERVICE_EXISTS);
        return nullptr;
    }
    // Only "does not exist" lets creation go on. The display name that is checked and stored
    // defaults to the service name.
    if (error != ERROR_SERVICE_DOES_NOT_EXIST ||
        (error = CheckDisplayName(db, fold, lpDisplayName != nullptr ? lpDisplayName : lpServiceName)) !=
            ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    RegKeyId key;
    LPCWSTR account = lpServiceStartName;
    // Win32 service types without an account get LocalSystem; driver types without one get no
    // ObjectName value.
    if (account == nullptr && (dwServiceType & SERVICE_WIN32) != 0) {
        account = u"LocalSystem";
    }
    // The registry key is named with the name as the caller spelled it, while the store rows use
    // the folded name.
    error = RegStoreCreateKey(db, WideString(kServicesKeyPath) + u"\\" + lpServiceName, &key, nullptr);
    if (error == ERROR_SUCCESS) {
        error = WriteServiceConfig(db, key, dwServiceType, dwStartType, dwErrorControl, lpBinaryPathName,
                                   lpDisplayName != nullptr ? lpDisplayName : lpServiceName, account);
    }
    // A new service starts with a clean runtime record (a deleted one of the same name may have left history).
    if (error == ERROR_SUCCESS) {
        error = ScmDropRuntime(db, fold);
    }
    SC_HANDLE handle = nullptr;
    if (error == ERROR_SUCCESS) {
        // The handle is opened inside the same transaction, so it sees the service just written.
        handle = OpenInTransaction(db, fold, dwDesiredAccess);
    } else {
        SetLastError(error);
    }
    // If the commit fails, the handle that was already made is closed, so the caller never holds a
    // handle to a service that was not stored.
    if (handle != nullptr && !transaction.Commit()) {
        CloseHandle(reinterpret_cast<HANDLE>(handle));
        return nullptr;
    }
    return handle;
}

extern "C" SC_HANDLE WINAPI OpenServiceW(SC_HANDLE hSCManager, LPCWSTR lpServiceName, DWORD dwDesiredAccess)
{
    if (FailureInjected("OpenServiceW", lpServiceName)) {
        return nullptr;
    }
    ScHandleRecord* manager = ScHandleLookup(hSCManager, &kScManagerKind);
    if (manager == nullptr) {
        return nullptr;
    }
    // The manager handle only has to be valid; its access rights are not checked when opening.
    ObjectRelease(&manager->header);
    std::string fold;
    if (!ScmFoldName(lpServiceName, &fold)) {
        return nullptr;
    }
    StoreTransaction transaction;
    if (!ScmBegin(&transaction)) {
        return nullptr;
    }
    SC_HANDLE handle = OpenInTransaction(transaction.db, fold, dwDesiredAccess);
    if (handle != nullptr && !transaction.Commit()) {
        CloseHandle(reinterpret_cast<HANDLE>(handle));
        return nullptr;
    }
    return handle;
}

extern "C" BOOL WINAPI ChangeServiceConfigW(SC_HANDLE hService, DWORD dwServiceType, DWORD dwStartType,
                                            DWORD dwErrorControl, LPCWSTR lpBinaryPathName, LPCWSTR lpLoadOrderGroup,
                                            LPDWORD lpdwTagId, LPCWSTR lpDependencies, LPCWSTR lpServiceStartName,
                                            LPCWSTR lpPassword, LPCWSTR lpDisplayName)
{
    (void)lpLoadOrderGroup;
    (void)lpDependencies;
    (void)lpPassword;
    if (FailureInjected("ChangeServiceConfigW")) {
        return FALSE;
    }
    // Parameters are checked before the handle. An empty binary path is refused, while null and
    // SERVICE_NO_CHANGE leave the stored values as they are.
    if (lpdwTagId != nullptr || !ValidConfig(dwServiceType, dwStartType, dwErrorControl) ||
        (lpBinaryPathName != nullptr && *lpBinaryPathName == 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return WithService(hService, SERVICE_CHANGE_CONFIG, [&](sqlite3* db, ScHandleRecord* record) -> BOOL {
        ServiceConfig config;
        ServiceRuntime runtime;
        RegKeyId key;
        DWORD error = ReadUndeletedService(db, record->fold, &config, &runtime, &key);
        if (error == ERROR_SUCCESS) {
            error = CheckDisplayName(db, record->fold, lpDisplayName);
        }
        if (error == ERROR_SUCCESS) {
            error = WriteServiceConfig(db, key, dwServiceType, dwStartType, dwErrorControl, lpBinaryPathName,
                                       lpDisplayName, lpServiceStartName);
        }
        return error == ERROR_SUCCESS ? TRUE : Fail(error);
    });
}

extern "C" BOOL WINAPI ChangeServiceConfig2W(SC_HANDLE hService, DWORD dwInfoLevel, LPVOID lpInfo)
{
    if (FailureInjected("ChangeServiceConfig2W")) {
        return FALSE;
    }
    // Only the description and failure-action levels are supported.
    if (dwInfoLevel != SERVICE_CONFIG_DESCRIPTION && dwInfoLevel != SERVICE_CONFIG_FAILURE_ACTIONS) {
        return Fail(ERROR_INVALID_LEVEL);
    }
    return WithService(hService, SERVICE_CHANGE_CONFIG, [&](sqlite3* db, ScHandleRecord* record) -> BOOL {
        ServiceConfig config;
        ServiceRuntime runtime;
        RegKeyId key;
        DWORD error = ReadUndeletedService(db, record->fold, &config, &runtime, &key);
        if (error != ERROR_SUCCESS) {
            return Fail(error);
        }
        if (dwInfoLevel == SERVICE_CONFIG_DESCRIPTION) {
            return ChangeDescription(db, key, static_cast<const SERVICE_DESCRIPTIONW*>(lpInfo));
        }
        return ChangeFailureActions(db, key, record->access, static_cast<const SERVICE_FAILURE_ACTIONSW*>(lpInfo));
    });
}

extern "C" BOOL WINAPI DeleteService(SC_HANDLE hService)
{
    if (FailureInjected("DeleteService")) {
        return FALSE;
    }
    return WithService(hService, DELETE, [&](sqlite3* db, ScHandleRecord* record) -> BOOL {
        ServiceConfig config;
        ServiceRuntime runtime;
        RegKeyId key;
        // Deletion only marks the service, in the runtime record and as the DeleteFlag value. A
        // second DeleteService therefore gets ERROR_SERVICE_MARKED_FOR_DELETE. The service's
        // removal is left to ScmFinishPendingDelete, which CloseServiceHandle calls.
        DWORD error = ReadUndeletedService(db, record->fold, &config, &runtime, &key);
        if (error == ERROR_SUCCESS) {
            runtime.delete_pending = true;
            error = ScmWriteRuntime(db, runtime);
        }
        if (error == ERROR_SUCCESS) {
            error = RegStoreSetDword(db, key, u"DeleteFlag", 1);
        }
        return error == ERROR_SUCCESS ? TRUE : Fail(error);
    });
}

extern "C" BOOL WINAPI CloseServiceHandle(SC_HANDLE hSCObject)
{
    // A null kind lets any handle be looked up, so that a handle of another kind can be refused
    // here without closing it.
    ScHandleRecord* record = ScHandleLookup(hSCObject, nullptr);
    if (record == nullptr) {
        return FALSE;
    }
    bool is_sc = record->header.kind == &kScManagerKind || record->header.kind == &kScServiceKind;
    // The fold and row are copied before the release, because CloseHandle can destroy the record.
    std::string fold = record->fold;
    long long row = record->handle_row;
    ObjectRelease(&record->header);
    if (!is_sc) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (!CloseHandle(reinterpret_cast<HANDLE>(hSCObject))) {
        return FALSE;
    }
    // Store cleanup is best effort: once the handle itself is closed, the call reports success
    // even if removing the row or finishing a pending delete fails.
    if (row != 0) {
        StoreTransaction transaction;
        if (ScmBegin(&transaction) && ScmRemoveHandleRow(transaction.db, row) == ERROR_SUCCESS &&
            ScmFinishPendingDelete(transaction.db, fold) == ERROR_SUCCESS) {
            transaction.Commit();
        }
    }
    return TRUE;
}

extern "C" BOOL WINAPI QueryServiceStatusEx(SC_HANDLE hService, SC_STATUS_TYPE InfoLevel, LPBYTE lpBuffer,
                                            DWORD cbBufSize, LPDWORD pcbBytesNeeded)
{
    if (FailureInjected("QueryServiceStatusEx")) {
        return FALSE;
    }
    if (InfoLevel != SC_STATUS_PROCESS_INFO) {
        return Fail(ERROR_INVALID_LEVEL);
    }
    if (pcbBytesNeeded == nullptr) {
        return Fail(ERROR_INVALID_ADDRESS);
    }
    *pcbBytesNeeded = sizeof(SERVICE_STATUS_PROCESS);
    ScHandleRecord* record = ScServiceWithAccess(hService, SERVICE_QUERY_STATUS);
    if (record == nullptr) {
        return FALSE;
    }
    std::string fold = record->fold;
    ObjectRelease(&record->header);
    if (lpBuffer == nullptr || cbBufSize < sizeof(SERVICE_STATUS_PROCESS)) {
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    StoreTransaction transaction;
    ServiceRuntime runtime;
    if (!ScmBegin(&transaction)) {
        return FALSE;
    }
    DWORD error = ScmReadRuntime(transaction.db, fold, &runtime);
    if (error != ERROR_SUCCESS) {
        return Fail(error);
    }
    transaction.Commit();
    // The status is returned as the runtime record holds it.
    memcpy(lpBuffer, &runtime.status, sizeof runtime.status);
    return TRUE;
}

extern "C" BOOL WINAPI QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus)
{
    if (FailureInjected("QueryServiceStatus")) {
        return FALSE;
    }
    if (lpServiceStatus == nullptr) {
        return Fail(ERROR_INVALID_ADDRESS);
    }
    SERVICE_STATUS_PROCESS status;
    DWORD needed;
    if (!QueryServiceStatusEx(hService, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                              &needed)) {
        return FALSE;
    }
    // SERVICE_STATUS_PROCESS begins with the fields of SERVICE_STATUS, so copying that prefix
    // gives the short form.
    memcpy(lpServiceStatus, &status, sizeof *lpServiceStatus);
    return TRUE;
}
