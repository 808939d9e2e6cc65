// Every key, folder and file keeps the descriptor it was given when it was made: what new objects inherit, read back
// byte for byte; what a change of a parent's security does to the objects made below it before; and what a machine
// store and a hive file made before objects kept their own descriptors give them.
#include <windows.h>

#include <aclapi.h>

#include "machine/machine_dump.h"
#include "ntdll/hive_file.h"
#include <native_registry.h>
#include "core/failure_injection.h"
#include "core/machine_paths.h"
#include "core/sql_statement.h"
#include "ntdll/registry_store.h"
#include "machine_fixture.h"
#include "run_process.h"
#include "security_test_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>

namespace {

constexpr SECURITY_INFORMATION kOwnerGroupDacl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

std::u16string Wide(const std::string& text)
{
    return winsim::WideFromUtf8(text);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The primary group of this process's token, which the objects it makes get, as SDDL.
std::string TokenGroup()
{
    HANDLE token = nullptr;
    BYTE buffer[128];
    DWORD size = 0;
    LPSTR text = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    EXPECT_TRUE(GetTokenInformation(token, TokenPrimaryGroup, buffer, sizeof buffer, &size));
    CloseHandle(token);
    EXPECT_TRUE(ConvertSidToStringSidA(reinterpret_cast<TOKEN_PRIMARY_GROUP*>(buffer)->PrimaryGroup, &text));
    std::string group = text != nullptr ? text : "";
    LocalFree(text);
    return group;
}

// A key's owner, group and DACL as RegGetKeySecurity gives them; empty when it fails.
std::vector<BYTE> KeyBytes(const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, READ_CONTROL, &key) != ERROR_SUCCESS) {
        return {};
    }
    DWORD size = 4096;
    std::vector<BYTE> bytes(size);
    LSTATUS read = RegGetKeySecurity(key, kOwnerGroupDacl, bytes.data(), &size);
    RegCloseKey(key);
    bytes.resize(read == ERROR_SUCCESS ? size : 0);
    return bytes;
}

std::vector<BYTE> FileBytes(const std::string& path)
{
    return FileDescriptor(path.c_str(), kOwnerGroupDacl);
}

std::string Sddl(const std::vector<BYTE>& bytes)
{
    return bytes.empty() ? "[none]" : SddlOf(bytes.data(), kOwnerGroupDacl);
}

// A key, folder or file made with a creator's descriptor (SDDL, or null for none); the error, or 0.
DWORD MakeKey(const std::string& path, const char* creator)
{
    std::vector<BYTE> descriptor = creator != nullptr ? DescriptorFromSddl(creator) : std::vector<BYTE>();
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, creator != nullptr ? descriptor.data() : nullptr, FALSE};
    HKEY key = nullptr;
    LSTATUS made = RegCreateKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, &attributes,
                                   &key, nullptr);
    if (made == ERROR_SUCCESS) {
        RegCloseKey(key);
    }
    return static_cast<DWORD>(made);
}

DWORD MakeFolder(const std::string& path, const char* creator)
{
    std::vector<BYTE> descriptor = creator != nullptr ? DescriptorFromSddl(creator) : std::vector<BYTE>();
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, creator != nullptr ? descriptor.data() : nullptr, FALSE};
    return CreateDirectoryA(path.c_str(), &attributes) ? ERROR_SUCCESS : GetLastError();
}

DWORD MakeFile(const std::string& path, const char* creator)
{
    std::vector<BYTE> descriptor = creator != nullptr ? DescriptorFromSddl(creator) : std::vector<BYTE>();
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, creator != nullptr ? descriptor.data() : nullptr, FALSE};
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file != INVALID_HANDLE_VALUE && CloseHandle(file) ? ERROR_SUCCESS : GetLastError();
}

// The parts of a descriptor given as SDDL, set with the call that changes the object alone.
DWORD SetKeyAlone(const std::string& path, const char* sddl)
{
    HKEY key = nullptr;
    LSTATUS error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, WRITE_DAC | READ_CONTROL, &key);
    if (error == ERROR_SUCCESS) {
        std::vector<BYTE> descriptor = DescriptorFromSddl(sddl);
        error = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor.data());
        RegCloseKey(key);
    }
    return static_cast<DWORD>(error);
}

class StoredSecurityTest : public MachineTest {};

