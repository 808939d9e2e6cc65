// Named and unnamed mutexes (see synchapi.h for what is modelled).
#include "named_objects.h"

#include "core/failure_injection.h"
#include "core/machine_module.h"
#include "core/machine_store.h"
#include "core/sql_statement.h"
#include "ntdll/access_check.h"
#include "ntdll/handle_table.h"
#include "ntdll/object_security.h"
#include "code_pages.h"
#include "process_object.h"

#include <stdlib.h>
#include <unistd.h>

namespace winsim {
namespace {

const char* const kNamedObjectSteps[] = {
    "CREATE TABLE named_objects ("
    "  name TEXT PRIMARY KEY COLLATE NOCASE,"  // full name, "\BaseNamedObjects\..."
    "  type TEXT NOT NULL,"                     // "Mutant"
    "  descriptor BLOB);"                       // self-relative; NULL: none (everyone has every right)
    "CREATE TABLE object_holders ("
    "  name TEXT NOT NULL COLLATE NOCASE,"
    "  pid INTEGER NOT NULL,"
    "  start_time INTEGER NOT NULL,"
    "  handles INTEGER NOT NULL,"
    "  PRIMARY KEY (name, pid, start_time));",
    // 2: names compare by the machine's rule (case_folding.h)
    "CREATE TABLE named_objects_rebuilt ("
    "  name TEXT PRIMARY KEY COLLATE WINCASE,"
    "  type TEXT NOT NULL,"
    "  descriptor BLOB);"
    "CREATE TABLE object_holders_rebuilt ("
    "  name TEXT NOT NULL COLLATE WINCASE,"
    "  pid INTEGER NOT NULL,"
    "  start_time INTEGER NOT NULL,"
    "  handles INTEGER NOT NULL,"
    "  PRIMARY KEY (name, pid, start_time));",
};

bool RebuildNamedObjects(sqlite3* db)
{
    return StoreReplaceTable(db, "named_objects") && StoreReplaceTable(db, "object_holders");
}

bool (*const kNamedObjectStepCode[])(sqlite3*) = {nullptr, RebuildNamedObjects};

const SchemaPart kNamedObjectSchema = {"named_objects", kNamedObjectSteps,
                                       static_cast<int>(sizeof kNamedObjectSteps / sizeof kNamedObjectSteps[0]),
                                       kNamedObjectStepCode};

struct MutexObject {
    KernelObject header;
    std::string full_name;  // empty for an unnamed mutex
};

// Changes this process's handle count on a name by `delta`; drops the row at 0 and the object without holders.
bool ChangeHolder(sqlite3* db, const std::string& full_name, int delta)
{
    std::string pid = std::to_string(getpid());
    std::string start = std::to_string(OwnStartTime());
    std::string change = std::to_string(delta);
    return StoreExec(db,
                     "INSERT INTO object_holders (name, pid, start_time, handles) VALUES (?1, ?2, ?3, ?4) "
                     "ON CONFLICT (name, pid, start_time) DO UPDATE SET handles = handles + excluded.handles",
                     {full_name.c_str(), pid.c_str(), start.c_str(), change.c_str()}) &&
           StoreExec(db, "DELETE FROM object_holders WHERE handles <= 0") &&
           StoreExec(db, "DELETE FROM named_objects WHERE name NOT IN (SELECT name FROM object_holders)");
}

// Removes the holders whose process has ended, and the objects nobody holds any more.
bool SweepDeadHolders(sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT DISTINCT pid, start_time FROM object_holders", -1, &statement, nullptr) !=
        SQLITE_OK) {
        return StoreFailed(db, "read object holders");
    }
    std::vector<std::pair<std::string, std::string>> dead;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        pid_t pid = static_cast<pid_t>(sqlite3_column_int64(statement, 0));
        unsigned long long start = static_cast<unsigned long long>(sqlite3_column_int64(statement, 1));
        if (start == 0 || !ProcessAlive(pid, static_cast<long long>(start))) {
            dead.emplace_back(std::to_string(pid), std::to_string(start));
        }
    }
    sqlite3_finalize(statement);
    for (const auto& holder : dead) {
        if (!StoreExec(db, "DELETE FROM object_holders WHERE pid = ?1 AND start_time = ?2",
                       {holder.first.c_str(), holder.second.c_str()})) {
            return false;
        }
    }
    return StoreExec(db, "DELETE FROM named_objects WHERE name NOT IN (SELECT name FROM object_holders)");
}

