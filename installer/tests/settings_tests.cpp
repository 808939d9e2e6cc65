// Machine PATH and OLE default access: the membership test on the stored text, the value written back, the
// broadcast, and the security descriptor byte for byte.
#include "core/failure_injection.h"
#include "install_steps.h"
#include "kitwright_machine.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

const char kLogPath[] = "C:\\Windows\\ql-tools.log";
const char kNotice[] = "Notice: The PATH environment variable already contains our installation path.\r\n";
const char kAdded[] = "Added our installation path to the PATH environment variable.\r\n";
const char kEntry[] = ";c:\\Program Files\\Qemu-ga";
const char kBroadcast[] = "message 0x001A flags 0 timeout 100 text Environment";

struct SettingsFixture : ::testing::Test {
    KitwrightMachine machine;
    void SetUp() override { strcpy(logPath, kLogPath); }
    void TearDown() override { logPath[0] = '\0'; }
};

struct PathCase {
    const char* path;
    bool contained;
};

const PathCase kPathCases[] = {
    {"C:\\PROGRAM FILES\\QEMU-GA;C:\\Windows", true},
    {"C:\\Windows;c:\\Program Files\\Qemu-ga\\;C:\\bin", true},
    {"C:\\Windows;C:\\Program Files\\qemu-ga", true},
    {"C:\\Windows;c:\\program files\\qemu-ga\\", true},
    {"c:\\Program Files\\Qemu-ga", true},
    {"C:\\Windows;c:\\Program Files\\Qemu-ga\\bin", false},
    {"C:\\Windows;d:\\x\\c:\\Program Files\\Qemu-ga", false},
    {"C:\\Windows;c:\\Program Files\\Qemu-ga\\\\", false},
    {"c:\\Program Files\\Qemu-gax;C:\\Windows", false},
    {"%ProgramFiles%\\Qemu-ga;C:\\Windows", false},
    {"d:\\x\\c:\\Program Files\\Qemu-ga;c:\\Program Files\\Qemu-ga", true},
    {"", false},
    // Folders whose letters the machine's ANSI code page (1252) lacks are kept whole.
    {"C:\\Программы\\bin;C:\\日本\\tools", false},
    {"C:\\Программы\\bin;C:\\PROGRAM FILES\\QEMU-GA\\", true},
};

TEST(MachinePath, EntryIsAppendedUnlessAlreadyAWholeEntry)
{
    for (const PathCase& c : kPathCases) {
        SCOPED_TRACE(c.path);
        KitwrightMachine machine;
        strcpy(logPath, kLogPath);
        machine.SetRegistryString(kEnvironmentKey, "PATH", REG_SZ, c.path);

        EXPECT_EQ(AddInstallFolderToPath(), 0);
        logPath[0] = '\0';
        unsigned type = 0;
        std::string path = machine.MachinePath(&type);
        if (c.contained) {
            EXPECT_EQ(machine.Log(), std::string(kStamp) + kNotice);
            EXPECT_EQ(path, c.path);
            EXPECT_EQ(type, static_cast<unsigned>(REG_SZ));
            EXPECT_TRUE(Effects("broadcast").empty());
        } else {
            EXPECT_EQ(machine.Log(), std::string(kStamp) + kAdded);
            EXPECT_EQ(path, std::string(c.path) + kEntry);
            EXPECT_EQ(type, static_cast<unsigned>(REG_EXPAND_SZ));
            EXPECT_EQ(Effects("broadcast"), std::vector<std::string>{kBroadcast});
        }
    }
}

// Raw stored values: no terminator, or no bytes at all. Nothing is read or written past the buffer.
TEST_F(SettingsFixture, UnterminatedAndEmptyValuesGetTheEntry)
{
    const std::pair<std::string, std::string> cases[] = {
        {std::string("C\0:\0\\\0x\0", 8), std::string("C:\\x") + kEntry},
        {std::string(), kEntry},
    };
    for (const auto& c : cases) {
        machine.SetRegistryValue(kEnvironmentKey, "PATH", REG_EXPAND_SZ, c.first);
        EXPECT_EQ(AddInstallFolderToPath(), 0);
        unsigned type = 0;
        std::string bytes;
        ASSERT_TRUE(machine.ReadRegistryValue(kEnvironmentKey, "PATH", &type, &bytes));
        EXPECT_EQ(bytes, WideData(c.second));
    }
}