// Every parent's DACL starts with (A;OICI;GA;;;BA), which a new key or folder inherits as {B}, a new file as {F};
// {G} is the token's primary group.
struct InheritCase {
    const char* what;
    const char* parent;     // the parent's DACL
    const char* creator;    // the DACL of the creator's SECURITY_ATTRIBUTES, or null
    const char* container;  // what a new key or folder keeps: {A} full control and {R} read of its kind
    const char* file;       // what a new file keeps
};

TEST_F(StoredSecurityTest, NewKeysFoldersAndFilesKeepWhatTheyInheritByteForByte)
{
    const InheritCase cases[] = {
        {"object and container inherit", "D:PAI(A;OICI;GA;;;BA)(A;OICI;GR;;;BU)", nullptr,
         "D:AI{B}(A;ID;{R};;;BU)(A;OICIIOID;GR;;;BU)", "D:AI{F}(A;ID;FR;;;BU)"},
        {"container inherit", "D:PAI(A;OICI;GA;;;BA)(A;CI;GR;;;BU)", nullptr,
         "D:AI{B}(A;ID;{R};;;BU)(A;CIIOID;GR;;;BU)", "D:AI{F}"},
        {"object inherit", "D:PAI(A;OICI;GA;;;BA)(A;OI;GR;;;BU)", nullptr, "D:AI{B}(A;OIIOID;GR;;;BU)",
         "D:AI{F}(A;ID;FR;;;BU)"},
        {"no propagation", "D:PAI(A;OICI;GA;;;BA)(A;OICINP;GR;;;BU)", nullptr, "D:AI{B}(A;ID;{R};;;BU)",
         "D:AI{F}(A;ID;FR;;;BU)"},
        {"inherit only", "D:PAI(A;OICI;GA;;;BA)(A;OICIIO;GR;;;BU)", nullptr,
         "D:AI{B}(A;ID;{R};;;BU)(A;OICIIOID;GR;;;BU)", "D:AI{F}(A;ID;FR;;;BU)"},
        {"creator owner", "D:PAI(A;OICI;GA;;;BA)(A;OICIIO;GA;;;CO)", nullptr,
         "D:AI{B}(A;ID;{A};;;BA)(A;OICIIOID;GA;;;CO)", "D:AI{F}(A;ID;FA;;;BA)"},
        {"creator group", "D:PAI(A;OICI;GA;;;BA)(A;OICIIO;GR;;;CG)", nullptr,
         "D:AI{B}(A;ID;{R};;;{G})(A;OICIIOID;GR;;;CG)", "D:AI{F}(A;ID;FR;;;{G})"},
        {"protected parent, not auto-inherited", "D:P(A;OICI;GA;;;BA)(A;OICI;GR;;;BU)", nullptr,
         "D:{B}(A;ID;{R};;;BU)(A;OICIIOID;GR;;;BU)", "D:{F}(A;ID;FR;;;BU)"},
        {"the creator's entries first", "D:PAI(A;OICI;GA;;;BA)(A;OICI;GR;;;BU)", "D:(A;;GA;;;BU)",
         "D:AI(A;;{A};;;BU){B}(A;ID;{R};;;BU)(A;OICIIOID;GR;;;BU)", "D:AI(A;;FA;;;BU){F}(A;ID;FR;;;BU)"},
        {"a protected creator's entries alone", "D:PAI(A;OICI;GA;;;BA)(A;OICI;GR;;;BU)", "D:P(A;OICI;GR;;;BU)",
         "D:P(A;;{R};;;BU)(A;OICIIO;GR;;;BU)", "D:P(A;OICI;FR;;;BU)"},
    };
    const std::string group = TokenGroup();
    const std::string owner_group = "O:BAG:" + group;
    ASSERT_EQ(MakeKey("SOFTWARE\\Cases", nullptr), ERROR_SUCCESS);
    ASSERT_EQ(MakeFolder("C:\\Cases", nullptr), ERROR_SUCCESS);
    int number = 0;
    for (const InheritCase& row : cases) {
        SCOPED_TRACE(row.what);
        std::string key = "SOFTWARE\\Cases\\" + std::to_string(++number);
        std::string folder = "C:\\Cases\\" + std::to_string(number);
        ASSERT_EQ(MakeKey(key, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(SetKeyAlone(key, row.parent), ERROR_SUCCESS);
        ASSERT_EQ(MakeFolder(folder, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(SetFileSddl(folder.c_str(), DACL_SECURITY_INFORMATION, row.parent), ERROR_SUCCESS);
        ASSERT_EQ(MakeKey(key + "\\Child", row.creator), ERROR_SUCCESS);
        ASSERT_EQ(MakeFolder(folder + "\\Child", row.creator), ERROR_SUCCESS);
        ASSERT_EQ(MakeFile(folder + "\\Child.txt", row.creator), ERROR_SUCCESS);

        std::string container =
            Replaced(Replaced(row.container, "{B}", "(A;ID;{A};;;BA)(A;OICIIOID;GA;;;BA)"), "{G}", group);
        std::string file = Replaced(Replaced(row.file, "{F}", "(A;ID;FA;;;BA)"), "{G}", group);
        std::vector<BYTE> key_expected =
            DescriptorFromSddl((owner_group + Replaced(Replaced(container, "{A}", "KA"), "{R}", "KR")).c_str());
        std::vector<BYTE> folder_expected =
            DescriptorFromSddl((owner_group + Replaced(Replaced(container, "{A}", "FA"), "{R}", "FR")).c_str());
        std::vector<BYTE> file_expected = DescriptorFromSddl((owner_group + file).c_str());
        std::vector<BYTE> key_read = KeyBytes(key + "\\Child");
        std::vector<BYTE> folder_read = FileBytes(folder + "\\Child");
        std::vector<BYTE> file_read = FileBytes(folder + "\\Child.txt");
        EXPECT_EQ(key_read, key_expected) << Sddl(key_read) << "\n" << Sddl(key_expected);
        EXPECT_EQ(folder_read, folder_expected) << Sddl(folder_read) << "\n" << Sddl(folder_expected);
        EXPECT_EQ(file_read, file_expected) << Sddl(file_read) << "\n" << Sddl(file_expected);
    }
}

// Changes the DACL of a key ("SOFTWARE\\...") or a file or folder with the named call; the Win32 error, or 0.
// SetNamedSecurityInfo and SetSecurityInfo protect it as the SDDL does.
DWORD ChangeDacl(const std::string& call, bool key, const std::string& path, const char* sddl)
{
    std::vector<BYTE> descriptor = DescriptorFromSddl(sddl);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    EXPECT_TRUE(GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted));
    EXPECT_TRUE(GetSecurityDescriptorControl(descriptor.data(), &control, &revision));
    SECURITY_INFORMATION named = DACL_SECURITY_INFORMATION |
                                 ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                     : UNPROTECTED_DACL_SECURITY_INFORMATION);
    if (call == "SetFileSecurity") {
        return SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, descriptor.data()) ? 0 : GetLastError();
    }
    if (call == "RegSetKeySecurity") {
        return SetKeyAlone(path, sddl);
    }
    if (call == "SetNamedSecurityInfo") {
        std::string name = key ? "MACHINE\\" + path : path;
        return SetNamedSecurityInfoA(name.data(), key ? SE_REGISTRY_KEY : SE_FILE_OBJECT, named, nullptr, nullptr,
                                     dacl, nullptr);
    }
    // The calls by handle.
    HANDLE handle = INVALID_HANDLE_VALUE;
    HKEY hkey = nullptr;
    if (key && RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(path).c_str(), 0, READ_CONTROL | WRITE_DAC, &hkey) == 0) {
        handle = reinterpret_cast<HANDLE>(hkey);
    } else if (!key) {
        handle = CreateFileA(path.c_str(), READ_CONTROL | WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    DWORD error = ERROR_CALL_NOT_IMPLEMENTED;
    if (call == "ZwSetSecurityObject") {
        NTSTATUS status = ZwSetSecurityObject(handle, DACL_SECURITY_INFORMATION, descriptor.data());
        error = status == STATUS_SUCCESS ? 0 : static_cast<DWORD>(status);
    } else if (call == "SetKernelObjectSecurity") {
        error = SetKernelObjectSecurity(handle, DACL_SECURITY_INFORMATION, descriptor.data()) ? 0 : GetLastError();
    } else if (call == "SetSecurityInfo") {
        error = SetSecurityInfo(handle, key ? SE_REGISTRY_KEY : SE_FILE_OBJECT, named, nullptr, nullptr, dacl, nullptr);
    }
    if (key) {
        RegCloseKey(hkey);
    } else {
        CloseHandle(handle);
    }
    return error;
}

struct ChangeCase {
    bool key;
    const char* alone;  // the call that changes the parent alone
    const char* below;  // the call that also renews what is below it
};

// A parent's DACL changed for itself alone leaves what was made below it as it was, also what was put on the drive
// from Linux; changed with what is below, the children renew their inherited entries (explicit ones first) and a
// protected child keeps its own. A request for automatic inheritance keeps the entries an object inherited.
TEST_F(StoredSecurityTest, ChildrenMadeBeforeTheirParentChangedKeepTheirDescriptors)
{
    const ChangeCase cases[] = {
        {false, "SetFileSecurity", "SetNamedSecurityInfo"},
        {false, "SetKernelObjectSecurity", "SetSecurityInfo"},
        {true, "RegSetKeySecurity", "SetNamedSecurityInfo"},
        {true, "ZwSetSecurityObject", "SetSecurityInfo"},
        {true, "SetKernelObjectSecurity", "SetSecurityInfo"},
    };
    const char* before = "D:PAI(A;OICI;GA;;;BA)(A;OICI;GR;;;BU)";
    const char* after = "D:PAI(A;OICI;GA;;;BA)(A;OICI;GR;;;AU)";
    const std::string owner_group = "O:BAG:" + TokenGroup();
    int number = 0;
    for (const ChangeCase& row : cases) {
        SCOPED_TRACE(std::string(row.key ? "keys: " : "files: ") + row.alone + ", then " + row.below);
        std::string parent = (row.key ? "SOFTWARE\\Tree" : "C:\\Tree") + std::to_string(++number);
        std::function<DWORD(const std::string&, const char*)> make = row.key ? MakeKey : MakeFolder;
        std::function<std::vector<BYTE>(const std::string&)> read = row.key ? KeyBytes : FileBytes;
        const char* all = row.key ? "KA" : "FA";
        const char* read_right = row.key ? "KR" : "FR";
        ASSERT_EQ(make(parent, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(ChangeDacl(row.key ? "RegSetKeySecurity" : "SetFileSecurity", row.key, parent, before),
                  ERROR_SUCCESS);
        std::vector<std::string> kept = {parent + "\\Child", parent + "\\Child\\Grand", parent + "\\Protected"};
        ASSERT_EQ(make(kept[0], nullptr), ERROR_SUCCESS);
        ASSERT_EQ(make(kept[1], nullptr), ERROR_SUCCESS);
        ASSERT_EQ(make(kept[2], "D:P(A;OICI;GA;;;BA)"), ERROR_SUCCESS);
        std::string outside = parent + "\\Outside.txt";
        if (!row.key) {
            kept.push_back(parent + "\\Child\\file.txt");
            ASSERT_EQ(MakeFile(kept.back(), nullptr), ERROR_SUCCESS);
            std::ofstream(Drive(Replaced(outside.substr(3), "\\", "/"))) << "put there from Linux";
        }
        std::vector<std::vector<BYTE>> made;
        for (const std::string& path : kept) {
            made.push_back(read(path));
        }

        ASSERT_EQ(ChangeDacl(row.alone, row.key, parent, after), ERROR_SUCCESS);
        // Its generic entries that it passes on take effect on it mapped, and are passed on as they were.
        EXPECT_EQ(SddlOf(read(parent).data(), DACL_SECURITY_INFORMATION),
                  Replaced(Replaced("D:PAI(A;;{A};;;BA)(A;OICIIO;GA;;;BA)(A;;{R};;;AU)(A;OICIIO;GR;;;AU)", "{A}", all),
                           "{R}", read_right));
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(read(kept[i]), made[i]) << kept[i] << ": " << Sddl(read(kept[i]));
        }
        if (!row.key) {
            EXPECT_EQ(Sddl(read(outside)), owner_group + "D:AI(A;ID;FA;;;BA)(A;ID;FR;;;BU)");
        }

        ASSERT_EQ(ChangeDacl(row.below, row.key, parent, after), ERROR_SUCCESS);
        const std::string renewed = Replaced(
            Replaced("D:AI(A;ID;{A};;;BA)(A;OICIIOID;GA;;;BA)(A;ID;{R};;;AU)(A;OICIIOID;GR;;;AU)", "{A}", all), "{R}",
            read_right);
        EXPECT_EQ(SddlOf(read(kept[0]).data(), DACL_SECURITY_INFORMATION), renewed);
        EXPECT_EQ(SddlOf(read(kept[1]).data(), DACL_SECURITY_INFORMATION), renewed);
        EXPECT_EQ(SddlOf(read(kept[2]).data(), DACL_SECURITY_INFORMATION),
                  Replaced("D:PAI(A;;{A};;;BA)(A;OICIIO;GA;;;BA)", "{A}", all));
        if (!row.key) {
            EXPECT_EQ(SddlOf(read(kept[3]).data(), DACL_SECURITY_INFORMATION), "D:AI(A;ID;FA;;;BA)(A;ID;FR;;;AU)");
            EXPECT_EQ(SddlOf(read(outside).data(), DACL_SECURITY_INFORMATION), "D:AI(A;ID;FA;;;BA)(A;ID;FR;;;AU)");
        }

        ASSERT_EQ(ChangeDacl(row.alone, row.key, kept[0], "D:AR(A;;GA;;;BU)"), ERROR_SUCCESS);
        EXPECT_EQ(SddlOf(read(kept[0]).data(), DACL_SECURITY_INFORMATION),
                  Replaced("D:AI(A;;{A};;;BU)", "{A}", all) + renewed.substr(4));
        EXPECT_EQ(SddlOf(read(kept[1]).data(), DACL_SECURITY_INFORMATION), renewed);
    }
}

// A statement on the machine store.
void Exec(const char* sql)
{
    winsim::StoreTransaction transaction;
    ASSERT_TRUE(transaction.Begin());
    ASSERT_TRUE(winsim::StoreExec(transaction.db, sql)) << sql;
    ASSERT_TRUE(transaction.Commit());
}

long long Count(const char* sql)
{
    winsim::StoreTransaction transaction;
    EXPECT_TRUE(transaction.Begin(nullptr, false));
    winsim::SqlStatement count(transaction.db, sql);
    return count.Next() ? count.Int(0) : -1;
}

// A store made before keys and files kept their own descriptors held rows only for those given one explicitly; the
// first process that opens it gives every other key and file the descriptor it had then, inherited from the nearest
// one above with a descriptor, once and without a note of an adoption. A hive file of that time loads alike.
TEST_F(StoredSecurityTest, OlderStoresAndHiveFilesKeepTheSecurityTheirObjectsHad)
{
    ASSERT_EQ(MakeKey("SOFTWARE\\Old", "O:BAG:SYD:P(A;CI;KA;;;BA)(A;CI;KR;;;BU)"), ERROR_SUCCESS);
    {
        winsim::StoreTransaction transaction;
        winsim::RegKeyId id = 0;
        ASSERT_TRUE(transaction.Begin(&winsim::kRegistrySchema));
        ASSERT_EQ(winsim::RegStoreCreateKey(transaction.db, u"HKLM\\SOFTWARE\\Old\\ByPath\\Deeper", &id, nullptr), 0u);
        ASSERT_TRUE(transaction.Commit());
    }
    ASSERT_EQ(MakeFolder("C:\\Old", "O:BAG:SYD:P(A;OICI;FA;;;BA)(A;OICI;FR;;;BU)"), ERROR_SUCCESS);
    std::filesystem::create_directories(Drive("Old/In"));
    std::ofstream(Drive("Old/In/file.txt")) << "from an older machine";
    // The store as it was: no descriptor for keys made by path and the roots, rows only for what was given one.
    Exec("UPDATE registry_keys SET security = NULL "
         "WHERE name IN ('HKEY_LOCAL_MACHINE', 'SOFTWARE', 'ByPath', 'Deeper')");
    Exec("DELETE FROM file_security WHERE path <> 'C:\\OLD'");
    Exec("UPDATE schema_parts SET version = 2 WHERE name = 'registry'");
    Exec("UPDATE schema_parts SET version = 1 WHERE name = 'file_security'");

    ProcessResult opened = RunProcess({WINSIM_TOOL, "dump", root_});
    ASSERT_EQ(opened.exit_code, 0) << opened.err;
    EXPECT_EQ(Count("SELECT count(*) FROM registry_keys WHERE security IS NULL"), 0);
    EXPECT_EQ(Count("SELECT count(*) FROM file_security "
                    "WHERE path IN ('C:\\', 'C:\\OLD\\IN', 'C:\\OLD\\IN\\FILE.TXT')"),
              3);
    struct Expected {
        std::string object;
        std::string sddl;
    } expected[] = {
        {"HKLM", "O:BAG:SYD:PAI(A;CI;KA;;;SY)(A;CI;KA;;;BA)(A;CI;KR;;;BU)(A;CIIO;GA;;;CO)"},
        {"SOFTWARE\\Old\\ByPath", "O:BAG:SYD:(A;CIID;KA;;;BA)(A;CIID;KR;;;BU)"},
        {"SOFTWARE\\Old\\ByPath\\Deeper", "O:BAG:SYD:(A;CIID;KA;;;BA)(A;CIID;KR;;;BU)"},
        {"C:\\",
         "O:BAG:SYD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGXGWGR;;;AU)(A;;LC;;;AU)"},
        {"C:\\Old\\In", "O:BAG:SYD:(A;OICIID;FA;;;BA)(A;OICIID;FR;;;BU)"},
        {"C:\\Old\\In\\file.txt", "O:BAG:SYD:(A;ID;FA;;;BA)(A;ID;FR;;;BU)"},
    };
    for (const Expected& row : expected) {
        std::vector<BYTE> bytes;
        if (row.object == "HKLM") {
            DWORD size = 4096;
            bytes.resize(size);
            EXPECT_EQ(RegGetKeySecurity(HKEY_LOCAL_MACHINE, kOwnerGroupDacl, bytes.data(), &size), ERROR_SUCCESS);
            bytes.resize(size);
        } else {
            bytes = row.object[1] == ':' ? FileBytes(row.object) : KeyBytes(row.object);
        }
        EXPECT_EQ(bytes, DescriptorFromSddl(row.sddl.c_str())) << row.object << ": " << Sddl(bytes);
    }
    std::ifstream log(root_ + "/winsim.log");
    std::string notes((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(notes.find("from outside the machine"), std::string::npos) << notes;

    // A hive file whose keys below the root carry no descriptor: they get what the root passes down, and keep it.
    winsim::HiveKey hive;
    hive.key.name = u"Old";
    hive.key.security = DescriptorFromSddl("O:BAG:SYD:P(A;CI;KA;;;BA)(A;CIIO;GR;;;BU)");
    hive.subkeys.emplace_back();
    hive.subkeys[0].key.name = u"Sub";
    ASSERT_EQ(winsim::HiveFileWrite(Drive("old.dat"), hive), STATUS_SUCCESS);
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    ASSERT_TRUE(SetPrivilege(SE_BACKUP_NAME, true));
    ASSERT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"OldHive", u"C:\\old.dat"), ERROR_SUCCESS);
    const std::string passed_down = "O:BAG:SYD:(A;CIID;KA;;;BA)(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)";
    EXPECT_EQ(Sddl(KeyBytes("OldHive\\Sub")), passed_down);
    ASSERT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"OldHive"), ERROR_SUCCESS);
    winsim::HiveKey saved;
    ASSERT_EQ(winsim::HiveFileRead(Drive("old.dat"), &saved), STATUS_SUCCESS);
    ASSERT_EQ(saved.subkeys.size(), 1u);
    EXPECT_EQ(Sddl(saved.subkeys[0].key.security), passed_down);
}

// The whole machine: its store as `winsim dump` shows it, and the entries of its drive C:.
std::string WholeMachine(const std::string& drive)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    std::string error;
    EXPECT_TRUE(winsim::MachineDump(out, &error)) << error;
    fclose(out);
    std::string machine(text, size);
    free(text);
    for (const std::filesystem::directory_entry& entry : std::filesystem::recursive_directory_iterator(drive)) {
        machine += entry.path().string() + "\n";
    }
    return machine;
}

