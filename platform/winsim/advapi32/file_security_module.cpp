// The module record of file security (kernel32/file_security.h). It lives here because its part of `winsim dump`
// writes each descriptor in SDDL, which advapi32 converts.
#include <windows.h>

#include <sddl.h>

#include "core/machine_module.h"
#include "core/sql_statement.h"
#include "kernel32/file_security.h"
#include "ntdll/security_records.h"

#include <stdio.h>

namespace winsim {

namespace {

// "<path> <SDDL>" for every entry.
bool DumpFileSecurity(sqlite3* db, FILE* out)
{
    SqlStatement rows(db, "SELECT path, descriptor FROM file_security ORDER BY path");
    while (rows.Next()) {
        std::vector<BYTE> bytes = rows.Blob(1);
        SecurityDescriptorRecord record;
        LPSTR text = nullptr;
        constexpr SECURITY_INFORMATION kAllParts = OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                                   DACL_SECURITY_INFORMATION | SACL_SECURITY_INFORMATION;
        if (ReadDescriptor(bytes.data(), bytes.size(), &record) &&
            ConvertSecurityDescriptorToStringSecurityDescriptorA(bytes.data(), SDDL_REVISION_1, kAllParts, &text,
                                                                 nullptr)) {
            fprintf(out, "%s %s\n", rows.Text(0).c_str(), text);
            LocalFree(text);
        } else {
            fprintf(out, "%s (unreadable)\n", rows.Text(0).c_str());
        }
    }
    return !rows.Failed();
}

}  // namespace

// The descriptors belong to the files: a restart keeps them.
const char* const kFileSecurityTables[] = {"file_security", nullptr};
extern const MachineModule kFileSecurityModule = {.name = "file security",
                                                  .schema = &kFileSecuritySchema,
                                                  .tables = kFileSecurityTables,
                                                  .dump = DumpFileSecurity,
                                                  .adopt = FileSecurityAdoptDrives};

}  // namespace winsim
