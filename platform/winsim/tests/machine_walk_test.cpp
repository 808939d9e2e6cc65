// What a program that walks a whole machine meets: the profile list and the users' hive files, environment strings,
// the registry's roots, drive types and volume flushes, junctions in a folder walk, and the shutdown calls.
#include "machine_fixture.h"

#include "advapi32/accounts.h"
#include "advapi32/sid_text.h"
#include "advapi32/user_profiles.h"
#include "core/failure_injection.h"
#include "core/text_conversion.h"
#include "ntdll/drives.h"
#include "testing/machine_effects.h"
#include "security_test_support.h"

#include <ntstatus.h>
#include <winternl.h>

#include <algorithm>
#include <vector>

extern "C" NTSTATUS NTAPI ZwShutdownSystem(int Action);

namespace {

typedef std::basic_string<WCHAR> Wide;

std::string SidText(const std::vector<BYTE>& sid)
{
    std::string text;
    EXPECT_TRUE(winsim::SidToText(sid.data(), &text));
    return text;
}

class MachineWalkTest : public MachineTest {
protected:
    void TearDown() override
    {
        SetPrivilege(SE_SHUTDOWN_NAME, false);
        SetPrivilege(SE_RESTORE_NAME, false);
        SetPrivilege(SE_BACKUP_NAME, false);
        MachineTest::TearDown();
    }

    // The subkey names of an open key, in enumeration order; the enumeration ends with ERROR_NO_MORE_ITEMS.
    static std::vector<std::string> Subkeys(HKEY key)
    {
        std::vector<std::string> names;
        WCHAR name[261];
        DWORD length = 261;
        LSTATUS error;
        for (DWORD index = 0; (error = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr)) ==
                              ERROR_SUCCESS;
             ++index, length = 261) {
            names.push_back(winsim::Utf8FromWide(name));
        }
        EXPECT_EQ(error, ERROR_NO_MORE_ITEMS);
        return names;
    }

    // A string value of HKLM\<path>, or "[error]"; its type in `type`.
    static std::string Text(const std::string& path, const WCHAR* name, DWORD* type)
    {
        HKEY key = nullptr;
        LSTATUS error = RegOpenKeyExW(HKEY_LOCAL_MACHINE, winsim::WideFromUtf8(path).c_str(), 0, KEY_READ, &key);
        WCHAR data[261] = {};
        DWORD size = sizeof data - sizeof(WCHAR);
        if (error == ERROR_SUCCESS) {
            error = RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(data), &size);
            RegCloseKey(key);
        }
        return error == ERROR_SUCCESS ? winsim::Utf8FromWide(data) : "[" + std::to_string(error) + "]";
    }
};

TEST_F(MachineWalkTest, EachUserHasAProfileListEntryAndAHiveFile)
{
    winsim::UserAccount user;
    ASSERT_EQ(winsim::UserAdd("bob", false, &user), static_cast<DWORD>(ERROR_SUCCESS));
    std::vector<BYTE> administrator_sid;
    std::vector<BYTE> user_sid;
    winsim::UserAccount administrator{winsim::kAdministratorRid, "Administrator", true, "", ""};
    ASSERT_TRUE(winsim::UserSid(administrator, &administrator_sid));
    ASSERT_TRUE(winsim::UserSid(user, &user_sid));
    std::string list = std::string(winsim::kProfileListKey).substr(5);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, winsim::WideFromUtf8(list).c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key),
              ERROR_SUCCESS);
    std::vector<std::string> entries = Subkeys(key);
    RegCloseKey(key);
    // In the registry's order of names: "...-1000" before "...-500".
    ASSERT_EQ(entries, (std::vector<std::string>{SidText(user_sid), SidText(administrator_sid)}));
    DWORD type = 0;
    EXPECT_EQ(Text(list + "\\" + entries[1], u"ProfileImagePath", &type), "C:\\Users\\Administrator");
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(Text(list + "\\" + entries[0], u"ProfileImagePath", &type), "C:\\Users\\bob");

    // The user's hive loads with the user as its root's owner and full control for the user.
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    ASSERT_TRUE(SetPrivilege(SE_BACKUP_NAME, true));
    EXPECT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"User.bob", u"C:\\Users\\bob\\NTUSER.DAT"), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"User.bob", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(Subkeys(key), (std::vector<std::string>{"Environment", "Software"}));
    std::vector<BYTE> descriptor(512);
    DWORD size = 512;
    ASSERT_EQ(RegGetKeySecurity(key, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor.data(), &size),
              ERROR_SUCCESS);
    RegCloseKey(key);
    std::string sid = SidText(user_sid);
    EXPECT_EQ(SddlOf(descriptor.data(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
              "O:" + sid + "D:(A;OICI;KA;;;" + sid + ")(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)");
    EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"User.bob"), ERROR_SUCCESS);
    // The Administrator is logged on: its hive is in use.
    EXPECT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"User.Administrator", u"C:\\Users\\Administrator\\NTUSER.DAT"),
              ERROR_SHARING_VIOLATION);
}

