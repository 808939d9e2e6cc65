// A test peer for the check under Wine: sets or shows the owner, group and DACL of a key below HKEY_LOCAL_MACHINE in
// SDDL, which Wine's reg tool cannot.
//   key_security_probe set <subkey> <SDDL>   the parts the SDDL gives; exit 0, or the failing call's error
//   key_security_probe show <subkey>         the SDDL on standard output
#include <windows.h>

#include <sddl.h>
#include <stdio.h>
#include <string.h>

namespace {

const SECURITY_INFORMATION kParts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

bool EnablePrivilege(const WCHAR* name)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
        return false;
    }
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    bool done = LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid) &&
                AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
    CloseHandle(token);
    return done;
}

// Sets the parts the SDDL gives (owner, group, DACL).
int Set(const WCHAR* subkey, const WCHAR* sddl)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        return static_cast<int>(GetLastError());
    }
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    GetSecurityDescriptorGroup(descriptor, &group, &defaulted);
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const SECURITY_INFORMATION parts = (owner != nullptr ? OWNER_SECURITY_INFORMATION : 0) |
                                       (group != nullptr ? GROUP_SECURITY_INFORMATION : 0) |
                                       (present ? DACL_SECURITY_INFORMATION : 0);
    EnablePrivilege(SE_RESTORE_NAME);
    EnablePrivilege(SE_TAKE_OWNERSHIP_NAME);
    HKEY key = nullptr;
    LSTATUS error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, WRITE_OWNER | WRITE_DAC, &key);
    if (error == ERROR_SUCCESS) {
        error = RegSetKeySecurity(key, parts, descriptor);
        RegCloseKey(key);
    }
    LocalFree(descriptor);
    return static_cast<int>(error);
}

// A key whose DACL denies the caller is read with backup semantics.
int Show(const WCHAR* subkey)
{
    HKEY key = nullptr;
    LSTATUS error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, READ_CONTROL, &key);
    if (error == ERROR_ACCESS_DENIED) {
        EnablePrivilege(SE_BACKUP_NAME);
        error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, nullptr, REG_OPTION_BACKUP_RESTORE, READ_CONTROL,
                                nullptr, &key, nullptr);
    }
    if (error != ERROR_SUCCESS) {
        return static_cast<int>(error);
    }
    BYTE buffer[4096];
    DWORD size = sizeof buffer;
    error = RegGetKeySecurity(key, kParts, buffer, &size);
    RegCloseKey(key);
    LPSTR text = nullptr;
    if (error == ERROR_SUCCESS &&
        !ConvertSecurityDescriptorToStringSecurityDescriptorA(buffer, SDDL_REVISION_1, kParts, &text, nullptr)) {
        error = static_cast<LSTATUS>(GetLastError());
    }
    if (error == ERROR_SUCCESS) {
        printf("%s\n", text);
        LocalFree(text);
    }
    return static_cast<int>(error);
}

}  // namespace

int wmain(int argc, WCHAR** argv)
{
    if (argc == 4 && argv[1][0] == 's') {
        return Set(argv[2], argv[3]);
    }
    if (argc == 3) {
        return Show(argv[2]);
    }
    fputs("usage: key_security_probe set <subkey> <SDDL> | show <subkey>\n", stderr);
    return 87;
}
