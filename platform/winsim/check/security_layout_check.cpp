// Compiled, never run, in every build: the security descriptor, ACL and ACE records, the security information bits
// and object types of the stand-in have the Windows names, values and layouts, and code using the descriptor, ACL,
// SDDL, file security and security-by-handle calls compiles against the real headers too.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <stddef.h>

constexpr size_t kPointer = sizeof(void*);

static_assert(sizeof(SID) == 12 && offsetof(SID, IdentifierAuthority) == 2 && offsetof(SID, SubAuthority) == 8);
static_assert(sizeof(SECURITY_DESCRIPTOR) == 4 + 4 * kPointer + (kPointer == 8 ? 4 : 0));
static_assert(offsetof(SECURITY_DESCRIPTOR, Control) == 2 && offsetof(SECURITY_DESCRIPTOR, Owner) == kPointer &&
              offsetof(SECURITY_DESCRIPTOR, Group) == 2 * kPointer &&
              offsetof(SECURITY_DESCRIPTOR, Sacl) == 3 * kPointer &&
              offsetof(SECURITY_DESCRIPTOR, Dacl) == 4 * kPointer);
static_assert(sizeof(SECURITY_DESCRIPTOR_RELATIVE) == 20 && offsetof(SECURITY_DESCRIPTOR_RELATIVE, Owner) == 4 &&
              offsetof(SECURITY_DESCRIPTOR_RELATIVE, Group) == 8 &&
              offsetof(SECURITY_DESCRIPTOR_RELATIVE, Sacl) == 12 && offsetof(SECURITY_DESCRIPTOR_RELATIVE, Dacl) == 16);
static_assert(SECURITY_DESCRIPTOR_MIN_LENGTH == sizeof(SECURITY_DESCRIPTOR) && SECURITY_DESCRIPTOR_REVISION == 1);
static_assert(sizeof(ACL) == 8 && offsetof(ACL, AclSize) == 2 && offsetof(ACL, AceCount) == 4 &&
              offsetof(ACL, Sbz2) == 6);
static_assert(sizeof(ACE_HEADER) == 4 && offsetof(ACE_HEADER, AceFlags) == 1 && offsetof(ACE_HEADER, AceSize) == 2);
static_assert(sizeof(ACCESS_ALLOWED_ACE) == 12 && offsetof(ACCESS_ALLOWED_ACE, Mask) == 4 &&
              offsetof(ACCESS_ALLOWED_ACE, SidStart) == 8);
static_assert(sizeof(ACCESS_DENIED_ACE) == 12 && offsetof(ACCESS_DENIED_ACE, Mask) == 4 &&
              offsetof(ACCESS_DENIED_ACE, SidStart) == 8);
static_assert(sizeof(SYSTEM_AUDIT_ACE) == 12 && offsetof(SYSTEM_AUDIT_ACE, Mask) == 4 &&
              offsetof(SYSTEM_AUDIT_ACE, SidStart) == 8);
static_assert(sizeof(ACL_SIZE_INFORMATION) == 12 && offsetof(ACL_SIZE_INFORMATION, AclBytesInUse) == 4 &&
              offsetof(ACL_SIZE_INFORMATION, AclBytesFree) == 8);
static_assert(sizeof(ACL_REVISION_INFORMATION) == 4 && AclRevisionInformation == 1 && AclSizeInformation == 2);
static_assert(sizeof(GENERIC_MAPPING) == 16 && offsetof(GENERIC_MAPPING, GenericWrite) == 4 &&
              offsetof(GENERIC_MAPPING, GenericExecute) == 8 && offsetof(GENERIC_MAPPING, GenericAll) == 12);
static_assert(sizeof(PRIVILEGE_SET) == 20 && offsetof(PRIVILEGE_SET, Privilege) == 8 &&
              PRIVILEGE_SET_ALL_NECESSARY == 1);