TEST_F(MachineWalkTest, RootsEnumerateTheirKeysAndLoadedHives)
{
    std::vector<std::string> machine = Subkeys(HKEY_LOCAL_MACHINE);
    EXPECT_NE(std::find(machine.begin(), machine.end(), "SOFTWARE"), machine.end());
    EXPECT_NE(std::find(machine.begin(), machine.end(), "SYSTEM"), machine.end());
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    ASSERT_TRUE(SetPrivilege(SE_BACKUP_NAME, true));
    std::vector<std::string> before = Subkeys(HKEY_USERS);
    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, u"Loaded", u"C:\\loaded.dat"), ERROR_SUCCESS);
    std::vector<std::string> after = Subkeys(HKEY_USERS);
    EXPECT_EQ(after.size(), before.size() + 1);
    EXPECT_NE(std::find(after.begin(), after.end(), "Loaded"), after.end());
    EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, u"Loaded"), ERROR_SUCCESS);
}

TEST_F(MachineWalkTest, EnvironmentStringsExpandWithoutCase)
{
    setenv("WALK_TEST_VALUE", "from-process", 1);
    struct Case {
        const char* source;
        const char* expanded;
    };
    for (const Case& c : {
             Case{"%SystemDrive%\\Users\\ann", "C:\\Users\\ann"},
             Case{"%systemroot%\\system32", "C:\\Windows\\system32"},
             Case{"%WINDIR%", "C:\\Windows"},  // the machine environment's %SystemRoot%, expanded
             Case{"%walk_test_value%-%Walk_Test_Value%", "from-process-from-process"},
             Case{"%NoSuchVariable%\\%SystemDrive%", "%NoSuchVariable%\\C:"},
             Case{"100% sure", "100% sure"},
             Case{"%%", "%%"},
             Case{"", ""},
         }) {
        SCOPED_TRACE(c.source);
        Wide source = winsim::WideFromUtf8(c.source);
        Wide expected = winsim::WideFromUtf8(c.expanded);
        WCHAR buffer[261];
        EXPECT_EQ(ExpandEnvironmentStringsW(source.c_str(), buffer, 261), expected.size() + 1);
        EXPECT_EQ(Wide(buffer), expected);
        // A buffer one character short is left alone; the result is the size needed.
        buffer[0] = u'#';
        EXPECT_EQ(ExpandEnvironmentStringsW(source.c_str(), buffer, static_cast<DWORD>(expected.size())),
                  expected.size() + 1);
        EXPECT_EQ(buffer[0], u'#');
    }
    unsetenv("WALK_TEST_VALUE");
}

