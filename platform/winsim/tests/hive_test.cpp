// Hives: files loaded below HKEY_USERS and HKEY_LOCAL_MACHINE, written back when flushed, unloaded and at a
// restart; the privileges they need; a logged-on user's hive refused; `winsim reg save` and the key security verbs.
#include <windows.h>

#include "advapi32/accounts.h"
#include "advapi32/logon_sessions.h"
#include "machine/machine_reboot.h"
#include "ntdll/hive_file.h"
#include "machine_fixture.h"
#include "native_key_support.h"
#include "run_process.h"
#include "security_test_support.h"

#include <stdio.h>

namespace {

// The three parts of a descriptor that Describe queries and SddlOf renders; the SACL is not
// included.
constexpr SECURITY_INFORMATION kOwnerGroupDacl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Everything a key holds, and its subkeys below it: class, last write time, values (type and data), and the owner,
// group and DACL; read through the native calls, links opened as themselves.
std::string Describe(HANDLE key, const std::string& indent = "")
{
    // One 4096-byte buffer is reused for the key's information and then for each value in turn.
    BYTE buffer[4096];
    ULONG length = 0;
    if (ZwQueryKey(key, KeyFullInformation, buffer, sizeof buffer, &length) != STATUS_SUCCESS) {
        return indent + "[unreadable]\n";
    }
    auto* full = reinterpret_cast<KEY_FULL_INFORMATION*>(buffer);
    // ClassOffset and ClassLength locate the class name inside the buffer; the length is in bytes,
    // so it is halved to give WCHARs. The raw LastWriteTime is printed, so equal descriptions mean
    // equal write times.
    std::string text = indent + "class " +
                       winsim::Utf8FromWide(reinterpret_cast<WCHAR*>(buffer + full->ClassOffset),
                                            full->ClassLength / sizeof(WCHAR)) +
                       " written " + std::to_string(full->LastWriteTime.QuadPart) + "\n";
    ULONG needed = 0;
    // If the query fails, the line is simply left out, so two keys match only if their queries
    // succeed or fail alike.
    std::vector<BYTE> descriptor(1024);
    if (ZwQuerySecurityObject(key, kOwnerGroupDacl, descriptor.data(), 1024, &needed) == STATUS_SUCCESS) {
        text += indent + SddlOf(descriptor.data(), kOwnerGroupDacl) + "\n";
    }
    // Enumeration stops at the first index that does not return STATUS_SUCCESS, which is normally
    // just past the last value.
    for (ULONG index = 0;
         ZwEnumerateValueKey(key, index, KeyValueFullInformation, buffer, sizeof buffer, &length) == STATUS_SUCCESS;
         ++index) {
        auto* value = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(buffer);
        text += indent + winsim::Utf8FromWide(value->Name, value->NameLength / sizeof(WCHAR)) + " type " +
                std::to_string(value->Type) + " data";
        // Data is printed byte by byte in decimal; for example {0, 1, 254, 255} gives "data 0 1
        // 254 255".
        for (ULONG i = 0; i < value->DataLength; ++i) {
            text += " " + std::to_string(buffer[value->DataOffset + i]);
        }
        text += "\n";
    }
    // Each subkey name is printed, then its contents two spaces deeper. OBJ_OPENLINK opens a link
    // key itself, so a link is described rather than followed.
    for (const std::u16string& name : SubkeyNames(key)) {
        HANDLE subkey = nullptr;
        text += indent + winsim::Utf8FromWide(name.c_str()) + "\n";
        EXPECT_EQ(OpenKey(name, KEY_READ, &subkey, OBJ_CASE_INSENSITIVE | OBJ_OPENLINK, key), STATUS_SUCCESS);
        text += Describe(subkey, indent + "  ");
        ZwClose(subkey);
    }
    return text;
}

// Enables the restore and backup privileges for every test, since loading and unloading need both.
// TearDown drops them before the base fixture tears down.
class HiveTest : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        EnableHivePrivileges(true, true);
    }

    void TearDown() override
    {
        EnableHivePrivileges(false, false);
        MachineTest::TearDown();
    }

    // A failed ASSERT here returns only from this helper, not from the calling test.
    static void EnableHivePrivileges(bool restore, bool backup)
    {
        ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, restore));
        ASSERT_TRUE(SetPrivilege(SE_BACKUP_NAME, backup));
    }

    // Sets a string value of the key `path` below `root` (made as needed); the error.
    static LSTATUS SetText(HKEY root, const char16_t* path, const char16_t* name, const std::u16string& text)
    {
        HKEY key = nullptr;
        // The key path is created as needed. The data size includes the terminator: "first" is 6
        // units, which is 12 bytes.
        LSTATUS error = RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (error == ERROR_SUCCESS) {
            error = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
            RegCloseKey(key);
        }
        return error;
    }

    // A string value of the key `path` below `root`, or "[error]".
    static std::string Text(HKEY root, const char16_t* path, const char16_t* name)
    {
        HKEY key = nullptr;
        LSTATUS error = RegOpenKeyExW(root, path, 0, KEY_READ, &key);
        // data is zeroed and its full 512 bytes are offered, so a shorter string reads back
        // terminated.
        WCHAR data[256] = {};
        DWORD size = sizeof data;
        if (error == ERROR_SUCCESS) {
            error = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
            RegCloseKey(key);
        }
        // On failure the numeric code is shown in brackets; "[2]" is ERROR_FILE_NOT_FOUND.
        return error == ERROR_SUCCESS ? winsim::Utf8FromWide(data) : "[" + std::to_string(error) + "]";
    }
};