// A PATH that is not text, or that would pass the documented limit of an environment variable (32767 characters
// with its terminator) with the entry, is left as it is, with a line of the log.
struct UnchangedPathCase {
    const char* name;
    unsigned type;
    std::string bytes;
    const char* line;
};

const char kNotText[] = "The PATH environment registry value is not text (type %u); it is left unchanged.\r\n";
const char kTooLong[] = "The PATH environment variable would pass the limit of 32767 characters (its terminator "
                        "included) with our installation path; it is left unchanged.\r\n";

TEST_F(SettingsFixture, PathThatIsNotTextOrTooLongIsLeftAlone)
{
    const UnchangedPathCase cases[] = {
        {"binary", REG_BINARY, "C:\\Windows", kNotText},
        {"number", REG_DWORD, std::string("\x01\0\0\0", 4), kNotText},
        {"multi-string", REG_MULTI_SZ, WideData("C:\\Windows") + std::string(2, '\0'), kNotText},
        {"one character too long", REG_EXPAND_SZ, WideData(std::string(32767 - 25, 'x')), kTooLong},
    };
    for (const UnchangedPathCase& c : cases) {
        SCOPED_TRACE(c.name);
        KitwrightMachine case_machine;
        case_machine.SetRegistryValue(kEnvironmentKey, "PATH", c.type, c.bytes);

        EXPECT_EQ(AddInstallFolderToPath(), 1);
        char line[256];
        snprintf(line, sizeof line, c.line, c.type);
        EXPECT_EQ(case_machine.Log(), std::string(kStamp) + line);
        unsigned type = 0;
        std::string bytes;
        ASSERT_TRUE(case_machine.ReadRegistryValue(kEnvironmentKey, "PATH", &type, &bytes));
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_TRUE(Effects("broadcast").empty());
    }
    // The longest PATH that takes the entry: 32741 characters, 32766 with it.
    machine.SetRegistryValue(kEnvironmentKey, "PATH", REG_SZ, WideData(std::string(32767 - 26, 'x')));
    EXPECT_EQ(AddInstallFolderToPath(), 0);
    EXPECT_EQ(machine.MachinePath(), std::string(32767 - 26, 'x') + kEntry);
}

TEST_F(SettingsFixture, SecondRunLeavesPathUnchanged)
{
    EXPECT_EQ(AddInstallFolderToPath(), 0);
    EXPECT_EQ(AddInstallFolderToPath(), 0);
    EXPECT_EQ(machine.MachinePath(), std::string(kDefaultPath) + kEntry);
    EXPECT_EQ(machine.Log(), std::string(kStamp) + kAdded + kStamp + kNotice);
    EXPECT_EQ(Effects("broadcast").size(), 1u);
}

struct PathFailure {
    const char* call;
    const char* line;
    int result;
    bool broadcast;
};

const PathFailure kPathFailures[] = {
    {"RegOpenKeyExA", "Failed to open the Environment registry key! Error: 5\r\n", 1, false},
    {"RegQueryValueExW", "Failed to get the PATH environment registry value length! Error: 5\r\n", 1, false},
    {"RegSetValueExW", "Failed to update the PATH environment registry value! Error: 5\r\n", 0, true},
};

TEST_F(SettingsFixture, FailuresAreLoggedWithTheRegistryError)
{
    for (const PathFailure& c : kPathFailures) {
        SCOPED_TRACE(c.call);
        KitwrightMachine case_machine;
        ASSERT_TRUE(winsim::FailureAdd(c.call, ERROR_ACCESS_DENIED, 1, nullptr));
        EXPECT_EQ(AddInstallFolderToPath(), c.result);
        EXPECT_EQ(case_machine.Log(), std::string(kStamp) + c.line);
        EXPECT_EQ(case_machine.MachinePath(), kDefaultPath);
        EXPECT_EQ(Effects("broadcast").size(), c.broadcast ? 1u : 0u);
    }
}