TEST_F(MachineWalkTest, DriveTypesOfEveryLetterAndVolumeFlush)
{
    std::string error;
    ASSERT_TRUE(winsim::DriveAdd('D', DRIVE_FIXED, "data", "NTFS", &error)) << error;
    ASSERT_TRUE(winsim::DriveAdd('E', DRIVE_CDROM, "disc", "CDFS", &error)) << error;
    ASSERT_TRUE(winsim::DriveAdd('F', DRIVE_REMOVABLE, "stick", "FAT32", &error)) << error;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        WCHAR root[] = {static_cast<WCHAR>(letter), u':', 0};
        UINT expected = letter == 'c' || letter == 'd' ? DRIVE_FIXED
                        : letter == 'e'                ? DRIVE_CDROM
                        : letter == 'f'                ? DRIVE_REMOVABLE
                                                       : DRIVE_NO_ROOT_DIR;
        EXPECT_EQ(GetDriveTypeW(root), expected) << letter;
    }

    struct Case {
        const WCHAR* volume;
        const char* rule;  // the call an error rule makes fail, or none
        DWORD open_error;
        DWORD flush_error;
    };
    for (const Case& c : {Case{u"\\\\?\\C:", nullptr, ERROR_SUCCESS, ERROR_SUCCESS},
                          Case{u"\\\\?\\d:", nullptr, ERROR_SUCCESS, ERROR_SUCCESS},
                          Case{u"\\\\?\\D:", "CreateFileW", ERROR_SHARING_VIOLATION, ERROR_SUCCESS},
                          Case{u"\\\\?\\D:", "FlushFileBuffers", ERROR_SUCCESS, ERROR_WRITE_FAULT}}) {
        SCOPED_TRACE(winsim::Utf8FromWide(c.volume));
        if (c.rule != nullptr) {
            DWORD error = c.open_error != ERROR_SUCCESS ? c.open_error : c.flush_error;
            ASSERT_TRUE(winsim::FailureAddRule(c.rule, winsim::FailureKind::kError, error, 1, nullptr));
        }
        HANDLE volume = CreateFileW(c.volume, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (c.open_error != ERROR_SUCCESS) {
            EXPECT_EQ(volume, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.open_error);
            continue;
        }
        ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
        EXPECT_EQ(FlushFileBuffers(volume), c.flush_error == ERROR_SUCCESS);
        if (c.flush_error != ERROR_SUCCESS) {
            EXPECT_EQ(GetLastError(), c.flush_error);
        }
        CloseHandle(volume);
    }
}