TEST_F(HiveTest, LoadedKeysWrittenBackWhenFlushedAndUnloaded)
{
    // A file that does not exist is made as a new, empty hive.
    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, u"Offline", u"C:\\offline.dat"), ERROR_SUCCESS);
    // The file begins with the "WSIMHIVE" magic, showing that the load created it.
    EXPECT_EQ(ReadLinuxFile("offline.dat").substr(0, 8), "WSIMHIVE");
    ASSERT_EQ(SetText(HKEY_USERS, u"Offline\\Software\\Maker", u"Setting", u"first"), ERROR_SUCCESS);
    // The same file under other letter cases is still recognised as loaded, so the load is refused
    // as a sharing violation.
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, u"Again", u"c:\\OFFLINE.dat"), ERROR_SHARING_VIOLATION);
    // A mount name that differs only in case is taken, so the load fails with
    // ERROR_ALREADY_EXISTS.
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, u"OFFLINE", u"C:\\other.dat"), ERROR_ALREADY_EXISTS);
    // A missing file is created, but a missing directory is refused with ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, u"Other", u"C:\\Missing\\other.dat"), ERROR_PATH_NOT_FOUND);
    // SOFTWARE is not the root of a loaded hive, so it cannot be unloaded.
    EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"SOFTWARE"), ERROR_INVALID_PARAMETER);  // no hive
    EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, u"Nothing"), ERROR_FILE_NOT_FOUND);

    // A flushed key's hive is in its file: loaded again elsewhere (a copy), it shows the value.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, u"Offline\\Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    // Flushing a key inside the hive puts the hive's current state in its file while it stays
    // loaded; the copy made next proves it.
    ASSERT_EQ(ZwFlushKey(key), STATUS_SUCCESS);
    WriteLinuxFile("copy.dat", ReadLinuxFile("offline.dat"));
    ASSERT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"Copy", u"C:\\copy.dat"), ERROR_SUCCESS);
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"Copy\\Software\\Maker", u"Setting"), "first");
    EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"Copy"), ERROR_SUCCESS);

    // Unloading writes the hive back; its keys are gone and a handle to one answers that its key was deleted.
    ASSERT_EQ(SetText(HKEY_USERS, u"Offline\\Software\\Maker", u"Setting", u"second"), ERROR_SUCCESS);
    // The mount name is matched in any case.
    ASSERT_EQ(RegUnLoadKeyW(HKEY_USERS, u"offline"), ERROR_SUCCESS);
    EXPECT_EQ(Text(HKEY_USERS, u"Offline\\Software\\Maker", u"Setting"), "[2]");
    BYTE buffer[256];
    ULONG length = 0;
    // A handle opened before the unload stays valid as a handle but answers STATUS_KEY_DELETED; it
    // still has to be closed.
    EXPECT_EQ(ZwQueryKey(key, KeyBasicInformation, buffer, sizeof buffer, &length), STATUS_KEY_DELETED);
    RegCloseKey(key);
    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, u"Offline", u"C:\\offline.dat"), ERROR_SUCCESS);
    // "second" was never flushed, so it reached the file through the unload alone.
    EXPECT_EQ(Text(HKEY_USERS, u"Offline\\Software\\Maker", u"Setting"), "second");

    // A file of another format, and one cut short.
    WriteLinuxFile("text.dat", "plain text");
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, u"Text", u"C:\\text.dat"), ERROR_NOT_REGISTRY_FILE);
    std::string hive = ReadLinuxFile("offline.dat");
    // A file one byte short gives ERROR_BADDB, while a foreign format gives
    // ERROR_NOT_REGISTRY_FILE.
    WriteLinuxFile("short.dat", hive.substr(0, hive.size() - 1));
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, u"Short", u"C:\\short.dat"), ERROR_BADDB);
}

