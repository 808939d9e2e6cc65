// Security of objects by name and by handle: GetFileSecurity and SetFileSecurity for files and folders,
// GetNamedSecurityInfo and SetNamedSecurityInfo for every kind of object with a store of descriptors (kObjectKinds):
// files and folders, and registry keys (SE_REGISTRY_KEY, named MACHINE\<path> or USERS\<path>); SetSecurityInfo for a
// handle to a file or key (handle_security.cpp has the calls on the handle's object alone).
//
// Reading the owner, group or DACL needs READ_CONTROL, the SACL ACCESS_SYSTEM_SECURITY; writing the owner or group
// needs WRITE_OWNER, the DACL WRITE_DAC, the SACL ACCESS_SYSTEM_SECURITY (see object_security.h). By name the object
// is opened with backup semantics: an enabled SeBackupPrivilege reads and an enabled SeRestorePrivilege writes any
// security; by handle the handle must hold the rights. SetFileSecurity changes the object alone (SetParts);
// SetNamedSecurityInfo and SetSecurityInfo keep the explicit entries given and add what the object inherits from its
// parent unless the ACL is protected (PROTECTED_ and UNPROTECTED_DACL_SECURITY_INFORMATION change that), and renew
// what every object below inherits.
#include <aclapi.h>
#include <windows.h>

#include <string.h>

#include "core/failure_injection.h"
#include "core/text_conversion.h"
#include "kernel32/file_object.h"
#include "kernel32/file_security.h"
#include "kernel32/local_copy.h"
#include "kernel32/path_arguments.h"
#include "ntdll/access_check.h"
#include "ntdll/key_names.h"
#include "ntdll/key_object.h"
#include "ntdll/key_security.h"
#include "ntdll/object_security.h"
#include "ntdll/status_table.h"