TEST_F(SettingsFixture, MissingPathValueIsNotCreated)
{
    machine.SetRegistryString(kEnvironmentKey, "Other", REG_SZ, "x");
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                            KEY_SET_VALUE, &key),
              ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(key, "PATH"), ERROR_SUCCESS);
    RegCloseKey(key);

    EXPECT_EQ(AddInstallFolderToPath(), 1);
    EXPECT_EQ(machine.Log(),
              std::string(kStamp) + "Failed to get the PATH environment registry value length! Error: 2\r\n");
    unsigned type = 0;
    std::string bytes;
    EXPECT_FALSE(machine.ReadRegistryValue(kEnvironmentKey, "PATH", &type, &bytes));
}

// The descriptor built from its fields: header, DACL header, four access-allowed entries, owner and group.
std::string Sid(std::initializer_list<unsigned> subauthorities)
{
    std::string sid = {1, static_cast<char>(subauthorities.size()), 0, 0, 0, 0, 0, 5};
    for (unsigned value : subauthorities) {
        for (int shift = 0; shift < 32; shift += 8) {
            sid += static_cast<char>((value >> shift) & 0xFF);
        }
    }
    return sid;
}

std::string Le(unsigned value, int bytes)
{
    std::string text;
    for (int i = 0; i < bytes; ++i) {
        text += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return text;
}

std::string Allow(unsigned mask, const std::string& sid)
{
    return Le(0, 1) + Le(0, 1) + Le(static_cast<unsigned>(8 + sid.size()), 2) + Le(mask, 4) + sid;
}

TEST_F(SettingsFixture, OleDefaultAccessIsTheFixedDescriptor)
{
    machine.SetRegistryValue("HKLM\\SOFTWARE\\Microsoft\\Ole", "DefaultAccessPermission", REG_BINARY, "earlier");
    std::string administrators = Sid({32, 544});
    std::string expected = Le(1, 1) + Le(0, 1) + Le(0x8004, 2) + Le(112, 4) + Le(128, 4) + Le(0, 4) + Le(20, 4) +
                           Le(2, 1) + Le(0, 1) + Le(92, 2) + Le(4, 2) + Le(0, 2) + Allow(0x3, Sid({20})) +
                           Allow(0x7, Sid({10})) + Allow(0x3, Sid({18})) + Allow(0x7, administrators) + administrators +
                           administrators;
    ASSERT_EQ(expected.size(), 144u);

    EXPECT_EQ(SetDefaultOleAccess(), 0);
    unsigned type = 0;
    std::string bytes;
    ASSERT_TRUE(machine.ReadRegistryValue("HKLM\\SOFTWARE\\Microsoft\\Ole", "DefaultAccessPermission", &type, &bytes));
    EXPECT_EQ(type, static_cast<unsigned>(REG_BINARY));
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(machine.Log(), std::string(kStamp) + "Default OLE access permissions changed successfully.\r\n");
}

TEST_F(SettingsFixture, OleFailures)
{
    ASSERT_TRUE(winsim::FailureAdd("RegSetValueExA", ERROR_ACCESS_DENIED, 1, "DefaultAccessPermission"));
    EXPECT_EQ(SetDefaultOleAccess(), 0);
    ASSERT_TRUE(winsim::FailureAdd("RegOpenKeyExA", ERROR_ACCESS_DENIED, 1, nullptr));
    EXPECT_EQ(SetDefaultOleAccess(), 1);
    EXPECT_EQ(machine.Log(),
              std::string(kStamp) +
                  "Failed to update the DefaultAccessPermission environment registry value! Error: 5\r\n" + kStamp +
                  "Failed to open the OLE registry key! Error: 5\r\n");
}

}  // namespace