// A hive file with a key that could not stand in the registry is refused whole.
TEST_F(HiveTest, HiveWithAKeyThatCannotStandIsRefused)
{
    struct Case {
        const char* what;
        void (*spoil)(winsim::HiveKey* root);
        LSTATUS expected;
    };
    // The "as made" row shows the unspoiled tree loads, so each failure comes from its spoil
    // alone. A name of 256 units is too long. "FIRST" clashes with "First" because names are
    // compared without case.
    const Case cases[] = {
        {"as made", [](winsim::HiveKey*) {}, ERROR_SUCCESS},
        {"an empty name", [](winsim::HiveKey* root) { root->subkeys[1].key.name.clear(); }, ERROR_BADDB},
        {"a backslash", [](winsim::HiveKey* root) { root->subkeys[1].key.name = u"a\\b"; }, ERROR_BADDB},
        {"a name too long", [](winsim::HiveKey* root) { root->subkeys[1].key.name.assign(256, u'x'); }, ERROR_BADDB},
        {"a sibling's name", [](winsim::HiveKey* root) { root->subkeys[1].key.name = u"FIRST"; }, ERROR_BADDB},
        {"a value name too long", [](winsim::HiveKey* root) { root->values[0].name.assign(16384, u'v'); }, ERROR_BADDB},
        {"a broken descriptor", [](winsim::HiveKey* root) { root->subkeys[0].key.security = {1, 0, 4, 128}; },
         ERROR_BADDB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh tree each round: Root with one REG_DWORD value of 1 and the two subkeys First
        // and Second.
        winsim::HiveKey root;
        root.key.name = u"Root";
        root.values.push_back(winsim::ValueRow{u"Value", REG_DWORD, {1, 0, 0, 0}});
        root.subkeys.resize(2);
        root.subkeys[0].key.name = u"First";
        root.subkeys[1].key.name = u"Second";
        c.spoil(&root);
        std::vector<BYTE> bytes = winsim::HiveBytes(root);
        WriteLinuxFile("spoiled.dat", std::string(bytes.begin(), bytes.end()));
        EXPECT_EQ(RegLoadKeyW(HKEY_USERS, u"Spoiled", u"C:\\spoiled.dat"), c.expected);
        HKEY key = nullptr;
        // After a refused load even Second is absent, so none of the hive was loaded.
        EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, u"Spoiled\\Second", 0, KEY_READ, &key),
                  c.expected == ERROR_SUCCESS ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);  // nothing of it is loaded
        RegCloseKey(key);
        // The unload result is ignored; it fails harmlessly when the load was refused, and it
        // frees the mount name for the next row.
        RegUnLoadKeyW(HKEY_USERS, u"Spoiled");
    }
}

TEST_F(HiveTest, ARestartWritesLoadedHivesBackAndUnloadsThem)
{
    ASSERT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"Staged", u"C:\\staged.dat"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, u"Staged\\Config", u"Mode", u"kept"), ERROR_SUCCESS);
    std::vector<std::string> skipped;
    std::string error;
    // Nothing was flushed before the restart.
    ASSERT_TRUE(winsim::MachineReboot(&skipped, &error)) << error;
    // The restart unloaded the hive.
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"Staged\\Config", u"Mode"), "[2]");
    ASSERT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"Staged", u"C:\\staged.dat"), ERROR_SUCCESS);
    // "kept" in the reloaded file shows the restart wrote the hive back.
    EXPECT_EQ(Text(HKEY_LOCAL_MACHINE, u"Staged\\Config", u"Mode"), "kept");
}

