// winsim security: sets and shows the security descriptors of a machine's files and folders as SDDL, through the
// machine's own calls, as an administrator who has enabled the backup, restore, ownership and auditing privileges.
#include "security_command.h"
#include "machine_root.h"
#include "sddl_security.h"

#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

const char kSecurityUsage[] =
    "  winsim security <root> set <Windows path> <SDDL>\n"
    "      sets the parts of a file's or folder's security the SDDL names (O:, G:, D:, S:) as given\n"
    "  winsim security <root> show <Windows path>\n"
    "      prints the owner, group, DACL and SACL of a file or folder as SDDL\n";

namespace {

int Problem(const std::string& message)
{
    fprintf(stderr, "winsim: %s\n%s", message.c_str(), kSecurityUsage);
    return 2;
}

bool WriteFileSecurity(const char* path, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor)
{
    return SetFileSecurityA(path, parts, descriptor);
}

bool ReadFileSecurity(const char* path, SECURITY_INFORMATION parts, std::vector<BYTE>* descriptor)
{
    DWORD needed = 0;
    GetFileSecurityA(path, parts, nullptr, 0, &needed);
    descriptor->resize(needed);
    return needed != 0 && GetFileSecurityA(path, parts, descriptor->data(), needed, &needed);
}

}  // namespace

int SecurityCommand(int argc, char** argv)
{
    if (argc < 3) {
        return Problem("security: a machine's folder, an action and a path are needed");
    }
    std::string error;
    if (!UseMachine(argv[0], &error)) {
        fprintf(stderr, "winsim: %s\n", error.c_str());
        return 1;
    }
    EnableSecurityPrivileges();
    std::string action = argv[1];
    if (action == "set" && argc == 4) {
        return SetSecurityFromSddl("winsim security", argv[2], argv[3], WriteFileSecurity);
    }
    if (action == "show" && argc == 3) {
        return ShowSecurityAsSddl("winsim security", argv[2], ReadFileSecurity);
    }
    return Problem("security: unknown action or wrong number of arguments: " + action);
}
