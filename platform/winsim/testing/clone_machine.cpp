#include "clone_machine.h"

#include "advapi32/accounts.h"
#include "advapi32/sid_text.h"
#include "kernel32/file_security.h"
#include "ntdll/hive_mounts.h"
#include "ntdll/machine_sid.h"
#include <native_registry.h>
#include "core/error_text.h"
#include "ntdll/drives.h"
#include "ntdll/path_mapping.h"
#include "ntdll/registry_store.h"
#include "ntdll/security_records.h"
#include "ntdll/status_table.h"

#include <sddl.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <fstream>

namespace winsim {
namespace {

// Texts below name the old domain as "%D" (its users as "%D-500", "%D-1001").
struct CloneKey {
    const char* path;
    const char* sddl;  // its own descriptor, or none
};

// Value data: "sid:<SID>", "sd:<SDDL>" (self-relative), "sam:<SID>" (an account-domain record holding the SID),
// "guid" (16 fixed bytes), or the text of a REG_SZ.
struct CloneValue {
    const char* key;
    const char* name;
    DWORD type;
    const char* data;
};

const CloneKey kMachineKeys[] = {
    {"HKLM\\SAM\\SAM\\Domains\\Account", nullptr},
    {"HKLM\\SECURITY\\Policy\\PolAcDmS", nullptr},
    {"HKLM\\SECURITY\\Policy\\Accounts\\%D-500\\Sid", nullptr},
    {"HKLM\\SECURITY\\Policy\\Accounts\\%D-1001\\Sid", "O:%D-500G:SYD:(A;;KA;;;SY)(A;;KA;;;BA)(A;;KR;;;%D-1001)"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Svchost\\CloneGroup", nullptr},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Group Policy\\DataStore\\%D-1001",
     "O:BAG:SYD:(A;CI;KA;;;%D-1001)(A;CI;KA;;;BA)(A;CI;KA;;;SY)"},
    {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\%D-1001", "O:%D-500G:SYD:(A;;KA;;;BA)(A;;KA;;;SY)(A;;KR;;;%D-1001)"},
    {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\Parameters", nullptr},
    {"HKLM\\SOFTWARE\\Classes\\AppID\\{6F1B4E2A-3C5D-4E6F-8A9B-0C1D2E3F4A5B}", nullptr},
    {"HKLM\\SOFTWARE\\CloneApp",
     "O:%D-500G:SYD:(A;OICI;KA;;;%D-500)(A;OICI;KA;;;BA)(A;OICI;KA;;;SY)(A;OICI;KR;;;%D-1001)S:(AU;SA;KA;;;%D-1001)"},
    {"HKLM\\SOFTWARE\\CloneApp\\Locked", "O:%D-1001G:%D-1001D:P(A;;KA;;;%D-1001)"},
    {"HKU\\%D-500\\Software\\CloneApp", "O:%D-500G:SYD:(A;OICI;KA;;;%D-500)(A;OICI;KA;;;SY)"},
    {"HKLM\\CloneUserHive\\Software\\CloneApp", "O:%D-1001G:SYD:(A;OICI;KA;;;%D-1001)(A;OICI;KR;;;%D-500)"},
};

const CloneValue kMachineValues[] = {
    {"HKLM\\SAM\\SAM\\Domains\\Account", "V", REG_BINARY, "sam:%D"},
    {"HKLM\\SECURITY\\Policy\\PolAcDmS", "", REG_NONE, "sid:%D"},
    {"HKLM\\SECURITY\\Policy\\Accounts\\%D-500\\Sid", "", REG_NONE, "sid:%D-500"},
    {"HKLM\\SECURITY\\Policy\\Accounts\\%D-1001\\Sid", "", REG_NONE, "sid:%D-1001"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", "RegisteredOwnerSid", REG_BINARY, "sid:%D-500"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Svchost\\CloneGroup", "Security", REG_BINARY,
     "sd:O:%D-500G:SYD:(A;;0x1;;;%D-1001)(A;;0xf003f;;;BA)"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Svchost\\CloneGroup", "OwnerSid", REG_BINARY,
     "sid:%D-500"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Group Policy\\DataStore\\%D-1001", "Sid", REG_BINARY,
     "sid:%D-1001"},
    {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Group Policy\\DataStore\\%D-1001", "szTargetName", REG_SZ,
     "Carol"},
    {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\%D-1001", "ObjectSid", REG_BINARY, "sid:%D-1001"},
    {"HKLM\\SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\Parameters", "Guid", REG_BINARY, "guid"},
    {"HKLM\\SOFTWARE\\Classes\\AppID\\{6F1B4E2A-3C5D-4E6F-8A9B-0C1D2E3F4A5B}", "AccessPermission", REG_BINARY,
     "sd:O:BAG:BAD:(A;;0x3;;;%D-1001)(A;;0x3;;;SY)"},
    {"HKLM\\SOFTWARE\\Classes\\AppID\\{6F1B4E2A-3C5D-4E6F-8A9B-0C1D2E3F4A5B}", "LaunchPermission", REG_BINARY,
     "sd:O:BAG:BAD:(A;;0xb;;;%D-500)(A;;0xb;;;BA)"},
    {"HKLM\\SOFTWARE\\CloneApp", "Owner", REG_BINARY, "sid:%D-500"},
};

struct CloneEntry {
    const char* path;    // a folder ends with a backslash
    const char* target;  // a junction's target folder, or none
    const char* sddl;
};

const CloneEntry kEntries[] = {
    {"C:\\Users\\Carol\\", nullptr, "O:%D-1001G:SYD:P(A;OICI;FA;;;%D-1001)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
    {"C:\\Users\\Carol\\Documents\\notes.txt", nullptr, "O:%D-1001G:SYD:(A;;FA;;;%D-1001)(A;;FA;;;BA)"},
    {"C:\\Users\\Carol\\AppData\\Local\\Application Data", "C:\\Users\\Carol\\AppData\\Local",
     "O:SYG:SYD:(A;;FA;;;SY)(A;;FA;;;%D-1001)"},
    {"C:\\Documents and Settings", "C:\\Users", "O:SYG:SYD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;%D-500)"},
    {"C:\\Data\\shared.txt", nullptr, "O:BAG:SYD:(A;;FA;;;%D-500)(A;;0x1200a9;;;%D-1001)(A;;FA;;;SY)"},
    {"C:\\Data\\private.txt", nullptr, "O:%D-1001G:%D-1001D:P(A;;FA;;;%D-1001)"},
    {"C:\\$Recycle.Bin\\%D-1001\\", nullptr,
     "O:%D-1001G:%D-1001D:P(A;OICI;FA;;;%D-1001)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)"},
    {"D:\\Projects\\plan.txt", nullptr,
     "O:%D-1001G:SYD:(A;;FA;;;%D-1001)(A;;FA;;;BA)(A;;FA;;;SY)S:(AU;FA;FA;;;%D-1001)"},
    {"F:\\carry.txt", nullptr, "O:%D-1001G:SYD:(A;;FA;;;%D-1001)(A;;FA;;;BA)"},
};

constexpr BYTE kServerGuid[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                  0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

bool Fail(std::string* error, const std::string& what, DWORD code)
{
    *error = "cannot make the clone: " + what + ": " + ErrorText(code);
    return false;
}

std::string WithDomain(const std::string& domain, const char* text)
{
    std::string result = text;
    for (size_t at = result.find("%D"); at != std::string::npos; at = result.find("%D", at + domain.size())) {
        result.replace(at, 2, domain);
    }
    return result;
}

bool DescriptorOfSddl(const std::string& sddl, SecurityDescriptorRecord* record)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ULONG size = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &descriptor, &size)) {
        return false;
    }
    bool read = ReadDescriptor(descriptor, size, record);
    LocalFree(descriptor);
    return read;
}

// An account-domain record as the SAM keeps it: a header whose bytes 12 and 16 give the SID's offset (from byte 48)
// and size, then the SID at the end.
std::vector<BYTE> AccountDomainRecord(const std::vector<BYTE>& sid)
{
    const DWORD offset = 64;
    const DWORD size = static_cast<DWORD>(sid.size());
    std::vector<BYTE> record(48 + offset, 0);
    memcpy(record.data() + 12, &offset, sizeof offset);
    memcpy(record.data() + 16, &size, sizeof size);
    record.insert(record.end(), sid.begin(), sid.end());
    return record;
}

bool ValueData(const std::string& domain, const CloneValue& value, std::vector<BYTE>* data)
{
    std::string text = WithDomain(domain, value.data);
    std::vector<BYTE> sid;
    SecurityDescriptorRecord record;
    if (text.rfind("sid:", 0) == 0 && SidFromText(text.substr(4), &sid)) {
        *data = sid;
    } else if (text.rfind("sam:", 0) == 0 && SidFromText(text.substr(4), &sid)) {
        *data = AccountDomainRecord(sid);
    } else if (text.rfind("sd:", 0) == 0 && DescriptorOfSddl(text.substr(3), &record)) {
        *data = SelfRelativeBytes(record);
    } else if (text == "guid") {
        data->assign(kServerGuid, kServerGuid + sizeof kServerGuid);
    } else if (value.type == REG_SZ) {
        WideString wide = WideFromUtf8(text);
        const BYTE* bytes = reinterpret_cast<const BYTE*>(wide.c_str());
        data->assign(bytes, bytes + (wide.size() + 1) * sizeof(WCHAR));
    } else {
        return false;
    }
    return true;
}

bool WriteRegistry(const std::string& domain, std::string* error)
{
    StoreTransaction transaction;
    if (!transaction.Begin(&kRegistrySchema)) {
        return Fail(error, "the registry", GetLastError());
    }
    for (const CloneKey& entry : kMachineKeys) {
        std::string path = WithDomain(domain, entry.path);
        RegKeyId key = 0;
        DWORD result = RegStoreCreateKey(transaction.db, WideFromUtf8(path), &key, nullptr);
        SecurityDescriptorRecord record;
        if (result == ERROR_SUCCESS && entry.sddl != nullptr) {
            if (!DescriptorOfSddl(WithDomain(domain, entry.sddl), &record)) {
                result = GetLastError();
            } else if (KeyRowSetSecurity(transaction.db, key, SelfRelativeBytes(record)) != STATUS_SUCCESS) {
                result = ERROR_REGISTRY_IO_FAILED;
            }
        }
        if (result != ERROR_SUCCESS) {
            return Fail(error, path, result);
        }
    }
    for (const CloneValue& value : kMachineValues) {
        std::string path = WithDomain(domain, value.key);
        RegKeyId key = 0;
        std::vector<BYTE> data;
        DWORD result = RegStoreOpenKey(transaction.db, WideFromUtf8(path), &key);
        if (result == ERROR_SUCCESS) {
            result = ValueData(domain, value, &data) ? RegStoreSetValue(transaction.db, key, WideFromUtf8(value.name),
                                                                        value.type, data.data(), data.size())
                                                     : ERROR_INVALID_DATA;
        }
        if (result != ERROR_SUCCESS) {
            return Fail(error, path + " " + value.name, result);
        }
    }
    return transaction.Commit() || Fail(error, "the registry", GetLastError());
}

// HKLM\SECURITY\SAM: a link to HKLM\SAM\SAM, as Windows has it.
bool LinkSecuritySam(std::string* error)
{
    std::u16string name = u"\\Registry\\Machine\\SECURITY\\SAM";
    std::u16string target = u"\\Registry\\Machine\\SAM\\SAM";
    UNICODE_STRING text = {static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2), name.data()};
    UNICODE_STRING value = {34, 34, const_cast<WCHAR*>(u"SymbolicLinkValue")};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, nullptr, nullptr);
    HANDLE key = nullptr;
    NTSTATUS status = ZwCreateKey(&key, KEY_ALL_ACCESS | KEY_CREATE_LINK, &attributes, 0, nullptr,
                                  REG_OPTION_CREATE_LINK, nullptr);
    if (status == STATUS_SUCCESS) {
        status = ZwSetValueKey(key, &value, 0, REG_LINK, target.data(), static_cast<ULONG>(target.size() * 2));
        ZwClose(key);
    }
    return status == STATUS_SUCCESS || Fail(error, "the link SECURITY\\SAM", Win32ErrorOfStatus(status));
}

// What the machine made below a folder before the clone gave the folder its old machine's descriptor (a profile's
// hive file) takes what that descriptor passes down, as it did on the old machine.
bool ReadoptBelow(const MappedPath& folder)
{
    std::error_code failure;
    if (std::filesystem::is_symlink(folder.linux_path, failure)) {
        return true;  // a junction: what is below it is its target's
    }
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::directory_iterator(folder.linux_path, failure)) {
        MappedPath mapped;
        ObjectSecurity security;
        if (!MapPath(folder.windows + "\\" + entry.path().filename().string(), &mapped) ||
            !FileSecurityRead(mapped, false, &security) || !FileSecurityDrop(security) || !FileSecurityAdopt(mapped)) {
            return false;
        }
    }
    return true;
}

bool WriteEntries(const std::string& domain, std::string* error)
{
    for (const CloneEntry& entry : kEntries) {
        std::string path = WithDomain(domain, entry.path);
        bool folder = path.back() == '\\';
        if (folder) {
            path.pop_back();
        }
        MappedPath mapped;
        MappedPath target;
        if (!MapPath(path, &mapped) || (entry.target != nullptr && !MapPath(entry.target, &target))) {
            return Fail(error, path, GetLastError());
        }
        std::filesystem::path linux_path = mapped.linux_path;
        std::error_code failure;
        std::filesystem::create_directories(folder ? linux_path : linux_path.parent_path(), failure);
        if (!failure && entry.target != nullptr) {
            std::filesystem::create_directories(target.linux_path, failure);
            if (!failure) {
                std::filesystem::create_directory_symlink(
                    std::filesystem::relative(target.linux_path, linux_path.parent_path()), linux_path, failure);
            }
        } else if (!failure && !folder) {
            std::ofstream(linux_path, std::ios::binary) << "cloned\r\n";
        }
        if (failure) {
            *error = "cannot make the clone: " + path + ": " + failure.message();
            return false;
        }
        ObjectSecurity security;
        SecurityDescriptorRecord record;
        if (!MapPath(path, &mapped) || !FileSecurityAdopt(mapped) ||
            !FileSecurityRead(mapped, folder, &security) ||
            !DescriptorOfSddl(WithDomain(domain, entry.sddl), &record) || !FileSecurityWrite(security, record, false) ||
            !ReadoptBelow(mapped)) {
            return Fail(error, path, GetLastError());
        }
    }
    return true;
}

}  // namespace

