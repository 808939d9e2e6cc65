#include "sddl_security.h"

#include "core/error_text.h"

#include <sddl.h>
#include <stdio.h>

namespace {

constexpr SECURITY_INFORMATION kAllParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;

int Failed(const char* command, const std::string& what)
{
    fprintf(stderr, "%s: %s: %s\n", command, what.c_str(), winsim::ErrorText(GetLastError()).c_str());
    return 1;
}

}  // namespace

void EnableSecurityPrivileges()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
        return;
    }
    for (const WCHAR* name : {SE_BACKUP_NAME, SE_RESTORE_NAME, SE_TAKE_OWNERSHIP_NAME, SE_SECURITY_NAME}) {
        TOKEN_PRIVILEGES wanted = {1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
        if (LookupPrivilegeValueW(nullptr, name, &wanted.Privileges[0].Luid)) {
            AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr);
        }
    }
    CloseHandle(token);
}

int SetSecurityFromSddl(const char* command, const char* name, const char* sddl, WriteSecurityByName write)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        return Failed(command, std::string("not a security descriptor: ") + sddl);
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    PSID owner = nullptr;
    PSID group = nullptr;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    GetSecurityDescriptorGroup(descriptor, &group, &defaulted);
    SECURITY_INFORMATION parts = (owner != nullptr ? OWNER_SECURITY_INFORMATION : 0) |
                                 (group != nullptr ? GROUP_SECURITY_INFORMATION : 0) |
                                 ((control & SE_DACL_PRESENT) != 0 ? DACL_SECURITY_INFORMATION : 0) |
                                 ((control & SE_SACL_PRESENT) != 0 ? SACL_SECURITY_INFORMATION : 0);
    bool set = write(name, parts, descriptor);
    LocalFree(descriptor);
    return set ? 0 : Failed(command, std::string("cannot set the security of ") + name);
}

int ShowSecurityAsSddl(const char* command, const char* name, ReadSecurityByName read)
{
    std::vector<BYTE> descriptor;
    LPSTR text = nullptr;
    if (!read(name, kAllParts, &descriptor) ||
        !ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor.data(), SDDL_REVISION_1, kAllParts, &text,
                                                              nullptr)) {
        return Failed(command, std::string("cannot read the security of ") + name);
    }
    printf("%s\n", text);
    LocalFree(text);
    return 0;
}