void DestroyMutex(KernelObject* object)
{
    MutexObject* mutex = reinterpret_cast<MutexObject*>(object);
    if (!mutex->full_name.empty()) {
        DWORD error = GetLastError();
        StoreTransaction transaction;
        if (transaction.Begin(&kNamedObjectSchema) && ChangeHolder(transaction.db, mutex->full_name, -1)) {
            transaction.Commit();
        }
        SetLastError(error);
    }
    delete mutex;
}

const HandleKind kMutexKind = {"Mutant", DestroyMutex, nullptr, nullptr};

// How the generic rights map onto a mutex's.
const GENERIC_MAPPING kMutexGenericMapping = {STANDARD_RIGHTS_READ | MUTEX_MODIFY_STATE, STANDARD_RIGHTS_WRITE,
                                              STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, MUTEX_ALL_ACCESS};

// The descriptor a new mutex keeps, self-relative: the creator's as given, with the token's owner and group where
// it names none; without one the token's owner, group and default DACL.
bool DescriptorBytes(const SECURITY_ATTRIBUTES* attributes, std::vector<BYTE>* bytes)
{
    TokenContents token = ProcessTokenContents();
    SecurityDescriptorRecord record;
    if (attributes == nullptr || attributes->lpSecurityDescriptor == nullptr) {
        record = NewObjectDescriptor(nullptr, nullptr, false, token, kMutexGenericMapping);
    } else if (!ReadDescriptor(attributes->lpSecurityDescriptor, SIZE_MAX, &record)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return false;
    }
    if (record.owner.empty()) {
        record.owner = token.owner.empty() ? token.user : token.owner;
    }
    if (record.group.empty()) {
        record.group = token.primary_group;
    }
    *bytes = SelfRelativeBytes(record);
    return true;
}