bool CloneMachinePopulate(std::string* error)
{
    std::vector<BYTE> domain_sid;
    std::string domain;
    UserAccount administrator;
    UserAccount carol;
    DWORD result = ERROR_SUCCESS;
    if (!MachineDomainSid(&domain_sid) || !SidToText(domain_sid.data(), &domain)) {
        return Fail(error, "the domain SID", GetLastError());
    }
    {
        StoreTransaction transaction;
        if (!AccountsBegin(&transaction, false) ||
            (result = UserFind(transaction.db, "Administrator", &administrator)) != ERROR_SUCCESS) {
            return Fail(error, "the Administrator", result != ERROR_SUCCESS ? result : GetLastError());
        }
    }
    if ((result = UserAdd(kCloneUserName, false, &carol, kCloneUserRid)) != ERROR_SUCCESS) {
        return Fail(error, "the user Carol", result);
    }
    if (!DriveAdd('D', DRIVE_FIXED, "Data", "NTFS", error) ||
        !DriveAdd('F', DRIVE_REMOVABLE, "Carry", "FAT32", error)) {
        return false;
    }
    // The logged-on Administrator's hive is loaded under HKU; Carol's is written while loaded for a moment.
    NTSTATUS status = HiveLoad(u"\\Registry\\User", WideFromUtf8(domain + "-500"), administrator.hive);
    if (status == STATUS_SUCCESS) {
        status = HiveLoad(u"\\Registry\\Machine", u"CloneUserHive", carol.hive);
    }
    if (status != STATUS_SUCCESS) {
        return Fail(error, "the profile hives", Win32ErrorOfStatus(status));
    }
    bool written = WriteRegistry(domain, error);
    status = HiveUnload(u"\\Registry\\Machine", u"CloneUserHive");
    if (written && status != STATUS_SUCCESS) {
        return Fail(error, "Carol's hive", Win32ErrorOfStatus(status));
    }
    return written && LinkSecuritySam(error) && WriteEntries(domain, error);
}

}  // namespace winsim
