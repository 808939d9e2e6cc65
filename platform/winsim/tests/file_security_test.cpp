// The security of files and folders: what entries inherit, what the file calls check, moves and deletes.
#include "machine_fixture.h"
#include "run_process.h"
#include "security_test_support.h"

#include "machine/machine_reboot.h"

#include <aclapi.h>

#include <functional>

namespace {

constexpr SECURITY_INFORMATION kOwnerGroupDacl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
constexpr const char* kUser = "S-1-5-21-1-2-3-1001";
// What a folder and a file below a drive root inherit from its default descriptor.
constexpr const char* kInheritedFolder =
    "D:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)(A;OICIIOID;SDGXGWGR;;;AU)";
constexpr const char* kInheritedFile = "D:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)(A;ID;0x1301bf;;;AU)";

std::string WithUser(const std::string& text)
{
    std::string result = text;
    for (size_t at; (at = result.find("{U}")) != std::string::npos;) {
        result.replace(at, 3, kUser);
    }
    return result;
}

using FileSecurityTest = MachineTest;

TEST_F(FileSecurityTest, EntriesWithoutTheirOwnDescriptorInheritFromTheDriveRoot)
{
    WriteLinuxFile("Data/linux.txt", "made on Linux");
    EXPECT_EQ(FileSddl("C:\\", kOwnerGroupDacl),
              "O:BAG:SYD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICIIO;SDGXGWGR;;;AU)"
              "(A;;LC;;;AU)");
    EXPECT_EQ(FileSddl("C:\\Data", kOwnerGroupDacl), std::string("O:BAG:SY") + kInheritedFolder);
    EXPECT_EQ(FileSddl("c:\\DATA\\Linux.TXT", kOwnerGroupDacl), std::string("O:BAG:SY") + kInheritedFile);
    EXPECT_EQ(FileSddl("C:\\Data\\missing.txt", DACL_SECURITY_INFORMATION), "[2]");
}

// A volume's name stands for its root folder, in the file and the named security calls alike.
TEST_F(FileSecurityTest, AVolumeNameReadsAndWritesTheRootFolder)
{
    WCHAR wide[50] = {};
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"C:\\", wide, 50)) << GetLastError();
    std::u16string volume_name = wide;
    volume_name.pop_back();  // \\?\Volume{GUID} without the backslash names the volume
    const std::string volume(volume_name.begin(), volume_name.end());
    const std::string root = FileSddl("C:\\", kOwnerGroupDacl);
    ASSERT_EQ(root.substr(0, 9), "O:BAG:SYD");
    for (const char* name : {"\\\\?\\C:", "\\\\?\\c:", "\\\\.\\C:", volume.c_str()}) {
        EXPECT_EQ(FileSddl(name, kOwnerGroupDacl), root) << name;
    }
    EXPECT_EQ(FileSddl("\\\\.\\NUL", kOwnerGroupDacl), "[87]");

    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    ASSERT_EQ(SetFileSddl("\\\\?\\C:", OWNER_SECURITY_INFORMATION, WithUser("O:{U}").c_str()), ERROR_SUCCESS);
    EXPECT_EQ(FileSddl("C:\\", OWNER_SECURITY_INFORMATION), WithUser("O:{U}"));
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(volume_name.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                    nullptr, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(SddlOf(descriptor, OWNER_SECURITY_INFORMATION), WithUser("O:{U}"));
    LocalFree(descriptor);
}

struct InheritCase {
    const char* parent_entry;  // after (A;OICI;FA;;;BA) in the parent's protected, auto-inherited DACL
    const char* creator;       // the SECURITY_ATTRIBUTES' descriptor, or null
    const char* folder;        // the DACL of a new folder in it
    const char* file;          // the DACL of a new file in it
};

