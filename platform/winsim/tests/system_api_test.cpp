// The registry calls, files in use, temporary names, pending operations with the reboot, volume controls,
// broadcasts and the virtual clock.
#include "machine_fixture.h"

#include <winioctl.h>

#include "core/machine_store.h"
#include "kernel32/virtual_clock.h"
#include "machine/machine_reboot.h"
#include "ntdll/drives.h"
#include "testing/machine_effects.h"

#include <sys/wait.h>

#include <atomic>
#include <thread>

namespace {

class SystemApiTest : public MachineTest {};

TEST_F(SystemApiTest, RegistryValuesThroughBothForms)
{
    HKEY key;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    const BYTE binary[] = {1, 0, 2};
    DWORD number = 0x12345678;
    EXPECT_EQ(RegSetValueExA(key, "Text", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>("a%b%"), 5), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, TEXT("Number"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "Bytes", 0, REG_BINARY, binary, sizeof binary), ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, TEXT("software\\TEST\\sub"), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
    // The W form stores and reads UTF-16; the A form converts.
    DWORD type = 0;
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, TEXT("Text"), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(size, 10u);
    char text[8] = {};
    size = 3;
    EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);
    size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(text, size), std::string("a%b%", 5));
    DWORD read_number = 0;
    size = sizeof read_number;
    EXPECT_EQ(RegQueryValueExA(key, "Number", nullptr, &type, reinterpret_cast<LPBYTE>(&read_number), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(read_number, number);
    BYTE read_binary[8];
    size = sizeof read_binary;
    EXPECT_EQ(RegQueryValueExA(key, "Bytes", nullptr, &type, read_binary, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(read_binary), size), std::string("\1\0\2", 3));
    EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A handle opened for querying cannot set or delete.
    EXPECT_EQ(RegSetValueExA(key, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(key, "Text"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Test\\Sub", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "Text"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, "Text"), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

TEST_F(SystemApiTest, SubkeysAreEnumeratedInOrder)
{
    for (const char* name : {"SOFTWARE\\List\\First", "SOFTWARE\\List\\Second-much-longer", "SOFTWARE\\List\\Third"}) {
        HKEY created;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(created);
    }
    HKEY list;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\List", 0, KEY_READ, &list), ERROR_SUCCESS);
    char name[8];
    DWORD length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(list, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::string(name), "First");
    EXPECT_EQ(length, 5u);
    length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(list, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    WCHAR wide[32];
    length = 32;
    EXPECT_EQ(RegEnumKeyExW(list, 2, wide, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(length, 5u);
    length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(list, 3, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(list);
}

TEST_F(SystemApiTest, RunningImageCanBeRenamedButNotDeleted)
{
    std::filesystem::copy_file(WINSIM_TEST_CHILD, Drive("child.exe"));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    WCHAR command[] = TEXT("C:\\child.exe wait");
    ASSERT_TRUE(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                               &process));

    EXPECT_FALSE(DeleteFileA("C:\\child.exe"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    WriteLinuxFile("new.exe", "new");
    EXPECT_FALSE(CopyFileA("C:\\new.exe", "C:\\child.exe", FALSE));
    ASSERT_TRUE(MoveFileExA("C:\\child.exe", "C:\\aside.tmp", MOVEFILE_REPLACE_EXISTING));
    EXPECT_FALSE(DeleteFileA("C:\\aside.tmp"));

    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    EXPECT_TRUE(DeleteFileA("C:\\aside.tmp"));
}

TEST_F(SystemApiTest, TemporaryNamesAreUniqueEmptyFiles)
{
    char first[MAX_PATH];
    char second[MAX_PATH];
    UINT number = GetTempFileNameA("C:\\Windows", "QLGX", 0, first);
    ASSERT_NE(number, 0u);
    ASSERT_NE(GetTempFileNameA("C:\\Windows", "QLGX", 0, second), 0u);
    EXPECT_NE(std::string(first), std::string(second));
    char expected[MAX_PATH];
    snprintf(expected, sizeof expected, "C:\\Windows\\QLG%X.tmp", number);
    EXPECT_EQ(std::string(first), expected);
    EXPECT_EQ(ReadLinuxFile(std::string("Windows/") + (first + 11)), "");
    EXPECT_EQ(GetTempFileNameA("C:\\Windows", "QLG", 0x1234, second), 0x1234u);
    EXPECT_EQ(std::string(second), "C:\\Windows\\QLG1234.tmp");
    EXPECT_EQ(GetFileAttributesA(second), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetTempFileNameA("C:\\Missing", "QLG", 0, second), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
}

TEST_F(SystemApiTest, RebootCarriesOutPendingOperationsInOrder)
{
    WriteLinuxFile("old.txt", "old");
    WriteLinuxFile("new.txt", "new");
    WriteLinuxFile("kept.txt", "kept");
    WriteLinuxFile("other.txt", "other");
    ASSERT_TRUE(MoveFileExA("C:\\old.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExA("C:\\new.txt", "C:\\old.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExA("C:\\other.txt", "C:\\kept.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(ReadLinuxFile("old.txt"), "old");

    std::vector<std::string> skipped;
    std::string error;
    ASSERT_TRUE(winsim::MachineReboot(&skipped, &error)) << error;
    EXPECT_EQ(ReadLinuxFile("old.txt"), "new");
    EXPECT_FALSE(std::filesystem::exists(Drive("new.txt")));
    EXPECT_EQ(ReadLinuxFile("kept.txt"), "kept");
    EXPECT_EQ(skipped, std::vector<std::string>{"C:\\kept.txt: exists"});
    skipped.clear();
    ASSERT_TRUE(winsim::MachineReboot(&skipped, &error));
    EXPECT_TRUE(skipped.empty());
}

TEST_F(SystemApiTest, VolumeControlsEjectARemovableMedium)
{
    std::string error;
    ASSERT_TRUE(winsim::DriveAdd('E', DRIVE_CDROM, "disc", "CDFS", &error)) << error;
    HANDLE volume = CreateFileW(TEXT("\\\\.\\E:"), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    PREVENT_MEDIA_REMOVAL removal = {FALSE};
    EXPECT_TRUE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_FALSE(DeviceIoControl(volume, IOCTL_STORAGE_MEDIA_REMOVAL, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(DeviceIoControl(volume, IOCTL_STORAGE_MEDIA_REMOVAL, &removal, sizeof removal, nullptr, 0, &returned,
                                nullptr));
    EXPECT_TRUE(DeviceIoControl(volume, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_FALSE(DeviceIoControl(volume, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    CloseHandle(volume);
    EXPECT_EQ(Effects("eject"), std::vector<std::string>{"E:"});
    EXPECT_EQ(Effects("media-removal"), std::vector<std::string>{"E: allow"});
    EXPECT_FALSE(GetVolumeInformationA("E:\\", nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));

    HANDLE fixed = CreateFileW(TEXT("\\\\.\\C:"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(fixed, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeviceIoControl(fixed, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    CloseHandle(fixed);
}

TEST_F(SystemApiTest, BroadcastIsRecorded)
{
    DWORD_PTR answer = 7;
    EXPECT_NE(SendMessageTimeoutA(HWND_BROADCAST, WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>("Environment"),
                                  SMTO_ABORTIFHUNG, 5000, &answer),
              0);
    EXPECT_EQ(Effects("broadcast"), std::vector<std::string>{"message 0x001A flags 2 timeout 5000 text Environment"});
}

// Sleep on the virtual clock returns once the timers due by then have been served.
TEST_F(SystemApiTest, VirtualClockSleepWaitsForDueTimers)
{
    {
        winsim::StoreTransaction transaction;
        ASSERT_TRUE(transaction.Begin());
        ASSERT_TRUE(winsim::StoreSetSetting(transaction.db, "virtual_clock", "1"));
        ASSERT_TRUE(transaction.Commit());
    }
    long long timer = 0;
    ASSERT_TRUE(winsim::VirtualTimerStart(2000, &timer));
    std::atomic<bool> acted(false);
    std::thread owner([timer, &acted] {
        winsim::VirtualTimerWait(timer);
        acted = true;
        winsim::VirtualTimerServed(timer);
    });
    Sleep(1000);
    EXPECT_FALSE(acted);
    Sleep(1000);
    EXPECT_TRUE(acted);
    owner.join();
}

// The winsim reg and reboot commands, as people use them to look inside.
TEST_F(SystemApiTest, RegAndRebootCommands)
{
    auto tool = [this](const std::string& arguments, std::string* output) {
        std::string command = std::string(WINSIM_TOOL) + " " + arguments + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[256];
        output->clear();
        while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) {
            *output += buffer;
        }
        return pipe != nullptr ? WEXITSTATUS(pclose(pipe)) : -1;
    };
    std::string out;
    std::string key = "'HKLM\\SOFTWARE\\Tool Test'";
    EXPECT_EQ(tool("reg " + root_ + " set " + key + " Name sz 'two words'", &out), 0) << out;
    EXPECT_EQ(tool("reg " + root_ + " set " + key + " Count dword 0x10", &out), 0) << out;
    EXPECT_EQ(tool("reg " + root_ + " set " + key + " Blob binary '01 ff'", &out), 0) << out;
    EXPECT_EQ(tool("reg " + root_ + " set " + key + " Bad qword 1", &out), 2);
    EXPECT_EQ(tool("reg " + root_ + " set " + key + " Blob binary 0", &out), 2);
    EXPECT_EQ(tool("reg " + root_ + " delete-value " + key + " Missing", &out), 1);
    ASSERT_EQ(tool("reg " + root_ + " dump 'HKLM\\SOFTWARE'", &out), 0) << out;
    EXPECT_NE(out.find("  [HKLM\\SOFTWARE\\Tool Test]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Name REG_SZ two words\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Count REG_DWORD"), std::string::npos) << out;

    WriteLinuxFile("gone.txt", "x");
    ASSERT_TRUE(MoveFileExA("C:\\gone.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(tool("reboot " + root_, &out), 0) << out;
    EXPECT_FALSE(std::filesystem::exists(Drive("gone.txt")));
    EXPECT_EQ(tool("reboot /nonexistent", &out), 1);
}

}  // namespace