static_assert(sizeof(SECURITY_ATTRIBUTES) == 3 * kPointer && offsetof(SECURITY_ATTRIBUTES, lpSecurityDescriptor) ==
                                                                  kPointer);

static_assert(SE_OWNER_DEFAULTED == 0x1 && SE_GROUP_DEFAULTED == 0x2 && SE_DACL_PRESENT == 0x4 &&
              SE_DACL_DEFAULTED == 0x8 && SE_SACL_PRESENT == 0x10 && SE_SACL_DEFAULTED == 0x20);
static_assert(SE_DACL_AUTO_INHERIT_REQ == 0x100 && SE_SACL_AUTO_INHERIT_REQ == 0x200 &&
              SE_DACL_AUTO_INHERITED == 0x400 && SE_SACL_AUTO_INHERITED == 0x800 && SE_DACL_PROTECTED == 0x1000 &&
              SE_SACL_PROTECTED == 0x2000 && SE_RM_CONTROL_VALID == 0x4000 && SE_SELF_RELATIVE == 0x8000);
static_assert(OWNER_SECURITY_INFORMATION == 0x1 && GROUP_SECURITY_INFORMATION == 0x2 &&
              DACL_SECURITY_INFORMATION == 0x4 && SACL_SECURITY_INFORMATION == 0x8 &&
              LABEL_SECURITY_INFORMATION == 0x10 && ATTRIBUTE_SECURITY_INFORMATION == 0x20 &&
              SCOPE_SECURITY_INFORMATION == 0x40 && BACKUP_SECURITY_INFORMATION == 0x10000);
static_assert(PROTECTED_DACL_SECURITY_INFORMATION == 0x80000000u && PROTECTED_SACL_SECURITY_INFORMATION == 0x40000000 &&
              UNPROTECTED_DACL_SECURITY_INFORMATION == 0x20000000 &&
              UNPROTECTED_SACL_SECURITY_INFORMATION == 0x10000000);
static_assert(ACCESS_ALLOWED_ACE_TYPE == 0 && ACCESS_DENIED_ACE_TYPE == 1 && SYSTEM_AUDIT_ACE_TYPE == 2 &&
              SYSTEM_ALARM_ACE_TYPE == 3 && SYSTEM_MANDATORY_LABEL_ACE_TYPE == 0x11);
static_assert(OBJECT_INHERIT_ACE == 0x1 && CONTAINER_INHERIT_ACE == 0x2 && NO_PROPAGATE_INHERIT_ACE == 0x4 &&
              INHERIT_ONLY_ACE == 0x8 && INHERITED_ACE == 0x10 && VALID_INHERIT_FLAGS == 0x1F &&
              SUCCESSFUL_ACCESS_ACE_FLAG == 0x40 && FAILED_ACCESS_ACE_FLAG == 0x80);
static_assert(ACL_REVISION == 2 && ACL_REVISION_DS == 4 && SDDL_REVISION_1 == 1);
static_assert(ACCESS_SYSTEM_SECURITY == 0x1000000 && MAXIMUM_ALLOWED == 0x2000000);
static_assert(SE_UNKNOWN_OBJECT_TYPE == 0 && SE_FILE_OBJECT == 1 && SE_SERVICE == 2 && SE_PRINTER == 3 &&
              SE_REGISTRY_KEY == 4 && SE_LMSHARE == 5 && SE_KERNEL_OBJECT == 6 && SE_WINDOW_OBJECT == 7 &&
              SE_DS_OBJECT == 8 && SE_DS_OBJECT_ALL == 9 && SE_PROVIDER_DEFINED_OBJECT == 10 &&
              SE_WMIGUID_OBJECT == 11 && SE_REGISTRY_WOW64_32KEY == 12);
#ifndef _WIN32
// Documented values the mingw-w64 headers lack.
static_assert(PROCESS_TRUST_LABEL_SECURITY_INFORMATION == 0x80 && ACCESS_FILTER_SECURITY_INFORMATION == 0x100 &&
              SE_REGISTRY_WOW64_64KEY == 13);