TEST_F(HiveTest, LoadAndUnloadNeedTheRestoreAndBackupPrivileges)
{
    struct Case {
        bool restore;
        bool backup;
        LSTATUS expected;
    };
    for (const Case& c : {Case{false, false, ERROR_PRIVILEGE_NOT_HELD}, Case{true, false, ERROR_PRIVILEGE_NOT_HELD},
                          Case{false, true, ERROR_PRIVILEGE_NOT_HELD}, Case{true, true, ERROR_SUCCESS}}) {
        SCOPED_TRACE(std::to_string(c.restore) + std::to_string(c.backup));
        // Loads with the privileges under test, then loads with both privileges so that a hive is
        // there to unload. It then unloads with the privileges under test, and finally unloads
        // with both so the next case starts with nothing loaded; the results of the two extra
        // calls are ignored.
        EnableHivePrivileges(c.restore, c.backup);
        EXPECT_EQ(RegLoadKeyW(HKEY_USERS, u"Guarded", u"C:\\guarded.dat"), c.expected);
        EnableHivePrivileges(true, true);
        RegLoadKeyW(HKEY_USERS, u"Guarded", u"C:\\guarded.dat");
        EnableHivePrivileges(c.restore, c.backup);
        EXPECT_EQ(RegUnLoadKeyW(HKEY_USERS, u"Guarded"), c.expected);
        EnableHivePrivileges(true, true);
        RegUnLoadKeyW(HKEY_USERS, u"Guarded");
    }
}

TEST_F(HiveTest, ALoggedOnUsersHiveIsInUse)
{
    winsim::UserAccount user;
    ASSERT_EQ(winsim::UserAdd("alice", false, &user), static_cast<DWORD>(ERROR_SUCCESS));
    winsim::LogonSession session;
    {
        winsim::StoreTransaction transaction;
        ASSERT_TRUE(winsim::AccountsBegin(&transaction));
        ASSERT_EQ(winsim::SessionLogon(transaction.db, "alice", nullptr, &session), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_TRUE(transaction.Commit());
    }
    // While alice's session is on, her hive file is in use, even when the path is given in other
    // letter cases.
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, u"Alice", u"C:\\Users\\ALICE\\ntuser.dat"), ERROR_SHARING_VIOLATION);
    {
        winsim::StoreTransaction transaction;
        ASSERT_TRUE(winsim::AccountsBegin(&transaction));
        ASSERT_EQ(winsim::SessionLogoff(transaction.db, session.id), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_TRUE(transaction.Commit());
    }
    // After logoff the same file loads.
    EXPECT_EQ(RegLoadKeyW(HKEY_USERS, u"Alice", u"C:\\Users\\alice\\NTUSER.DAT"), ERROR_SUCCESS);
}