struct FailureCase {
    const char* what;
    const char* rule;                      // SQL that makes the store refuse a write, or null
    const char* call;                      // a call made to fail by a failure rule, or null
    std::function<DWORD()> change;         // the change; its error
    DWORD error;
};

// A change that fails, whether its call is made to fail or the store refuses one of its writes (a new entry's row,
// a child's renewed descriptor in the middle of a propagation, a new key's row), reports its error and leaves the
// machine as it was: no entry without a descriptor, no half-propagated change.
TEST_F(StoredSecurityTest, AFailedChangeLeavesTheMachineAsItWasAndSaysSo)
{
    ASSERT_EQ(MakeFolder("C:\\Tree", nullptr), ERROR_SUCCESS);
    ASSERT_EQ(MakeFolder("C:\\Tree\\Child", nullptr), ERROR_SUCCESS);
    ASSERT_EQ(MakeFolder("C:\\Tree\\Child\\Grand", nullptr), ERROR_SUCCESS);
    ASSERT_EQ(MakeKey("SOFTWARE\\Tree\\Child", nullptr), ERROR_SUCCESS);
    const char* dacl = "D:PAI(A;OICI;FA;;;BA)(A;OICI;FR;;;AU)";
    const char* new_row_refused =
        "CREATE TRIGGER refuse BEFORE INSERT ON file_security BEGIN SELECT RAISE(ABORT, 'refused'); END";
    const char* grandchild_refused =
        "CREATE TRIGGER refuse BEFORE UPDATE ON file_security WHEN old.path = 'C:\\TREE\\CHILD\\GRAND' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END";
    const char* new_key_refused =
        "CREATE TRIGGER refuse BEFORE INSERT ON registry_keys BEGIN SELECT RAISE(ABORT, 'refused'); END";
    const char* folder_change_refused =
        "CREATE TRIGGER refuse BEFORE UPDATE ON file_security WHEN old.path = 'C:\\TREE' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END";
    const char* key_change_refused =
        "CREATE TRIGGER refuse BEFORE UPDATE OF security ON registry_keys BEGIN SELECT RAISE(ABORT, 'refused'); END";
    const FailureCase cases[] = {
        {"a new file's row refused", new_row_refused, nullptr, [] { return MakeFile("C:\\Tree\\new.txt", nullptr); },
         ERROR_GEN_FAILURE},
        {"a new folder's row refused", new_row_refused, nullptr, [] { return MakeFolder("C:\\Tree\\New", nullptr); },
         ERROR_GEN_FAILURE},
        {"a grandchild's renewal refused", grandchild_refused, nullptr,
         [dacl] { return ChangeDacl("SetNamedSecurityInfo", false, "C:\\Tree", dacl); }, ERROR_GEN_FAILURE},
        {"a new key's row refused", new_key_refused, nullptr,
         [] { return MakeKey("SOFTWARE\\Tree\\Child\\New", nullptr); }, ERROR_REGISTRY_IO_FAILED},
        {"SetFileSecurity made to fail", nullptr, "SetFileSecurityA",
         [dacl] { return ChangeDacl("SetFileSecurity", false, "C:\\Tree", dacl); }, ERROR_ACCESS_DENIED},
        {"SetSecurityInfo made to fail", nullptr, "SetSecurityInfo",
         [dacl] { return ChangeDacl("SetSecurityInfo", false, "C:\\Tree", dacl); }, ERROR_ACCESS_DENIED},
        {"a folder's descriptor refused by handle", folder_change_refused, nullptr,
         [dacl] { return ChangeDacl("SetKernelObjectSecurity", false, "C:\\Tree", dacl); }, ERROR_GEN_FAILURE},
        {"a key's descriptor refused by handle", key_change_refused, nullptr,
         [] { return ChangeDacl("SetKernelObjectSecurity", true, "SOFTWARE\\Tree", "D:P(A;CI;KA;;;BA)"); },
         ERROR_REGISTRY_IO_FAILED},
        {"SetKernelObjectSecurity made to fail", nullptr, "SetKernelObjectSecurity",
         [dacl] { return ChangeDacl("SetKernelObjectSecurity", false, "C:\\Tree", dacl); }, ERROR_ACCESS_DENIED},
        {"RegSetKeySecurity made to fail", nullptr, "RegSetKeySecurity",
         [] { return ChangeDacl("RegSetKeySecurity", true, "SOFTWARE\\Tree", "D:P(A;CI;KA;;;BA)"); },
         ERROR_ACCESS_DENIED},
    };
    for (const FailureCase& row : cases) {
        SCOPED_TRACE(row.what);
        if (row.rule != nullptr) {
            Exec(row.rule);
        } else {
            ASSERT_TRUE(winsim::FailureAdd(row.call, ERROR_ACCESS_DENIED, 0, nullptr));
        }
        const std::string before = WholeMachine(Drive());
        EXPECT_EQ(row.change(), row.error);
        EXPECT_EQ(WholeMachine(Drive()), before);
        if (row.rule != nullptr) {
            Exec("DROP TRIGGER refuse");
        } else {
            Exec("DELETE FROM failures");
        }
    }
}

}  // namespace
