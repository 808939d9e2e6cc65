// `winsim create` makes a machine a person can use at once: the Windows folders, the stand-in Windows tools, the
// machine Environment key, the Run and Ole keys every Windows has, a stored descriptor for every key and every entry
// on its drive, and the Administrator logged on to the console.
#include "advapi32/logon_sessions.h"
#include "core/machine_settings.h"
#include "core/sql_statement.h"
#include "core/text_conversion.h"
#include "machine/machine_setup.h"
#include "run_process.h"
#include "temporary_folder.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

struct CreatedFolder {
    const char* path;  // inside drive C:
    bool amd64;        // there on a 64-bit machine
    bool x86;          // there on a 32-bit machine
};

const CreatedFolder kFolders[] = {
    {"Windows/System32", true, true},    {"Windows/SysWOW64", true, false}, {"Windows/Temp", true, true},
    {"Program Files", true, true},       {"Program Files (x86)", true, false}, {"ProgramData", true, true},
    {"Users/Public", true, true},        {"Users/Default", true, true},     {"Users/Administrator", true, true},
};

struct EnvironmentValue {
    const char16_t* name;
    DWORD type;
    const char16_t* amd64;
    const char16_t* x86;  // null: as on amd64
};

const EnvironmentValue kEnvironment[] = {
    {u"Path", REG_EXPAND_SZ, u"%SystemRoot%\\system32;%SystemRoot%;%SystemRoot%\\System32\\Wbem", nullptr},
    {u"PATHEXT", REG_SZ, u".COM;.EXE;.BAT;.CMD;.VBS;.VBE;.JS;.JSE;.WSF;.WSH;.MSC", nullptr},
    {u"ComSpec", REG_EXPAND_SZ, u"%SystemRoot%\\system32\\cmd.exe", nullptr},
    {u"TEMP", REG_EXPAND_SZ, u"%SystemRoot%\\TEMP", nullptr},
    {u"TMP", REG_EXPAND_SZ, u"%SystemRoot%\\TEMP", nullptr},
    {u"windir", REG_EXPAND_SZ, u"%SystemRoot%", nullptr},
    {u"OS", REG_SZ, u"Windows_NT", nullptr},
    {u"PROCESSOR_ARCHITECTURE", REG_SZ, u"AMD64", u"x86"},
};

class MachineCreateTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        std::string folder = TemporaryPattern("winsim-create-");  // winsim create takes an empty folder as well
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        root_ = folder;
        ProcessResult created = RunProcess({WINSIM_TOOL, "create", root_, "--arch", GetParam()});
        ASSERT_EQ(created.exit_code, 0) << created.err;
        EXPECT_EQ(created.out + created.err, "");
        setenv("WINSIM_ROOT", root_.c_str(), 1);
    }

    void TearDown() override
    {
        unsetenv("WINSIM_ROOT");
        std::filesystem::remove_all(root_);
    }

    bool Amd64() const { return std::string(GetParam()) == "amd64"; }

    std::string root_;
};

TEST_P(MachineCreateTest, FoldersToolsKeysStoredSecurityAndAdministrator)
{
    std::string drive = root_ + "/drives/C/";
    for (const CreatedFolder& folder : kFolders) {
        EXPECT_EQ(std::filesystem::is_directory(drive + folder.path), Amd64() ? folder.amd64 : folder.x86)
            << folder.path;
    }
    for (const char* tool : winsim::kStandInTools) {
        std::string path = drive + "Windows/System32/" + tool;
        EXPECT_EQ(access(path.c_str(), X_OK), 0) << tool;
        EXPECT_EQ(std::filesystem::file_size(path), std::filesystem::file_size(WINSIM_TOOL_STANDIN)) << tool;
    }

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                            KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    std::u16string processors = winsim::WideFromUtf8(std::to_string(sysconf(_SC_NPROCESSORS_ONLN)));
    std::vector<EnvironmentValue> expected(std::begin(kEnvironment), std::end(kEnvironment));
    expected.push_back({u"NUMBER_OF_PROCESSORS", REG_SZ, processors.c_str(), nullptr});
    for (const EnvironmentValue& value : expected) {
        std::u16string data = Amd64() || value.x86 == nullptr ? value.amd64 : value.x86;
        SCOPED_TRACE(winsim::Utf8FromWide(value.name));
        WCHAR stored[256] = {};
        DWORD type = 0;
        DWORD size = sizeof stored;
        ASSERT_EQ(RegQueryValueExW(key, value.name, nullptr, &type, reinterpret_cast<BYTE*>(stored), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, value.type);
        EXPECT_EQ(std::u16string(stored), data);
        EXPECT_EQ(size, (data.size() + 1) * sizeof(WCHAR));
    }
    RegCloseKey(key);
    for (const char16_t* path : {u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", u"SOFTWARE\\Microsoft\\Ole"}) {
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    {
        // Every key and every entry on the drive has its descriptor stored (keyed by its upper-case Windows path).
        winsim::StoreTransaction stored;
        ASSERT_TRUE(stored.Begin(nullptr, false));
        winsim::SqlStatement keys(stored.db, "SELECT count(*) FROM registry_keys WHERE security IS NULL");
        ASSERT_TRUE(keys.Next());
        EXPECT_EQ(keys.Int(0), 0);
        std::vector<std::string> entries = {"C:\\"};
        for (const auto& entry : std::filesystem::recursive_directory_iterator(drive)) {
            std::string path = "C:\\" + std::filesystem::relative(entry.path(), drive).string();
            std::replace(path.begin(), path.end(), '/', '\\');
            std::transform(path.begin(), path.end(), path.begin(), ::toupper);
            entries.push_back(path);
        }
        for (const std::string& path : entries) {
            winsim::SqlStatement row(stored.db, "SELECT count(*) FROM file_security WHERE path = ?1");
            ASSERT_TRUE(row.Bind(path).Next());
            EXPECT_EQ(row.Int(0), 1) << path;
        }
        ASSERT_TRUE(stored.Commit());
    }

    EXPECT_EQ(winsim::MachineSetting("machine_domain_sid", "").rfind("S-1-5-21-", 0), 0u);
    winsim::StoreTransaction transaction;
    ASSERT_TRUE(winsim::AccountsBegin(&transaction, false));
    winsim::LogonSession services;
    winsim::LogonSession console;
    ASSERT_EQ(winsim::SessionFind(transaction.db, 0, &services), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(winsim::SessionFind(transaction.db, 1, &console), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_FALSE(services.has_user);
    EXPECT_TRUE(console.has_user);
    EXPECT_EQ(console.user.name, "Administrator");
    EXPECT_EQ(console.user.rid, winsim::kAdministratorRid);
    EXPECT_TRUE(console.user.administrator);
    EXPECT_FALSE(console.disconnected);
}

INSTANTIATE_TEST_SUITE_P(Architectures, MachineCreateTest, ::testing::Values("amd64", "x86"));

}  // namespace