// A key saved by `winsim reg save` and loaded elsewhere holds the same keys, values, classes, last write times and
// descriptors; a volatile key is left out.
TEST_F(HiveTest, SavedKeyLoadsAsTheSame)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Source\\Child", 0, const_cast<WCHAR*>(u"ChildClass"), 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    BYTE binary[] = {0, 1, 254, 255};
    ASSERT_EQ(RegSetValueExW(key, u"Binary", 0, REG_BINARY, binary, sizeof binary), ERROR_SUCCESS);
    // The empty name sets the default value; sizeof u"default" is 16 bytes, which includes the
    // terminator.
    ASSERT_EQ(RegSetValueExW(key, u"", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"default"), sizeof u"default"),
              ERROR_SUCCESS);
    std::vector<BYTE> own = DescriptorFromSddl("D:P(A;CI;KR;;;BU)(A;CI;KA;;;BA)");
    ASSERT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, own.data()), ERROR_SUCCESS);
    RegCloseKey(key);
    ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Source\\Child\\Grandchild", u"Name", u"deep"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Source\\Another", u"Z", u"z"), ERROR_SUCCESS);
    // Runtime is made volatile, so the save must leave it out.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Source\\Runtime", 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_READ, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);

    ProcessResult saved = RunProcess({WINSIM_TOOL, "reg", root_, "save", "HKLM\\SOFTWARE\\Source", "C:\\source.dat"});
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, u"Loaded", u"C:\\source.dat"), ERROR_SUCCESS);
    HANDLE source = nullptr;
    HANDLE loaded = nullptr;
    // Both trees are opened by their native paths: HKLM is \Registry\Machine and HKU is
    // \Registry\User.
    ASSERT_EQ(OpenKey(u"\\Registry\\Machine\\SOFTWARE\\Source", KEY_READ, &source), STATUS_SUCCESS);
    ASSERT_EQ(OpenKey(u"\\Registry\\User\\Loaded", KEY_READ, &loaded), STATUS_SUCCESS);
    std::string expected = Describe(source);
    // Describe prints a subkey's name line and then its contents, so cutting from that line
    // removes the whole entry.
    expected.erase(expected.find("Runtime\n"));  // the volatile key is the last subkey
    EXPECT_EQ(Describe(loaded), expected);
    ZwClose(source);
    ZwClose(loaded);

    // A missing key makes the tool exit with 1 and print the Windows error's name, number and
    // message.
    ProcessResult missing = RunProcess({WINSIM_TOOL, "reg", root_, "save", "HKLM\\SOFTWARE\\Nowhere", "C:\\x.dat"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "winsim reg: saving HKLM\\SOFTWARE\\Nowhere to C:\\x.dat: ERROR_FILE_NOT_FOUND (2): The "
                           "system cannot find the file specified.\n");
}

// The SDDL `winsim reg set-security` sets is what `show-security` shows and the key's descriptor holds, even for a
// key whose DACL denies the administrator the tool runs as.
TEST_F(HiveTest, KeySecuritySetAndShownAsSddl)
{
    ASSERT_EQ(SetText(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Locked", u"V", u"v"), ERROR_SUCCESS);
    // Owner and group are SY, and the protected DACL denies BA all access while allowing SY.
    const std::string locked = "O:SYG:SYD:P(D;CI;KA;;;BA)(A;CI;KA;;;SY)";
    ProcessResult set = RunProcess({WINSIM_TOOL, "reg", root_, "set-security", "HKLM\\SOFTWARE\\Locked", locked});
    ASSERT_EQ(set.exit_code, 0) << set.err;
    // The tool matches the key path in any case.
    ProcessResult show = RunProcess({WINSIM_TOOL, "reg", root_, "show-security", "hklm\\software\\locked"});
    EXPECT_EQ(show.exit_code, 0) << show.err;
    EXPECT_EQ(show.out, locked + "\n");
    EnableHivePrivileges(false, false);
    HKEY key = nullptr;
    // With both privileges dropped, this process's read open is refused under the new DACL.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Locked", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);

    // Only the parts the SDDL names change.
    ASSERT_EQ(RunProcess({WINSIM_TOOL, "reg", root_, "set-security", "HKLM\\SOFTWARE\\Locked", "O:BA"}).exit_code, 0);
    show = RunProcess({WINSIM_TOOL, "reg", root_, "show-security", "HKLM\\SOFTWARE\\Locked"});
    // Only the owner changed; the group and DACL are as before.
    EXPECT_EQ(show.out, "O:BAG:SYD:P(D;CI;KA;;;BA)(A;CI;KA;;;SY)\n");
    // X is not an ACE type, so the SDDL is refused and the tool exits with 1.
    ProcessResult bad = RunProcess({WINSIM_TOOL, "reg", root_, "set-security", "HKLM\\SOFTWARE\\Locked", "D:(X;;KA;;;BA)"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "winsim reg: not a security descriptor: D:(X;;KA;;;BA): ERROR_INVALID_PARAMETER (87): The "
                       "parameter is incorrect.\n");
    show = RunProcess({WINSIM_TOOL, "reg", root_, "show-security", "HKLM\\SOFTWARE\\Missing"});
    EXPECT_EQ(show.err, "winsim reg: cannot read the security of HKLM\\SOFTWARE\\Missing: ERROR_FILE_NOT_FOUND (2): "
                        "The system cannot find the file specified.\n");
}

}  // namespace