#endif
static_assert(ERROR_NO_IMPERSONATION_TOKEN == 1309 && ERROR_INVALID_OWNER == 1307 &&
              ERROR_INVALID_PRIMARY_GROUP == 1308 && ERROR_UNKNOWN_REVISION == 1305 &&
              ERROR_REVISION_MISMATCH == 1306 && ERROR_ALLOTTED_SPACE_EXCEEDED == 1344 &&
              ERROR_GENERIC_NOT_MAPPED == 1360 && ERROR_BAD_DESCRIPTOR_FORMAT == 1361 &&
              ERROR_PRIVILEGE_NOT_HELD == 1314 && ERROR_NONE_MAPPED == 1332);

// Builds a descriptor that denies Everyone writing and allows the rest, and applies it to a file through SDDL, the
// ACL calls and the named security calls; returns the first failure's error.
DWORD SecurityCheckFile(LPWSTR path)
{
    PSECURITY_DESCRIPTOR parsed = nullptr;
    ULONG size = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(TEXT("O:BAG:SYD:P(D;;FW;;;WD)(A;OICI;FA;;;BA)"),
                                                              SDDL_REVISION_1, &parsed, &size) ||
        !IsValidSecurityDescriptor(parsed)) {
        return GetLastError();
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    GetSecurityDescriptorDacl(parsed, &present, &dacl, &defaulted);
    GetSecurityDescriptorOwner(parsed, &owner, &defaulted);
    ACL_SIZE_INFORMATION sizes = {};
    GetAclInformation(dacl, &sizes, sizeof sizes, AclSizeInformation);
    BYTE buffer[256];
    PACL copy = reinterpret_cast<PACL>(buffer);
    InitializeAcl(copy, sizeof buffer, ACL_REVISION);
    AddAccessDeniedAceEx(copy, ACL_REVISION, 0, FILE_GENERIC_WRITE, owner);
    AddAccessAllowedAce(copy, ACL_REVISION, FILE_ALL_ACCESS, owner);
    SECURITY_INFORMATION protected_dacl = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    DWORD error = SetNamedSecurityInfoW(path, SE_FILE_OBJECT, protected_dacl, nullptr, nullptr, copy, nullptr);
    if (error == ERROR_SUCCESS && !SetFileSecurityW(path, OWNER_SECURITY_INFORMATION, parsed)) {
        error = GetLastError();
    }
    LocalFree(parsed);
    return error;
}

// The SDDL of a file's owner, group and DACL, and whether an impersonation token may read it; LocalFree the string.
LPWSTR SecurityCheckShow(LPCWSTR path, HANDLE impersonation_token, BOOL* readable)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID group = nullptr;
    PACL sacl = nullptr;
    SECURITY_INFORMATION parts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, parts, nullptr, &group, nullptr, &sacl, &descriptor) !=
        ERROR_SUCCESS) {
        return nullptr;
    }
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
    DWORD desired = GENERIC_READ;
    MapGenericMask(&desired, &mapping);
    PRIVILEGE_SET privileges = {};
    DWORD privileges_length = sizeof privileges;
    DWORD granted = 0;
    AccessCheck(descriptor, impersonation_token, desired, &mapping, &privileges, &privileges_length, &granted,
                readable);
    LPWSTR text = nullptr;
    ULONG length = 0;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, parts, &text, &length);
    LocalFree(descriptor);
    DWORD needed = 0;
    GetFileSecurityW(path, parts, nullptr, 0, &needed);
    return text;
}

// A DACL set through a handle to a file or key: for the object alone, then with what is below it.
DWORD SecurityCheckSetByHandle(HANDLE object, SE_OBJECT_TYPE type, PSECURITY_DESCRIPTOR descriptor)
{
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
        !SetKernelObjectSecurity(object, DACL_SECURITY_INFORMATION, descriptor)) {
        return GetLastError();
    }
    return SetSecurityInfo(object, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
}
