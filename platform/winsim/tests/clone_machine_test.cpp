// The clone fixture: a machine whose domain SID is an old one stands in the places a SID change must reach.
#include "machine_fixture.h"

#include "core/text_conversion.h"
#include "testing/clone_machine.h"
#include "run_process.h"
#include "security_test_support.h"

#include <sddl.h>

#include <algorithm>
#include <vector>

namespace {

// The domain SID that the clone fixture writes into the machine. IsDomainSidText accepts it, as
// the second test checks.
constexpr const char* kOldDomain = "S-1-5-21-1111-2222-3333";

// Each test gets a fresh cloned machine under root_. TearDown turns off the privileges, clears the
// variables and deletes the machine.
class CloneMachineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MachineSpec spec;
        spec.stand_in_tools = false;
        spec.clone_of_domain = kOldDomain;
        std::string error;
        ASSERT_TRUE(CreateTestMachine(spec, &root_, &error)) << error;
    }

    void TearDown() override
    {
        // Turned off again in case a failed assertion left them enabled.
        SetPrivilege(SE_RESTORE_NAME, false);
        SetPrivilege(SE_BACKUP_NAME, false);
        unsetenv("WINSIM_ROOT");
        unsetenv(kTestOwnerVariable);
        std::filesystem::remove_all(root_);
    }

    // A value's data below HKLM or HKU, or empty with the error in `error`.
    static std::vector<BYTE> Data(HKEY root, const std::string& path, const char16_t* name, LSTATUS* error)
    {
        HKEY key = nullptr;
        // The buffer is a fixed 1024 bytes, so a larger value fails the query and Data returns an
        // empty vector with the error set.
        std::vector<BYTE> data(1024);
        DWORD size = 1024;
        *error = RegOpenKeyExW(root, winsim::WideFromUtf8(path).c_str(), 0, KEY_READ, &key);
        if (*error == ERROR_SUCCESS) {
            *error = RegQueryValueExW(key, name, nullptr, nullptr, data.data(), &size);
            RegCloseKey(key);
        }
        // On success the data is trimmed to the size the query reported; on any failure it is
        // empty, so a comparison with expected bytes fails.
        data.resize(*error == ERROR_SUCCESS ? size : 0);
        return data;
    }

    static std::vector<BYTE> SidBytes(const std::string& text)
    {
        PSID sid = nullptr;
        EXPECT_TRUE(ConvertStringSidToSidA(text.c_str(), &sid));
        // Copies exactly GetLengthSid bytes; LocalFree then releases the buffer that
        // ConvertStringSidToSidA allocated.
        std::vector<BYTE> bytes(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
        LocalFree(sid);
        return bytes;
    }

    std::string root_;
};