// Whether this process may open a mutex with this stored descriptor for `desired`; ERROR_ACCESS_DENIED if not.
bool MayOpen(const std::vector<BYTE>& descriptor, ACCESS_MASK desired)
{
    SecurityDescriptorRecord record;
    if (!descriptor.empty() && !ReadDescriptor(descriptor.data(), descriptor.size(), &record)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    ACCESS_MASK granted = 0;
    return AccessCheckDescriptor(descriptor.empty() ? nullptr : descriptor.data(), ProcessTokenContents(), desired,
                                 kMutexGenericMapping, 0, &granted);
}

// Creates (when `create`) or opens the named object, which must grant `desired` to be opened; `existed` tells
// which. Names compare without case; an object keeps the spelling it was created with, which `full_name` becomes.
// False with the last error set (ERROR_FILE_NOT_FOUND when there is none to open).
bool CreateNamed(std::string* full_name, const std::vector<BYTE>& descriptor, bool create, ACCESS_MASK desired,
                 bool* existed)
{
    StoreTransaction transaction;
    if (!transaction.Begin(&kNamedObjectSchema) || !SweepDeadHolders(transaction.db)) {
        return false;
    }
    std::string type;
    std::vector<BYTE> existing_descriptor;
    {
        SqlStatement existing(transaction.db,
                              "SELECT type, descriptor, name FROM named_objects WHERE name = ?1 COLLATE WINCASE");
        existing.Bind(*full_name);
        *existed = existing.Next();
        if (existing.Failed()) {
            return false;
        }
        if (*existed) {
            type = existing.Text(0);
            existing_descriptor = existing.Blob(1);
            *full_name = existing.Text(2);
        }
    }
    if (*existed && type != kMutexKind.name) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (*existed && !MayOpen(existing_descriptor, desired)) {
        return false;
    }
    if (!*existed && !create) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    const char* insert = "INSERT INTO named_objects (name, type, descriptor) VALUES (?1, ?2, ?3)";
    if (!*existed && !SqlStatement(transaction.db, insert)
                          .Bind(*full_name)
                          .Bind(kMutexKind.name)
                          .BindBlob(descriptor.data(), descriptor.size())
                          .Run()) {
        return false;
    }
    return ChangeHolder(transaction.db, *full_name, 1) && transaction.Commit();
}

// CreateMutex (`create`, every right) and OpenMutex (`desired` rights of an existing mutex).
HANDLE MutexHandle(LPSECURITY_ATTRIBUTES attributes, const std::string* name, bool create, ACCESS_MASK desired,
                   bool inheritable)
{
    std::vector<BYTE> descriptor;
    if (create && !DescriptorBytes(attributes, &descriptor)) {
        return nullptr;
    }
    if (!create && (name == nullptr || name->empty())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    desired = MapGenericRights(desired, kMutexGenericMapping);
    MutexObject* mutex = new MutexObject;
    ObjectInit(&mutex->header, &kMutexKind);
    bool existed = false;
    if (name != nullptr && !name->empty()) {
        std::string full_name = NamedObjectFullName(*name);
        if (!CreateNamed(&full_name, descriptor, create, desired, &existed)) {
            delete mutex;
            return nullptr;
        }
        mutex->full_name = full_name;
    }
    HANDLE handle = HandleCreate(&mutex->header, desired, inheritable);
    if (handle != nullptr) {
        SetLastError(existed && create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    }
    return handle;
}

}  // namespace

std::string NamedObjectFullName(const std::string& name)
{
    if (name.rfind("Global\\", 0) == 0) {
        return "\\BaseNamedObjects\\" + name.substr(7);
    }
    std::string local = name.rfind("Local\\", 0) == 0 ? name.substr(6) : name;
    return "\\Sessions\\" + std::to_string(ProcessTokenContents().session_id) + "\\BaseNamedObjects\\" + local;
}

bool NamedObjectDescriptor(const std::string& full_name, std::vector<BYTE>* descriptor)
{
    StoreTransaction transaction;
    if (!transaction.Begin(&kNamedObjectSchema) || !SweepDeadHolders(transaction.db)) {
        return false;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(transaction.db, "SELECT descriptor FROM named_objects WHERE name = ?1 COLLATE WINCASE", -1,
                           &statement, nullptr) != SQLITE_OK) {
        return StoreFailed(transaction.db, "read named objects");
    }
    sqlite3_bind_text(statement, 1, full_name.c_str(), -1, SQLITE_STATIC);
    bool found = sqlite3_step(statement) == SQLITE_ROW;
    if (found) {
        const BYTE* bytes = static_cast<const BYTE*>(sqlite3_column_blob(statement, 0));
        descriptor->assign(bytes, bytes + sqlite3_column_bytes(statement, 0));
    }
    sqlite3_finalize(statement);
    transaction.Commit();
    return found;
}

// Named objects die with the running system.
const char* const kNamedObjectTables[] = {"named_objects", "object_holders", nullptr};
extern const MachineModule kNamedObjectModule = {.name = "named objects",
                                                 .schema = &kNamedObjectSchema,
                                                 .tables = kNamedObjectTables,
                                                 .reboot_clears = kNamedObjectTables};

}  // namespace winsim

extern "C" HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL, LPCSTR lpName)
{
    std::string name = lpName != nullptr ? winsim::Utf8FromAnsi(lpName) : "";
    if (winsim::FailureInjected("CreateMutexA", name)) {
        return nullptr;
    }
    return winsim::MutexHandle(lpMutexAttributes, lpName != nullptr ? &name : nullptr, true, MUTEX_ALL_ACCESS,
                               lpMutexAttributes != nullptr && lpMutexAttributes->bInheritHandle);
}

extern "C" HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL, LPCWSTR lpName)
{
    std::string name = lpName != nullptr ? winsim::Utf8FromWide(lpName) : "";
    if (winsim::FailureInjected("CreateMutexW", name)) {
        return nullptr;
    }
    return winsim::MutexHandle(lpMutexAttributes, lpName != nullptr ? &name : nullptr, true, MUTEX_ALL_ACCESS,
                               lpMutexAttributes != nullptr && lpMutexAttributes->bInheritHandle);
}

extern "C" HANDLE WINAPI OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName)
{
    std::string name = lpName != nullptr ? winsim::Utf8FromAnsi(lpName) : "";
    if (winsim::FailureInjected("OpenMutexA", name)) {
        return nullptr;
    }
    return winsim::MutexHandle(nullptr, lpName != nullptr ? &name : nullptr, false, dwDesiredAccess, bInheritHandle);
}

extern "C" HANDLE WINAPI OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName)
{
    std::string name = lpName != nullptr ? winsim::Utf8FromWide(lpName) : "";
    if (winsim::FailureInjected("OpenMutexW", name)) {
        return nullptr;
    }
    return winsim::MutexHandle(nullptr, lpName != nullptr ? &name : nullptr, false, dwDesiredAccess, bInheritHandle);
}