namespace winsim {
namespace {

// A kind of object whose security is kept by a store.
struct ObjectKind {
    SE_OBJECT_TYPE type;
    const GENERIC_MAPPING* mapping;
    // Reads the security of the object the name names; false with the last error set.
    bool (*read)(const std::string& name, ObjectSecurity* security);
    // Stores a new descriptor; `propagate` renews what the objects below inherit.
    bool (*write)(const ObjectSecurity& security, const SecurityDescriptorRecord& descriptor, bool propagate);
};

// A volume (\\?\C:, \\.\C:, \\?\Volume{GUID}) stands for its root folder.
bool ReadFileObject(const std::string& name, ObjectSecurity* security)
{
    MappedPath mapped;
    if (!MapPath(name, &mapped)) {
        return false;
    }
    if (mapped.kind == PathKind::kVolumeDevice && !MapPath(std::string(1, mapped.drive) + ":\\", &mapped)) {
        return false;
    }
    if (mapped.kind != PathKind::kFile) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return (mapped.exists || FailMissing(mapped)) && FileSecurityRead(mapped, false, security);
}

// A key by its name for the named security calls: MACHINE\... or USERS\... (the other roots name nothing here).
bool ReadKeyObject(const std::string& name, ObjectSecurity* security)
{
    struct Root {
        const char* prefix;
        const char16_t* native;
    };
    for (const Root& root : {Root{"MACHINE", u"\\Registry\\Machine"}, Root{"USERS", u"\\Registry\\User"}}) {
        size_t length = strlen(root.prefix);
        if (SameNameIgnoringCase(name.substr(0, length), root.prefix) &&
            (name.size() == length || name[length] == '\\')) {
            return KeySecurityRead(root.native + WideFromUtf8(name.substr(length)), security);
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

const ObjectKind kObjectKinds[] = {
    {SE_FILE_OBJECT, &kFileGenericMapping, ReadFileObject, FileSecurityWrite},
    {SE_REGISTRY_KEY, &kKeyGenericMapping, ReadKeyObject, KeySecurityWrite},
};

const ObjectKind* KindOf(SE_OBJECT_TYPE type)
{
    for (const ObjectKind& kind : kObjectKinds) {
        if (kind.type == type) {
            return &kind;
        }
    }
    return nullptr;
}

// Reads an object's security and checks the access the parts need; the Win32 error, or 0.
DWORD OpenSecurity(const ObjectKind& kind, const std::string& name, ACCESS_MASK desired, ObjectSecurity* security,
                   TokenContents* token)
{
    if (!kind.read(name, security)) {
        return GetLastError();
    }
    *token = ProcessTokenContents();
    std::vector<BYTE> own = SelfRelativeBytes(security->own);
    ACCESS_MASK granted = 0;
    if (desired != 0 &&
        !AccessCheckDescriptor(own.data(), *token, desired, *kind.mapping, kAccessBackupSemantics, &granted)) {
        return GetLastError();
    }
    return ERROR_SUCCESS;
}

DWORD QuerySecurity(const ObjectKind& kind, const std::string& name, SECURITY_INFORMATION information,
                    std::vector<BYTE>* descriptor)
{
    ObjectSecurity security;
    TokenContents token;
    DWORD error = OpenSecurity(kind, name, AccessToQuery(information), &security, &token);
    if (error == ERROR_SUCCESS) {
        *descriptor = SelfRelativeBytes(QueryParts(security.own, information));
    }
    return error;
}

// SetNamedSecurityInfo's protection of an ACL: as the PROTECTED_ and UNPROTECTED_ bits say, else as it was.
void Protect(SECURITY_INFORMATION information, SECURITY_INFORMATION acl, SECURITY_INFORMATION protect,
             SECURITY_INFORMATION unprotect, WORD protected_bit, WORD current, SecurityDescriptorRecord* given)
{
    if ((information & acl) == 0) {
        return;
    }
    bool keep = (information & protect) != 0 || ((information & unprotect) == 0 && (current & protected_bit) != 0);
    given->control = static_cast<WORD>(keep ? given->control | protected_bit : given->control & ~protected_bit);
}

// Changes the parts `information` names; `named` adds the protection and inheritance of SetNamedSecurityInfo.
// `by_handle`: the caller's handle holds the rights the parts need, so the object's descriptor is not asked.
DWORD ChangeSecurity(const ObjectKind& kind, const std::string& name, SECURITY_INFORMATION information,
                     SecurityDescriptorRecord given, bool named, bool by_handle = false)
{
    ObjectSecurity security;
    TokenContents token;
    DWORD error = OpenSecurity(kind, name, by_handle ? 0 : AccessToSet(information), &security, &token);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    if (named) {
        Protect(information, DACL_SECURITY_INFORMATION, PROTECTED_DACL_SECURITY_INFORMATION,
                UNPROTECTED_DACL_SECURITY_INFORMATION, SE_DACL_PROTECTED, security.own.control, &given);
        Protect(information, SACL_SECURITY_INFORMATION, PROTECTED_SACL_SECURITY_INFORMATION,
                UNPROTECTED_SACL_SECURITY_INFORMATION, SE_SACL_PROTECTED, security.own.control, &given);
    }
    SecurityDescriptorRecord descriptor = security.own;
    if (!SetParts(&descriptor, information, given, security.container, token, *kind.mapping)) {
        return GetLastError();
    }
    bool acls = (information & (DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION)) != 0;
    if (named && acls && security.has_parent) {
        Reinherit(security.parent, security.container, *kind.mapping, &descriptor);
    }
    return kind.write(security, descriptor, named && acls) ? ERROR_SUCCESS : GetLastError();
}

// An ACL given to SetNamedSecurityInfo: its explicit entries (inherited ones are computed, not taken).
std::vector<BYTE> ExplicitEntries(const ACL* acl)
{
    std::vector<AceRecord> aces;
    std::vector<AceRecord> kept;
    ReadAcl(acl, &aces);
    for (const AceRecord& ace : aces) {
        if ((ace.flags & INHERITED_ACE) == 0) {
            kept.push_back(ace);
        }
    }
    return AclBytes(kept, acl->AclRevision);
}

// One ACL of SetNamedSecurityInfo's arguments: present, null or with its explicit entries.
DWORD GivenAcl(const ACL* acl, WORD present_bit, WORD* control, std::vector<BYTE>* bytes)
{
    std::vector<AceRecord> aces;
    if (acl != nullptr && !ReadAcl(acl, &aces)) {
        return ERROR_INVALID_ACL;
    }
    *control |= present_bit;
    if (acl != nullptr) {
        *bytes = ExplicitEntries(acl);
    }
    return ERROR_SUCCESS;
}

// The parts SetNamedSecurityInfo and SetSecurityInfo are given, as one descriptor; the Win32 error, or 0.
DWORD GivenParts(SECURITY_INFORMATION information, PSID owner, PSID group, PACL dacl, PACL sacl,
                 SecurityDescriptorRecord* descriptor)
{
    SecurityDescriptorRecord& given = *descriptor;
    for (auto part : {std::make_pair(owner, &given.owner), std::make_pair(group, &given.group)}) {
        if (DWORD length = SidLengthWithin(part.first, SECURITY_MAX_SID_SIZE)) {
            const BYTE* start = static_cast<const BYTE*>(part.first);
            part.second->assign(start, start + length);
        }
    }
    DWORD error = ERROR_SUCCESS;
    if (information & DACL_SECURITY_INFORMATION) {
        error = GivenAcl(dacl, SE_DACL_PRESENT, &given.control, &given.dacl);
    }
    if (error == ERROR_SUCCESS && (information & SACL_SECURITY_INFORMATION)) {
        error = GivenAcl(sacl, SE_SACL_PRESENT, &given.control, &given.sacl);
    }
    return error;
}

const ObjectKind* KnownKind(SE_OBJECT_TYPE type, DWORD* error)
{
    const ObjectKind* kind = KindOf(type);
    *error = kind != nullptr                   ? ERROR_SUCCESS
             : type == SE_UNKNOWN_OBJECT_TYPE ? ERROR_INVALID_PARAMETER
                                              : ERROR_CALL_NOT_IMPLEMENTED;
    return kind;
}

template <typename Char>
DWORD SetNamed(const char* call, const Char* object, SE_OBJECT_TYPE type, SECURITY_INFORMATION information,
               PSID owner, PSID group, PACL dacl, PACL sacl)
{
    std::string name;
    if (!PathArgument(object, &name)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (FailureInjected(call, name)) {
        return GetLastError();
    }
    DWORD error = ERROR_SUCCESS;
    const ObjectKind* kind = KnownKind(type, &error);
    SecurityDescriptorRecord given;
    if (kind != nullptr) {
        error = GivenParts(information, owner, group, dacl, sacl, &given);
    }
    return error != ERROR_SUCCESS ? error : ChangeSecurity(*kind, name, information, given, true);
}

// The name of the file or key a handle refers to, as the kinds' readers take it, when the handle holds `access`; the
// Win32 error, or 0. Other handles are not of these kinds (ERROR_CALL_NOT_IMPLEMENTED).
DWORD NameOfHandle(HANDLE handle, ACCESS_MASK access, SE_OBJECT_TYPE* type, std::string* name)
{
    DWORD error = ERROR_SUCCESS;
    if (FileHandleEntry(handle, access, name, &error)) {
        *type = SE_FILE_OBJECT;
        return error;
    }
    KeyObject* key = nullptr;
    NTSTATUS status = KeyObjectFromHandle(handle, access, &key);
    if (status == STATUS_OBJECT_TYPE_MISMATCH) {
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
    *type = SE_REGISTRY_KEY;
    WideString native;
    StoreTransaction transaction;
    KeyRow row;
    if (status == STATUS_SUCCESS) {
        status = transaction.Begin(&kRegistrySchema, false) ? KeyObjectRow(transaction.db, key, &row)
                                                            : STATUS_REGISTRY_IO_FAILED;
        status = status == STATUS_SUCCESS ? KeyFullName(transaction.db, row, &native) : status;
        transaction.Commit();
        ObjectRelease(&key->header);
    }
    if (status == STATUS_SUCCESS) {
        *name = Utf8FromWide(native.c_str(), native.size()).substr(strlen("\\REGISTRY\\"));
    }
    return Win32ErrorOfStatus(status);
}

// The rights a handle needs for the security calls by handle, and the object it names.
DWORD SetByHandle(HANDLE handle, SE_OBJECT_TYPE expected, SECURITY_INFORMATION information,
                  const SecurityDescriptorRecord& given, bool named)
{
    SE_OBJECT_TYPE type = SE_UNKNOWN_OBJECT_TYPE;
    std::string name;
    DWORD error = NameOfHandle(handle, AccessToSet(information), &type, &name);
    if (error == ERROR_SUCCESS && expected != SE_UNKNOWN_OBJECT_TYPE && type != expected) {
        error = ERROR_INVALID_PARAMETER;
    }
    return error != ERROR_SUCCESS ? error : ChangeSecurity(*KindOf(type), name, information, given, named, true);
}

template <typename Char>
DWORD GetNamed(const char* call, const Char* object, SE_OBJECT_TYPE type, SECURITY_INFORMATION information,
               PSID* owner, PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor)
{
    std::string name;
    if (!PathArgument(object, &name)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (FailureInjected(call, name)) {
        return GetLastError();
    }
    if (descriptor == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    DWORD error = ERROR_SUCCESS;
    const ObjectKind* kind = KnownKind(type, &error);
    if (kind == nullptr) {
        return error;
    }
    std::vector<BYTE> bytes;
    error = QuerySecurity(*kind, name, information, &bytes);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    void* block = LocalCopy(bytes.data(), bytes.size());
    if (block == nullptr) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    DescriptorParts parts = PartsOf(block);
    if (owner != nullptr) {
        *owner = parts.owner;
    }
    if (group != nullptr) {
        *group = parts.group;
    }
    if (dacl != nullptr) {
        *dacl = parts.dacl;
    }
    if (sacl != nullptr) {
        *sacl = parts.sacl;
    }
    *descriptor = block;
    return ERROR_SUCCESS;
}

template <typename Char>
BOOL GetFileSecurityCore(const char* call, const Char* file, SECURITY_INFORMATION information,
                         PSECURITY_DESCRIPTOR descriptor, DWORD length, LPDWORD needed)
{
    std::string name;
    if (!PathArgument(file, &name) || FailureInjected(call, name)) {
        return FALSE;
    }
    if (needed == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<BYTE> bytes;
    DWORD error = QuerySecurity(*KindOf(SE_FILE_OBJECT), name, information, &bytes);
    if (error == ERROR_SUCCESS) {
        *needed = static_cast<DWORD>(bytes.size());
        error = length < bytes.size() || descriptor == nullptr ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS;
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return FALSE;
    }
    memcpy(descriptor, bytes.data(), bytes.size());
    return TRUE;
}

template <typename Char>
BOOL SetFileSecurityCore(const char* call, const Char* file, SECURITY_INFORMATION information,
                         PSECURITY_DESCRIPTOR descriptor)
{
    std::string name;
    if (!PathArgument(file, &name) || FailureInjected(call, name)) {
        return FALSE;
    }
    SecurityDescriptorRecord given;
    if (!ReadDescriptor(descriptor, SIZE_MAX, &given)) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    DWORD error = ChangeSecurity(*KindOf(SE_FILE_OBJECT), name, information, given, false);
    SetLastError(error);
    return error == ERROR_SUCCESS;
}

}  // namespace
}  // namespace winsim

extern "C" BOOL WINAPI GetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION RequestedInformation,
                                        PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength,
                                        LPDWORD lpnLengthNeeded)
{
    return winsim::GetFileSecurityCore(__func__, lpFileName, RequestedInformation, pSecurityDescriptor, nLength,
                                       lpnLengthNeeded);
}

extern "C" BOOL WINAPI GetFileSecurityA(LPCSTR lpFileName, SECURITY_INFORMATION RequestedInformation,
                                        PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD nLength,
                                        LPDWORD lpnLengthNeeded)
{
    return winsim::GetFileSecurityCore(__func__, lpFileName, RequestedInformation, pSecurityDescriptor, nLength,
                                       lpnLengthNeeded);
}

extern "C" BOOL WINAPI SetFileSecurityW(LPCWSTR lpFileName, SECURITY_INFORMATION SecurityInformation,
                                        PSECURITY_DESCRIPTOR pSecurityDescriptor)
{
    return winsim::SetFileSecurityCore(__func__, lpFileName, SecurityInformation, pSecurityDescriptor);
}

extern "C" BOOL WINAPI SetFileSecurityA(LPCSTR lpFileName, SECURITY_INFORMATION SecurityInformation,
                                        PSECURITY_DESCRIPTOR pSecurityDescriptor)
{
    return winsim::SetFileSecurityCore(__func__, lpFileName, SecurityInformation, pSecurityDescriptor);
}

extern "C" DWORD WINAPI GetNamedSecurityInfoW(LPCWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                              SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner, PSID* ppsidGroup,
                                              PACL* ppDacl, PACL* ppSacl, PSECURITY_DESCRIPTOR* ppSecurityDescriptor)
{
    return winsim::GetNamed(__func__, pObjectName, ObjectType, SecurityInfo, ppsidOwner, ppsidGroup, ppDacl, ppSacl,
                            ppSecurityDescriptor);
}

extern "C" DWORD WINAPI GetNamedSecurityInfoA(LPCSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                              SECURITY_INFORMATION SecurityInfo, PSID* ppsidOwner, PSID* ppsidGroup,
                                              PACL* ppDacl, PACL* ppSacl, PSECURITY_DESCRIPTOR* ppSecurityDescriptor)
{
    return winsim::GetNamed(__func__, pObjectName, ObjectType, SecurityInfo, ppsidOwner, ppsidGroup, ppDacl, ppSacl,
                            ppSecurityDescriptor);
}

extern "C" DWORD WINAPI SetNamedSecurityInfoW(LPWSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                              SECURITY_INFORMATION SecurityInfo, PSID psidOwner, PSID psidGroup,
                                              PACL pDacl, PACL pSacl)
{
    return winsim::SetNamed(__func__, static_cast<LPCWSTR>(pObjectName), ObjectType, SecurityInfo, psidOwner,
                            psidGroup, pDacl, pSacl);
}

extern "C" DWORD WINAPI SetNamedSecurityInfoA(LPSTR pObjectName, SE_OBJECT_TYPE ObjectType,
                                              SECURITY_INFORMATION SecurityInfo, PSID psidOwner, PSID psidGroup,
                                              PACL pDacl, PACL pSacl)
{
    return winsim::SetNamed(__func__, static_cast<LPCSTR>(pObjectName), ObjectType, SecurityInfo, psidOwner,
                            psidGroup, pDacl, pSacl);
}

// SetSecurityInfo: SetNamedSecurityInfo's change, on the file or key a handle holding the rights the parts need refers
// to.
extern "C" DWORD WINAPI SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                                        PSID psidOwner, PSID psidGroup, PACL pDacl, PACL pSacl)
{
    if (winsim::FailureInjected("SetSecurityInfo")) {
        return GetLastError();
    }
    DWORD error = ERROR_SUCCESS;
    winsim::SecurityDescriptorRecord given;
    if (winsim::KnownKind(ObjectType, &error) != nullptr) {
        error = winsim::GivenParts(SecurityInfo, psidOwner, psidGroup, pDacl, pSacl, &given);
    }
    return error != ERROR_SUCCESS ? error : winsim::SetByHandle(handle, ObjectType, SecurityInfo, given, true);
}