TEST_F(CloneMachineTest, OldDomainStandsWhereASidChangeMustReachIt)
{
    std::string d = kOldDomain;
    // The binary form of the old domain SID, to be searched for in the stored records.
    std::vector<BYTE> domain = SidBytes(d);
    LSTATUS error = ERROR_SUCCESS;
    // The SAM's record, also through the link SECURITY\SAM; values that hold the SID or a user's.
    std::vector<BYTE> record = Data(HKEY_LOCAL_MACHINE, "SAM\\SAM\\Domains\\Account", u"V", &error);
    ASSERT_EQ(error, ERROR_SUCCESS);
    // The record must be long enough to hold the SID at offset 112 (48 + 64).
    ASSERT_GE(record.size(), 48u + 64u + domain.size());
    EXPECT_TRUE(std::equal(domain.begin(), domain.end(), record.begin() + 48 + 64));
    // The same bytes must come back through the SECURITY\SAM path.
    EXPECT_EQ(Data(HKEY_LOCAL_MACHINE, "SECURITY\\SAM\\Domains\\Account", u"V", &error), record);
    struct Case {
        std::string key;
        const char16_t* value;
        std::string sid;
    };
    // Each case gives a key, a value name (empty means the default value), and the SID whose
    // binary form that value must hold exactly.
    for (const Case& c : {
             Case{"SECURITY\\Policy\\PolAcDmS", u"", d},
             Case{"SECURITY\\Policy\\Accounts\\" + d + "-1001\\Sid", u"", d + "-1001"},
             Case{"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + d + "-1001", u"Sid", d + "-1001"},
             Case{"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + d + "-500", u"Sid", d + "-500"},
             Case{"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", u"RegisteredOwnerSid", d + "-500"},
             Case{"SYSTEM\\CurrentControlSet\\Services\\" + d + "-1001", u"ObjectSid", d + "-1001"},
         }) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(Data(HKEY_LOCAL_MACHINE, c.key, c.value, &error), SidBytes(c.sid));
    }
    // Only the length of the Guid value is checked, not its content.
    EXPECT_EQ(Data(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\lanmanserver\\Parameters", u"Guid", &error)
                  .size(),
              16u);

    // The logged-on Administrator's hive is loaded under HKU; Carol's file loads with her key in it.
    HKEY key = nullptr;
    // Path below HKU under the Administrator's SID, d-500.
    std::u16string loaded = winsim::WideFromUtf8(d + "-500\\Software\\CloneApp");
    EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, loaded.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // Loading and unloading a hive needs the restore and backup privileges, so they are enabled
    // only around that work.
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, true));
    ASSERT_TRUE(SetPrivilege(SE_BACKUP_NAME, true));
    ASSERT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"User.Carol", u"C:\\Users\\Carol\\NTUSER.DAT"), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"User.Carol\\Software\\CloneApp", 0, KEY_READ, &key), ERROR_SUCCESS);
    std::vector<BYTE> descriptor(512);
    DWORD size = 512;
    EXPECT_EQ(RegGetKeySecurity(key, OWNER_SECURITY_INFORMATION, descriptor.data(), &size), ERROR_SUCCESS);
    // The key in Carol's hive must be owned by the old domain's user 1001.
    EXPECT_EQ(SddlOf(descriptor.data(), OWNER_SECURITY_INFORMATION), "O:" + d + "-1001");
    RegCloseKey(key);
    EXPECT_EQ(RegUnLoadKeyW(HKEY_LOCAL_MACHINE, u"User.Carol"), ERROR_SUCCESS);
    // Loading the Administrator's hive file again is refused, because the file is already loaded
    // under HKU.
    EXPECT_EQ(RegLoadKeyW(HKEY_LOCAL_MACHINE, u"User.Admin", u"C:\\Users\\Administrator\\NTUSER.DAT"),
              ERROR_SHARING_VIOLATION);
    ASSERT_TRUE(SetPrivilege(SE_RESTORE_NAME, false));
    ASSERT_TRUE(SetPrivilege(SE_BACKUP_NAME, false));

    // What denies the Administrator until it takes ownership.
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\CloneApp\\Locked", 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
    EXPECT_EQ(FileSddl("C:\\Data\\private.txt", OWNER_SECURITY_INFORMATION), "[5]");
    EXPECT_EQ(FileSddl("D:\\Projects\\plan.txt", OWNER_SECURITY_INFORMATION), "O:" + d + "-1001");
    EXPECT_EQ(GetDriveTypeW(u"D:"), static_cast<UINT>(DRIVE_FIXED));
    EXPECT_EQ(GetDriveTypeW(u"F:"), static_cast<UINT>(DRIVE_REMOVABLE));
    EXPECT_EQ(GetFileAttributesW(u"\\\\?\\C:\\Users\\Carol\\AppData\\Local\\Application Data"),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    EXPECT_NE(GetFileAttributesW(winsim::WideFromUtf8("C:\\$Recycle.Bin\\" + d + "-1001").c_str()),
              INVALID_FILE_ATTRIBUTES);
}

TEST(CloneMachineTool, RefusesWhatIsNoDomainSid)
{
    // Each string fails: too few sub-authorities, a non-21 authority, too many sub-authorities, a
    // value beyond 32 bits, and no SID at all.
    for (const char* sid : {"S-1-5-21-1-2", "S-1-5-32-544", "S-1-5-21-1-2-3-4", "S-1-5-21-1-2-99999999999", "x"}) {
        SCOPED_TRACE(sid);
        EXPECT_FALSE(winsim::IsDomainSidText(sid));
        // The tool must reject each one with exit code 1 and the "bad domain SID" message.
        ProcessResult result = RunProcess({WINSIM_TOOL, "create", "/tmp/winsim-never-made", "--clone-of-domain", sid});
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_NE(result.err.find("bad domain SID"), std::string::npos) << result.err;
    }
    // None of the refusals may have created the target folder.
    EXPECT_FALSE(std::filesystem::exists("/tmp/winsim-never-made"));
    EXPECT_TRUE(winsim::IsDomainSidText(kOldDomain));
}

}  // namespace