TEST_F(FileSecurityTest, NewEntriesInheritByTheEntryFlags)
{
    const InheritCase cases[] = {
        {"(A;OICI;FR;;;{U})", nullptr, "D:AI(A;OICIID;FA;;;BA)(A;OICIID;FR;;;{U})",
         "D:AI(A;ID;FA;;;BA)(A;ID;FR;;;{U})"},
        {"(A;CI;FR;;;{U})", nullptr, "D:AI(A;OICIID;FA;;;BA)(A;CIID;FR;;;{U})", "D:AI(A;ID;FA;;;BA)"},
        {"(A;OI;FR;;;{U})", nullptr, "D:AI(A;OICIID;FA;;;BA)(A;OIIOID;FR;;;{U})", "D:AI(A;ID;FA;;;BA)(A;ID;FR;;;{U})"},
        {"(A;OICINP;FR;;;{U})", nullptr, "D:AI(A;OICIID;FA;;;BA)(A;ID;FR;;;{U})", "D:AI(A;ID;FA;;;BA)(A;ID;FR;;;{U})"},
        {"(A;OINP;FR;;;{U})", nullptr, "D:AI(A;OICIID;FA;;;BA)", "D:AI(A;ID;FA;;;BA)(A;ID;FR;;;{U})"},
        {"(A;OICIIO;FR;;;{U})", nullptr, "D:AI(A;OICIID;FA;;;BA)(A;OICIID;FR;;;{U})",
         "D:AI(A;ID;FA;;;BA)(A;ID;FR;;;{U})"},
        {"(A;;FR;;;{U})", nullptr, "D:AI(A;OICIID;FA;;;BA)", "D:AI(A;ID;FA;;;BA)"},
        {"(A;OICIIO;GA;;;CO)", nullptr, "D:AI(A;OICIID;FA;;;BA)(A;ID;FA;;;BA)(A;OICIIOID;GA;;;CO)",
         "D:AI(A;ID;FA;;;BA)(A;ID;FA;;;BA)"},
        {"", "D:(D;;FW;;;{U})", "D:AI(D;;FW;;;{U})(A;OICIID;FA;;;BA)", "D:AI(D;;FW;;;{U})(A;ID;FA;;;BA)"},
        {"", "D:P(A;;FA;;;BA)", "D:P(A;;FA;;;BA)", "D:P(A;;FA;;;BA)"},
        {"", "D:(A;OICI;GA;;;{U})", "D:AI(A;;FA;;;{U})(A;OICIIO;GA;;;{U})(A;OICIID;FA;;;BA)",
         "D:AI(A;OICI;FA;;;{U})(A;ID;FA;;;BA)"},
    };
    ASSERT_TRUE(CreateDirectoryA("C:\\Rows", nullptr));
    int number = 0;
    for (const InheritCase& row : cases) {
        std::string parent = "C:\\Rows\\" + std::to_string(++number);
        SCOPED_TRACE(parent + " " + row.parent_entry + (row.creator != nullptr ? row.creator : ""));
        ASSERT_TRUE(CreateDirectoryA(parent.c_str(), nullptr));
        ASSERT_EQ(SetFileSddl(parent.c_str(), DACL_SECURITY_INFORMATION,
                              WithUser(std::string("D:PAI(A;OICI;FA;;;BA)") + row.parent_entry).c_str()),
                  ERROR_SUCCESS);
        std::vector<BYTE> creator;
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, nullptr, FALSE};
        if (row.creator != nullptr) {
            creator = DescriptorFromSddl(WithUser(row.creator).c_str());
            attributes.lpSecurityDescriptor = creator.data();
        }
        ASSERT_TRUE(CreateDirectoryA((parent + "\\Folder").c_str(), &attributes));
        HANDLE file = CreateFileA((parent + "\\File.txt").c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        EXPECT_EQ(FileSddl((parent + "\\Folder").c_str(), DACL_SECURITY_INFORMATION), WithUser(row.folder));
        EXPECT_EQ(FileSddl((parent + "\\File.txt").c_str(), DACL_SECURITY_INFORMATION), WithUser(row.file));
    }
}

