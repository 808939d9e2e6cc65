/*
 * Creates what a user's profile lacks, in a fixed order: the user's SID and its text form first,
 * then the profile folder, then the hive file, then the profile list entry in the registry store.
 * Each step runs only when the one before returned ERROR_SUCCESS, and the first error is what
 * ProfileCreate returns. A folder or hive file already on disk is kept as it is. The hive's root
 * carries a self-relative security descriptor built from the user's SID. The list entry is written
 * in one store transaction keyed by the SID text.
 */
#include "user_profiles.h"

#include "kernel32/file_security.h"
#include "ntdll/hive_file.h"
#include "ntdll/path_mapping.h"
#include "ntdll/registry_store.h"
#include "ntdll/security_records.h"
#include "ntdll/sid_bytes.h"
#include "sid_text.h"

#include <sys/stat.h>

namespace winsim {
namespace {

DWORD CreateFolder(const std::string& folder)
{
    // A folder that already exists counts as success. Any other failure returns the error
    // CreateDirectoryW set.
    return CreateDirectoryW(WideFromUtf8(folder).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS
               ? ERROR_SUCCESS
               : GetLastError();
}

std::vector<BYTE> HiveRootSecurity(const std::vector<BYTE>& user)
{
    const BYTE inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    SecurityDescriptorRecord record;
    record.control = SE_DACL_PRESENT;
    record.owner = user;
    record.group = LocalSystemSid();
    record.dacl = AclBytes({AllowAce(inherit, KEY_ALL_ACCESS, user),
                            AllowAce(inherit, KEY_ALL_ACCESS, LocalSystemSid()),
                            AllowAce(inherit, KEY_ALL_ACCESS, AdministratorsSid())});
    // The descriptor is stored as one self-relative byte buffer on the hive's root key.
    return SelfRelativeBytes(record);
}

DWORD CreateHiveFile(const std::string& windows_path, const std::vector<BYTE>& user)
{
    MappedPath mapped;
    if (!MapPath(windows_path, &mapped)) {
        return GetLastError();
    }
    struct stat info;
    // Anything already at the mapped path ends the step with success, and the file is not
    // rewritten.
    if (stat(mapped.linux_path.c_str(), &info) == 0) {
        return ERROR_SUCCESS;
    }
    HiveKey root;
    root.key.name = u"NTUSER";
    root.key.last_write = SystemTimeNow();
    root.key.security = HiveRootSecurity(user);
    for (const char16_t* name : {u"Environment", u"Software"}) {
        HiveKey subkey;
        subkey.key.name = name;
        // Both subkeys take the root's timestamp, so all three keys share one write time.
        subkey.key.last_write = root.key.last_write;
        root.subkeys.push_back(subkey);
    }
    if (HiveFileWrite(mapped.linux_path, root) != STATUS_SUCCESS) {
        return ERROR_REGISTRY_IO_FAILED;
    }
    return FileSecurityAdopt(mapped) ? ERROR_SUCCESS : GetLastError();
}

DWORD WriteProfileListEntry(const UserAccount& user, const std::vector<BYTE>& sid, const std::string& sid_text)
{
    StoreTransaction transaction;
    RegKeyId key = 0;
    // Each store call runs only after the previous one succeeded. The transaction is committed
    // only when all three succeeded.
    DWORD result = transaction.Begin(&kRegistrySchema) ? ERROR_SUCCESS : GetLastError();
    if (result == ERROR_SUCCESS) {
        // The key name is the list key plus the SID text, for example
        // ProfileList\S-1-5-21-a-b-c-r.
        result = RegStoreCreateKey(transaction.db, WideFromUtf8(std::string(kProfileListKey) + "\\" + sid_text), &key,
                                   nullptr);
    }
    if (result == ERROR_SUCCESS) {
        result = RegStoreSetString(transaction.db, key, u"ProfileImagePath", REG_EXPAND_SZ, WideFromUtf8(user.profile));
    }
    if (result == ERROR_SUCCESS) {
        result = RegStoreSetValue(transaction.db, key, u"Sid", REG_BINARY, sid.data(), sid.size());
    }
    return result != ERROR_SUCCESS ? result : transaction.Commit() ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

DWORD ProfileCreate(const UserAccount& user)
{
    std::vector<BYTE> sid;
    std::string sid_text;
    // The SID text is needed as the name of the profile list key.
    if (!UserSid(user, &sid) || !SidToText(sid.data(), &sid_text)) {
        return GetLastError();
    }
    DWORD result = CreateFolder(user.profile);
    if (result == ERROR_SUCCESS) {
        result = CreateHiveFile(user.hive, sid);
    }
    return result == ERROR_SUCCESS ? WriteProfileListEntry(user, sid, sid_text) : result;
}

}  // namespace winsim