// A walk through "\\?\" paths sees a junction as a folder that is a reparse point with the mount-point tag, and a
// link to a file as a symbolic link; neither is a plain folder to descend into.
TEST_F(MachineWalkTest, WalkReportsJunctionsAsReparsePoints)
{
    WriteLinuxFile("Users/ann/AppData/Local/data.txt", "x");
    WriteLinuxFile("target.txt", "x");
    std::filesystem::create_directory_symlink(Drive("Users/ann/AppData/Local"),
                                              Drive("Users/ann/AppData/Local/Application Data"));
    std::filesystem::create_directory_symlink(Drive("Users"), Drive("Documents and Settings"));
    std::filesystem::create_directory_symlink(Drive("gone"), Drive("dangling"));
    std::filesystem::create_symlink(Drive("target.txt"), Drive("file link"));
    // A path longer than MAX_PATH is reached through "\\?\" only.
    std::string deep = "Users/ann/" + std::string(120, 'd') + "/" + std::string(120, 'e') + "/" + std::string(40, 'f');
    WriteLinuxFile(deep + "/deep.txt", "x");

    struct Case {
        const WCHAR* pattern;
        const char* name;
        DWORD attributes;
        DWORD tag;
    };
    Wide deep_pattern = u"\\\\?\\C:\\" + winsim::WideFromUtf8(deep) + u"\\*.*";
    for (char16_t& c : deep_pattern) {
        c = c == u'/' ? u'\\' : c;
    }
    for (const Case& c : {
             Case{u"\\\\?\\C:\\*.*", "Documents and Settings", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT,
                  IO_REPARSE_TAG_MOUNT_POINT},
             Case{u"\\\\?\\C:\\*.*", "dangling", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT,
                  IO_REPARSE_TAG_MOUNT_POINT},
             Case{u"\\\\?\\C:\\*.*", "file link", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK},
             Case{u"\\\\?\\C:\\*.*", "Users", FILE_ATTRIBUTE_DIRECTORY, 0},
             Case{u"\\\\?\\C:\\*.*", "target.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
             Case{u"\\\\?\\C:\\Users\\ann\\AppData\\Local\\*.*", "Application Data",
                  FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_MOUNT_POINT},
             Case{u"\\\\?\\C:\\Users\\ann\\AppData\\Local\\*.*", "..", FILE_ATTRIBUTE_DIRECTORY, 0},
             Case{deep_pattern.c_str(), "deep.txt", FILE_ATTRIBUTE_ARCHIVE, 0},
         }) {
        SCOPED_TRACE(winsim::Utf8FromWide(c.pattern) + " " + c.name);
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(c.pattern, &data);
        ASSERT_NE(find, INVALID_HANDLE_VALUE) << GetLastError();
        bool found = false;
        do {
            if (winsim::Utf8FromWide(data.cFileName) == c.name) {
                found = true;
                EXPECT_EQ(data.dwFileAttributes, c.attributes);
                EXPECT_EQ(data.dwReserved0, c.tag);
                Wide path = Wide(c.pattern).substr(0, Wide(c.pattern).size() - 3) + data.cFileName;
                if (std::string(c.name) != "..") {
                    EXPECT_EQ(GetFileAttributesW(path.c_str()), c.attributes);
                }
            }
        } while (FindNextFileW(find, &data));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
        FindClose(find);
        EXPECT_TRUE(found);
    }
    std::string short_form = "C:\\" + deep + "\\deep.txt";
    std::replace(short_form.begin(), short_form.end(), '/', '\\');
    EXPECT_EQ(GetFileAttributesA(short_form.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(MachineWalkTest, ShutdownsAreRecordedWithTheShutdownPrivilege)
{
    SetPrivilege(SE_SHUTDOWN_NAME, false);
    WCHAR message[] = u"Machine ID changed";
    EXPECT_FALSE(InitiateSystemShutdownW(nullptr, message, 0, TRUE, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ZwShutdownSystem(1), STATUS_PRIVILEGE_NOT_HELD);
    ASSERT_TRUE(SetPrivilege(SE_SHUTDOWN_NAME, true));

    WCHAR other[] = u"OTHER";
    EXPECT_FALSE(InitiateSystemShutdownW(other, message, 0, TRUE, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_NETPATH));
    EXPECT_TRUE(InitiateSystemShutdownW(nullptr, message, 0, TRUE, TRUE));
    WCHAR local[] = u"";
    EXPECT_TRUE(InitiateSystemShutdownW(local, nullptr, 30, FALSE, FALSE));
    EXPECT_EQ(ZwShutdownSystem(1), STATUS_SUCCESS);
    EXPECT_EQ(ZwShutdownSystem(2), STATUS_SUCCESS);
    EXPECT_EQ(ZwShutdownSystem(3), STATUS_INVALID_PARAMETER);

    // Failure rules: the Win32 call fails with the rule's error, the native call returns the rule's status.
    ASSERT_TRUE(winsim::FailureAddRule("InitiateSystemShutdownW", winsim::FailureKind::kError, ERROR_NOT_READY, 1,
                                       nullptr));
    ASSERT_TRUE(winsim::FailureAddRule("ZwShutdownSystem", winsim::FailureKind::kStatus,
                                       static_cast<DWORD>(STATUS_ACCESS_DENIED), 1, nullptr));
    EXPECT_FALSE(InitiateSystemShutdownW(nullptr, message, 0, TRUE, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    EXPECT_EQ(ZwShutdownSystem(1), STATUS_ACCESS_DENIED);

    EXPECT_EQ(Effects("shutdown"), (std::vector<std::string>{"restart force timeout=0 message=Machine ID changed",
                                                             "power-off timeout=30 message=", "native restart",
                                                             "native power-off"}));
}

}  // namespace