struct CallCase {
    const char* what;
    const char* folder;  // the DACL of the folder holding the entries
    const char* entry;   // the DACL of the file and the subfolder in it
    std::function<bool(const std::string& folder)> call;
    DWORD error;  // 0: the call succeeds
};

HANDLE OpenIn(const std::string& path, DWORD access, DWORD disposition)
{
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool Opens(const std::string& path, DWORD access, DWORD disposition)
{
    HANDLE file = OpenIn(path, access, disposition);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(file);
    return true;
}

// Lists the folder's entries that match `pattern` (FindFirstFileW); true when the listing opened.
bool Lists(const std::string& pattern)
{
    std::u16string wide(pattern.begin(), pattern.end());
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(wide.c_str(), &entry);
    return find != INVALID_HANDLE_VALUE && FindClose(find);
}

TEST_F(FileSecurityTest, FileCallsCheckTheDescriptors)
{
    const char* kAll = "D:PAI(A;OICI;FA;;;BA)";
    const char* kAllButDeleteChild = "D:P(A;;0x1f01bf;;;BA)";
    const CallCase cases[] = {
        {"reading needs FILE_READ_DATA", kAll, "D:P(A;;FW;;;BA)",
         [](const std::string& f) { return Opens(f + "\\file.txt", GENERIC_READ, OPEN_EXISTING); },
         ERROR_ACCESS_DENIED},
        {"writing needs FILE_WRITE_DATA", kAll, "D:P(A;;FW;;;BA)",
         [](const std::string& f) { return Opens(f + "\\file.txt", GENERIC_WRITE, OPEN_EXISTING); }, 0},
        {"truncating needs writing", kAll, "D:P(A;;FR;;;BA)",
         [](const std::string& f) { return Opens(f + "\\file.txt", GENERIC_READ, CREATE_ALWAYS); },
         ERROR_ACCESS_DENIED},
        {"a folder opens with backup semantics and its rights", kAll, "D:P(A;;FW;;;BA)",
         [](const std::string& f) {
             HANDLE dir = CreateFileA((f + "\\dir").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
             return dir != INVALID_HANDLE_VALUE && CloseHandle(dir);
         },
         ERROR_ACCESS_DENIED},
        {"a new file needs FILE_ADD_FILE", "D:P(A;;0x1f01fd;;;BA)", "D:P(A;;FA;;;BA)",
         [](const std::string& f) { return Opens(f + "\\new.txt", GENERIC_WRITE, CREATE_NEW); }, ERROR_ACCESS_DENIED},
        {"a new folder needs FILE_ADD_SUBDIRECTORY", "D:P(A;;0x1f01fb;;;BA)", "D:P(A;;FA;;;BA)",
         [](const std::string& f) { return CreateDirectoryA((f + "\\new").c_str(), nullptr) != FALSE; },
         ERROR_ACCESS_DENIED},
        {"FILE_ADD_SUBDIRECTORY is enough for a folder", "D:P(A;;0x1f01fd;;;BA)", "D:P(A;;FA;;;BA)",
         [](const std::string& f) { return CreateDirectoryA((f + "\\new").c_str(), nullptr) != FALSE; }, 0},
        {"deleting needs DELETE or FILE_DELETE_CHILD", kAllButDeleteChild, "D:P(A;;0x1e01ff;;;BA)",
         [](const std::string& f) { return DeleteFileA((f + "\\file.txt").c_str()) != FALSE; }, ERROR_ACCESS_DENIED},
        {"FILE_DELETE_CHILD of the folder deletes", kAll, "D:P(A;;0x1e01ff;;;BA)",
         [](const std::string& f) { return DeleteFileA((f + "\\file.txt").c_str()) != FALSE; }, 0},
        {"DELETE of the file deletes", kAllButDeleteChild, "D:P(A;;FA;;;BA)",
         [](const std::string& f) { return DeleteFileA((f + "\\file.txt").c_str()) != FALSE; }, 0},
        {"removing a folder needs DELETE", kAllButDeleteChild, "D:P(A;;0x1e01ff;;;BA)",
         [](const std::string& f) { return RemoveDirectoryA((f + "\\dir").c_str()) != FALSE; }, ERROR_ACCESS_DENIED},
        {"attributes need FILE_WRITE_ATTRIBUTES", kAll, "D:P(A;;0x1f00ff;;;BA)",
         [](const std::string& f) {
             return SetFileAttributesA((f + "\\file.txt").c_str(), FILE_ATTRIBUTE_HIDDEN) != FALSE;
         },
         ERROR_ACCESS_DENIED},
        {"moving needs DELETE", kAllButDeleteChild, "D:P(A;;0x1e01ff;;;BA)",
         [](const std::string& f) {
             return MoveFileExA((f + "\\file.txt").c_str(), (f + "-moved").c_str(), 0) != FALSE;
         },
         ERROR_ACCESS_DENIED},
        {"moving in needs FILE_ADD_FILE", "D:P(A;;0x1f01fd;;;BA)", "D:P(A;;FA;;;BA)",
         [](const std::string& f) {
             return Opens(f + "-outside.txt", GENERIC_WRITE, CREATE_NEW) &&
                    MoveFileExA((f + "-outside.txt").c_str(), (f + "\\inside.txt").c_str(), 0) != FALSE;
         },
         ERROR_ACCESS_DENIED},
        {"copying needs reading", kAll, "D:P(A;;FW;;;BA)",
         [](const std::string& f) {
             return CopyFileA((f + "\\file.txt").c_str(), (f + "-copy").c_str(), TRUE) != FALSE;
         },
         ERROR_ACCESS_DENIED},
        {"listing needs FILE_LIST_DIRECTORY", kAll, "D:P(A;;0x1f01fe;;;BA)",
         [](const std::string& f) { return Lists(f + "\\dir\\*.*"); }, ERROR_ACCESS_DENIED},
        {"FILE_LIST_DIRECTORY is enough to list", kAll, "D:P(A;;0x1;;;BA)",
         [](const std::string& f) { return Lists(f + "\\dir\\*.*"); }, 0},
        {"a denied listing fails before any name is matched", kAll, "D:P(D;;0x1;;;BA)(A;;FA;;;BA)",
         [](const std::string& f) { return Lists(f + "\\dir\\none.*"); }, ERROR_ACCESS_DENIED},
        {"listing the folder needs nothing of its entries", "D:P(A;;0x1;;;BA)", "D:P(D;;FA;;;BA)",
         [](const std::string& f) { return Lists(f + "\\*"); }, 0},
        {"an enabled SeBackupPrivilege lists any folder", kAll, "D:P(D;;FA;;;BA)",
         [](const std::string& f) {
             bool listed = SetPrivilege(SE_BACKUP_NAME, true) && Lists(f + "\\dir\\*.*");
             SetPrivilege(SE_BACKUP_NAME, false);
             return listed;
         },
         0},
        {"a held but disabled SeBackupPrivilege does not", kAll, "D:P(D;;FA;;;BA)",
         [](const std::string& f) { return Lists(f + "\\dir\\*.*"); }, ERROR_ACCESS_DENIED},
    };
    ASSERT_TRUE(CreateDirectoryA("C:\\Checks", nullptr));
    int number = 0;
    for (const CallCase& row : cases) {
        SCOPED_TRACE(row.what);
        std::string folder = "C:\\Checks\\" + std::to_string(++number);
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((folder + "\\dir").c_str(), nullptr));
        ASSERT_TRUE(Opens(folder + "\\file.txt", GENERIC_WRITE, CREATE_NEW));
        ASSERT_EQ(SetFileSddl((folder + "\\file.txt").c_str(), DACL_SECURITY_INFORMATION, row.entry), ERROR_SUCCESS);
        ASSERT_EQ(SetFileSddl((folder + "\\dir").c_str(), DACL_SECURITY_INFORMATION, row.entry), ERROR_SUCCESS);
        ASSERT_EQ(SetFileSddl(folder.c_str(), DACL_SECURITY_INFORMATION, row.folder), ERROR_SUCCESS);
        SetLastError(0);
        bool done = row.call(folder);
        EXPECT_EQ(done, row.error == 0);
        if (!done) {
            EXPECT_EQ(GetLastError(), row.error);
        }
    }
}

TEST_F(FileSecurityTest, MovesKeepDescriptorsAndDeletesDropThem)
{
    ASSERT_TRUE(CreateDirectoryA("C:\\A", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\B", nullptr));
    ASSERT_EQ(SetFileSddl("C:\\A", DACL_SECURITY_INFORMATION, WithUser("D:PAI(A;OICI;FA;;;BA)(A;OI;FR;;;{U})").c_str()),
              ERROR_SUCCESS);
    ASSERT_TRUE(Opens("C:\\A\\f.txt", GENERIC_WRITE, CREATE_NEW));
    std::vector<BYTE> own = DescriptorFromSddl("D:P(A;OICI;FA;;;BA)(A;;FR;;;BU)");
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, own.data(), FALSE};
    ASSERT_TRUE(CreateDirectoryA("C:\\A\\Sub", &attributes));
    WriteLinuxFile("A/Sub/inner.txt", "inside");
    std::string file = FileSddl("C:\\A\\f.txt", kOwnerGroupDacl);
    std::string inner = FileSddl("C:\\A\\Sub\\inner.txt", kOwnerGroupDacl);
    EXPECT_EQ(file.substr(file.find("D:")), WithUser("D:AI(A;ID;FA;;;BA)(A;ID;FR;;;{U})"));
    EXPECT_EQ(inner.substr(inner.find("D:")), "D:(A;ID;FA;;;BA)");  // its folder is not auto-inherited

    ASSERT_TRUE(MoveFileExA("C:\\A\\f.txt", "C:\\B\\f.txt", 0));
    ASSERT_TRUE(MoveFileExA("C:\\A\\Sub", "C:\\B\\Moved", 0));
    EXPECT_EQ(FileSddl("C:\\B\\f.txt", kOwnerGroupDacl), file);
    EXPECT_EQ(FileSddl("c:\\b\\MOVED", DACL_SECURITY_INFORMATION), "D:P(A;OICI;FA;;;BA)(A;;FR;;;BU)");
    EXPECT_EQ(FileSddl("C:\\B\\Moved\\inner.txt", kOwnerGroupDacl), inner);

    // What is made again at the old paths inherits; nothing of the moved entries stays behind.
    ASSERT_TRUE(CreateDirectoryA("C:\\A\\Sub", nullptr));
    EXPECT_EQ(FileSddl("C:\\A\\Sub", DACL_SECURITY_INFORMATION),
              WithUser("D:AI(A;OICIID;FA;;;BA)(A;OIIOID;FR;;;{U})"));
    ASSERT_TRUE(Opens("C:\\A\\f.txt", GENERIC_WRITE, CREATE_NEW));
    EXPECT_EQ(FileSddl("C:\\A\\f.txt", kOwnerGroupDacl), file);

    ASSERT_EQ(SetFileSddl("C:\\B\\f.txt", DACL_SECURITY_INFORMATION, "D:P(A;;FA;;;BA)"), ERROR_SUCCESS);
    ASSERT_TRUE(DeleteFileA("C:\\B\\f.txt"));
    ASSERT_TRUE(Opens("C:\\B\\f.txt", GENERIC_WRITE, CREATE_NEW));
    EXPECT_EQ(FileSddl("C:\\B\\f.txt", DACL_SECURITY_INFORMATION), kInheritedFile);
    ASSERT_TRUE(DeleteFileA("C:\\B\\Moved\\inner.txt"));
    ASSERT_TRUE(RemoveDirectoryA("C:\\B\\Moved"));
    ASSERT_TRUE(CreateDirectoryA("C:\\B\\Moved", nullptr));
    EXPECT_EQ(FileSddl("C:\\B\\Moved", DACL_SECURITY_INFORMATION), kInheritedFolder);
}

// Renames and deletes carried out at a restart move and drop descriptors as the calls do.
TEST_F(FileSecurityTest, RestartOperationsCarryAndDropDescriptors)
{
    WriteLinuxFile("moved.txt", "moved");
    WriteLinuxFile("gone.txt", "gone");
    ASSERT_EQ(SetFileSddl("C:\\moved.txt", DACL_SECURITY_INFORMATION, "D:P(A;;FA;;;BA)"), ERROR_SUCCESS);
    ASSERT_EQ(SetFileSddl("C:\\gone.txt", DACL_SECURITY_INFORMATION, "D:P(A;;FR;;;BA)"), ERROR_SUCCESS);
    ASSERT_TRUE(MoveFileExA("C:\\moved.txt", "C:\\renamed.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExA("C:\\gone.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    std::vector<std::string> skipped;
    std::string error;
    ASSERT_TRUE(winsim::MachineReboot(&skipped, &error)) << error;
    EXPECT_TRUE(skipped.empty());
    EXPECT_EQ(FileSddl("C:\\renamed.txt", DACL_SECURITY_INFORMATION), "D:P(A;;FA;;;BA)");
    WriteLinuxFile("moved.txt", "again");
    WriteLinuxFile("gone.txt", "again");
    EXPECT_EQ(FileSddl("C:\\moved.txt", DACL_SECURITY_INFORMATION), kInheritedFile);
    EXPECT_EQ(FileSddl("C:\\gone.txt", DACL_SECURITY_INFORMATION), kInheritedFile);
}

TEST_F(FileSecurityTest, OwnershipTakenWithThePrivilegeThenTheOriginalRestoredByteForByte)
{
    const char* path = "C:\\Data\\secret.txt";
    ASSERT_TRUE(CreateDirectoryA("C:\\Data", nullptr));
    ASSERT_TRUE(Opens(path, GENERIC_WRITE, CREATE_NEW));
    std::vector<BYTE> original = FileDescriptor(path, kOwnerGroupDacl);
    ASSERT_FALSE(original.empty());

    // Another user owns the file, and its DACL denies Administrators everything.
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    ASSERT_EQ(SetFileSddl(path, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                          WithUser("O:{U}D:P(D;;FA;;;BA)(A;;FA;;;{U})").c_str()),
              ERROR_SUCCESS);
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, false));
    SetLastError(0);
    EXPECT_FALSE(Opens(path, GENERIC_READ, OPEN_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(FileSddl(path, DACL_SECURITY_INFORMATION), "[5]");

    PSID administrators = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidA("BA", &administrators));
    EXPECT_EQ(SetNamedSecurityInfoA(const_cast<char*>(path), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                    administrators, nullptr, nullptr, nullptr),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, true));
    EXPECT_EQ(SetNamedSecurityInfoA(const_cast<char*>(path), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                    administrators, nullptr, nullptr, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(SetPrivilege(SE_TAKE_OWNERSHIP_NAME, false));
    LocalFree(administrators);

    // The owner may rewrite the DACL.
    std::vector<BYTE> readable = DescriptorFromSddl("D:(A;;FA;;;BA)");
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(readable.data(), &present, &dacl, &defaulted));
    EXPECT_EQ(SetNamedSecurityInfoA(const_cast<char*>(path), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(FileSddl(path, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION), "O:BAD:PAI(A;;FA;;;BA)");
    EXPECT_TRUE(Opens(path, GENERIC_READ, OPEN_EXISTING));
    // Handing the file to another user needs SeRestorePrivilege.
    EXPECT_EQ(SetFileSddl(path, OWNER_SECURITY_INFORMATION, WithUser("O:{U}").c_str()),
              static_cast<DWORD>(ERROR_INVALID_OWNER));

    ASSERT_TRUE(SetFileSecurityA(path, kOwnerGroupDacl, original.data()));
    EXPECT_EQ(FileDescriptor(path, kOwnerGroupDacl), original);
}

// A handle opened with backup semantics reads and writes the security of a file whose DACL denies the caller, as
// far as the rights it was opened with reach; nothing else of the descriptor changes.
TEST_F(FileSecurityTest, HandleSecurityNeedsTheRightsTheHandleWasOpenedWith)
{
    const char* path = "C:\\Data\\denied.txt";
    ASSERT_TRUE(CreateDirectoryA("C:\\Data", nullptr));
    ASSERT_TRUE(Opens(path, GENERIC_WRITE, CREATE_NEW));
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    ASSERT_EQ(SetFileSddl(path, kOwnerGroupDacl, WithUser("O:{U}G:{U}D:P(A;;FA;;;{U})").c_str()), ERROR_SUCCESS);
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, false));
    const DWORD kAll = READ_CONTROL | WRITE_DAC | WRITE_OWNER;
    SetLastError(0);
    EXPECT_EQ(CreateFileA(path, kAll, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    ASSERT_TRUE(SetPrivilege(SE_BACKUP_NAME, true));
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    HANDLE reader = CreateFileA(path, READ_CONTROL, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    HANDLE writer = CreateFileA(path, kAll, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD needed = 0;
    EXPECT_FALSE(GetKernelObjectSecurity(reader, kOwnerGroupDacl, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    std::vector<BYTE> bytes(needed);
    ASSERT_TRUE(GetKernelObjectSecurity(reader, kOwnerGroupDacl, bytes.data(), needed, &needed));
    EXPECT_EQ(bytes, FileDescriptor(path, kOwnerGroupDacl));
    EXPECT_FALSE(GetKernelObjectSecurity(reader, SACL_SECURITY_INFORMATION, bytes.data(), needed, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    std::vector<BYTE> changed = DescriptorFromSddl(WithUser("O:BAG:{U}D:P(A;;FA;;;BA)").c_str());
    EXPECT_FALSE(SetKernelObjectSecurity(reader, DACL_SECURITY_INFORMATION, changed.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ASSERT_TRUE(SetKernelObjectSecurity(writer, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        changed.data()));
    EXPECT_EQ(FileSddl(path, kOwnerGroupDacl), WithUser("O:BAG:{U}D:P(A;;FA;;;BA)"));
    CloseHandle(reader);
    CloseHandle(writer);

    // A handle's generic rights count as what they map to: GENERIC_READ holds READ_CONTROL, not WRITE_DAC.
    HANDLE generic = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(generic, INVALID_HANDLE_VALUE);
    bytes.assign(1024, 0);
    EXPECT_TRUE(GetKernelObjectSecurity(generic, kOwnerGroupDacl, bytes.data(), 1024, &needed));
    EXPECT_FALSE(SetKernelObjectSecurity(generic, DACL_SECURITY_INFORMATION, changed.data()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(generic);
}

TEST_F(FileSecurityTest, NamedSecurityInfoPointsIntoOneBlockAndReinheritsUnlessProtected)
{
    ASSERT_TRUE(CreateDirectoryA("C:\\Tree", nullptr));
    ASSERT_TRUE(CreateDirectoryA("C:\\Tree\\Own", nullptr));
    WriteLinuxFile("Tree/Own/leaf.txt", "");
    std::vector<BYTE> explicit_entries = DescriptorFromSddl(WithUser("D:(A;;FR;;;{U})").c_str());
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(explicit_entries.data(), &present, &dacl, &defaulted));
    char own[] = "C:\\Tree\\Own";
    ASSERT_EQ(SetNamedSecurityInfoA(own, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(FileSddl(own, DACL_SECURITY_INFORMATION), WithUser(std::string("D:AI(A;;FR;;;{U})") +
                                                                  (kInheritedFolder + 4)));

    // A change of the folder above reaches the folder's inherited entries and what inherits from it.
    std::vector<BYTE> tree = DescriptorFromSddl("D:(A;OICI;FA;;;BA)");
    ASSERT_TRUE(GetSecurityDescriptorDacl(tree.data(), &present, &dacl, &defaulted));
    char top[] = "C:\\Tree";
    SECURITY_INFORMATION protected_dacl = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    ASSERT_EQ(SetNamedSecurityInfoA(top, SE_FILE_OBJECT, protected_dacl, nullptr, nullptr, dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(FileSddl(top, DACL_SECURITY_INFORMATION), "D:PAI(A;OICI;FA;;;BA)");
    EXPECT_EQ(FileSddl(own, DACL_SECURITY_INFORMATION), WithUser("D:AI(A;;FR;;;{U})(A;OICIID;FA;;;BA)"));
    EXPECT_EQ(FileSddl("C:\\Tree\\Own\\leaf.txt", DACL_SECURITY_INFORMATION), "D:AI(A;ID;FA;;;BA)");

    PSID owner = nullptr;
    PSID group = reinterpret_cast<PSID>(1);
    PACL read_dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(u"C:\\Tree", SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    &owner, &group, &read_dacl, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    BYTE* start = static_cast<BYTE*>(descriptor);
    size_t length = GetSecurityDescriptorLength(descriptor);
    EXPECT_TRUE(static_cast<BYTE*>(owner) > start && static_cast<BYTE*>(owner) < start + length);
    EXPECT_TRUE(reinterpret_cast<BYTE*>(read_dacl) > start && reinterpret_cast<BYTE*>(read_dacl) < start + length);
    EXPECT_EQ(group, nullptr);  // not asked for
    EXPECT_EQ(SddlOf(descriptor, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION), "O:BAD:PAI(A;OICI;FA;;;BA)");
    LocalFree(descriptor);
    EXPECT_EQ(GetNamedSecurityInfoW(u"C:\\Tree\\none", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    nullptr, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetNamedSecurityInfoW(u"C:\\Tree", SE_FILE_OBJECT, SACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    nullptr, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_PRIVILEGE_NOT_HELD));

    DWORD needed = 0;
    BYTE small[8];
    EXPECT_FALSE(GetFileSecurityA(top, DACL_SECURITY_INFORMATION, small, sizeof small, &needed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(needed, FileDescriptor(top, DACL_SECURITY_INFORMATION).size());
}

TEST_F(FileSecurityTest, ToolSetsAndShowsSddl)
{
    ASSERT_TRUE(CreateDirectoryA("C:\\Data", nullptr));
    const std::string denied = WithUser("O:{U}G:SYD:P(D;;FA;;;BA)(A;OICI;FA;;;{U})");
    ProcessResult set = RunProcess({WINSIM_TOOL, "security", root_, "set", "c:\\data", denied});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    ProcessResult show = RunProcess({WINSIM_TOOL, "security", root_, "show", "C:\\Data"});
    EXPECT_EQ(show.exit_code, 0) << show.err;
    EXPECT_EQ(show.out, denied + "\n");
    EXPECT_EQ(FileSddl("C:\\Data", DACL_SECURITY_INFORMATION), "[5]");  // this process is refused
    ProcessResult dump = RunProcess({WINSIM_TOOL, "dump", root_});
    EXPECT_NE(dump.out.find("C:\\DATA " + denied), std::string::npos) << dump.out;
    // Only the parts the SDDL names change; LA is the machine's Administrator.
    ASSERT_EQ(RunProcess({WINSIM_TOOL, "security", root_, "set", "C:\\", "O:LA"}).exit_code, 0);
    show = RunProcess({WINSIM_TOOL, "security", root_, "show", "C:\\"});
    EXPECT_EQ(show.out.substr(0, 16), "O:LAG:SYD:PAI(A;");
    ProcessResult bad = RunProcess({WINSIM_TOOL, "security", root_, "set", "C:\\Data", "D:(X;;FA;;;BA)"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "winsim security: not a security descriptor: D:(X;;FA;;;BA): ERROR_INVALID_PARAMETER (87): The "
                       "parameter is incorrect.\n");
}

}  // namespace
