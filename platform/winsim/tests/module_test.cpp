// Module registration: a restart clears exactly the tables the modules declare, and `winsim dump` shows each
// module's part in the order of the module list.
#include "advapi32/accounts.h"
#include "core/failure_injection.h"
#include "core/machine_module.h"
#include "core/recorded_effects.h"
#include "core/sql_statement.h"
#include "kernel32/virtual_clock.h"
#include "machine/machine_reboot.h"
#include "ntdll/drives.h"
#include "user32/device_notifications.h"
#include "user32/window_records.h"
#include "machine_fixture.h"
#include "run_process.h"

#include <shellapi.h>
#include <winsvc.h>

#include <map>
#include <set>

namespace {

class ModuleTest : public MachineTest {
protected:
    // Rows of every table of the store.
    static std::map<std::string, long long> RowCounts()
    {
        std::map<std::string, long long> counts;
        winsim::StoreTransaction transaction;
        EXPECT_TRUE(transaction.Begin(nullptr, false));
        std::vector<std::string> tables;
        winsim::SqlStatement names(transaction.db, "SELECT name FROM sqlite_master WHERE type = 'table'");
        while (names.Next()) {
            tables.push_back(names.Text(0));
        }
        for (const std::string& table : tables) {
            winsim::SqlStatement count(transaction.db, ("SELECT count(*) FROM \"" + table + "\"").c_str());
            counts[table] = count.Next() ? count.Int(0) : -1;
        }
        return counts;
    }

    // A row or more in the tables of every module.
    void FillEveryModule()
    {
        ASSERT_TRUE(winsim::FailureAdd("NeverCalled", ERROR_ACCESS_DENIED, 0, nullptr));
        std::string error;
        ASSERT_TRUE(winsim::DriveAdd('E', DRIVE_CDROM, "disc", "CDFS", &error)) << error;
        winsim::UserAccount user;
        ASSERT_EQ(winsim::UserAdd("alice", false, &user), static_cast<DWORD>(ERROR_SUCCESS));
        mutex_ = CreateMutexW(nullptr, FALSE, u"Local\\module-test");
        ASSERT_NE(mutex_, nullptr);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Module Test", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, u"Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"shown"), 12), ERROR_SUCCESS);
        RegCloseKey(key);
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = CreateServiceW(manager, u"demo", u"Demo", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, u"C:\\svc.exe", nullptr, nullptr,
                                           nullptr, nullptr, nullptr);
        ASSERT_NE(service, nullptr) << GetLastError();
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        WriteLinuxFile("old.txt", "old");
        ASSERT_TRUE(MoveFileExW(u"C:\\old.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
        winsim::StoreTransaction transaction;
        ASSERT_TRUE(transaction.Begin());
        ASSERT_TRUE(winsim::StoreSetSetting(transaction.db, "virtual_clock", "1"));
        ASSERT_TRUE(winsim::StoreRecordEffect(transaction.db, "test", "shown"));
        long long registration = 0;
        ASSERT_TRUE(winsim::DeviceRegistrationAdd(transaction.db, {"demo", 1, 'E', 4}, &registration));
        ASSERT_TRUE(transaction.Commit());
        long long timer = 0;
        ASSERT_TRUE(winsim::VirtualTimerStart(1000, &timer));
        winsim::WindowRecord window;
        window.class_name = "#32770";
        ASSERT_TRUE(winsim::WindowCreateRecord(&window));
        ASSERT_TRUE(winsim::WindowSetThreadFocus(window.tid, window.hwnd));
        ASSERT_TRUE(winsim::WindowSetForeground(window.session, window.hwnd));
        ASSERT_NE(RegisterWindowMessageW(u"TaskbarCreated"), 0u);
        NOTIFYICONDATAW icon = {};
        icon.cbSize = sizeof icon;
        icon.hWnd = window.hwnd;
        ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &icon));
    }

    void TearDown() override
    {
        if (mutex_ != nullptr) {
            CloseHandle(mutex_);
        }
        MachineTest::TearDown();
    }

    HANDLE mutex_ = nullptr;
};

TEST_F(ModuleTest, RebootClearsExactlyWhatTheModulesDeclare)
{
    FillEveryModule();
    std::map<std::string, long long> before = RowCounts();
    std::vector<std::string> skipped;
    std::string error;
    ASSERT_TRUE(winsim::MachineReboot(&skipped, &error)) << error;
    std::map<std::string, long long> after = RowCounts();
    size_t cleared = 0;
    for (const winsim::MachineModule* module : winsim::MachineModules()) {
        std::set<std::string> clears;
        for (const char* const* table = module->reboot_clears; table != nullptr && *table != nullptr; ++table) {
            clears.insert(*table);
        }
        for (const char* const* table = module->tables; table != nullptr && *table != nullptr; ++table) {
            SCOPED_TRACE(std::string(module->name) + ": " + *table);
            ASSERT_EQ(before.count(*table), 1u);
            if (clears.count(*table) != 0) {
                EXPECT_GT(before[*table], 0);  // the fill reached it, so the clearing shows
                EXPECT_EQ(after[*table], 0);
                ++cleared;
            } else if (module->reboot == nullptr) {
                // The restart itself is recorded; the file its pending delete removed loses its descriptor.
                long long changed = std::string(*table) == "effects" ? 1 : std::string(*table) == "file_security" ? -1 : 0;
                EXPECT_EQ(after[*table], before[*table] + changed);
            }
        }
    }
    // named objects with their holders, the virtual timers, device registrations, windows and notification icons
    EXPECT_EQ(cleared, 9u);
    EXPECT_EQ(after["pending_operations"], 0);
    EXPECT_FALSE(std::filesystem::exists(Drive("old.txt")));
}

TEST_F(ModuleTest, DumpShowsEachModulesPartInListOrder)
{
    FillEveryModule();
    {
        winsim::StoreTransaction transaction;
        ASSERT_TRUE(transaction.Begin());
        ASSERT_TRUE(winsim::StoreExec(transaction.db, "CREATE TABLE undeclared (x TEXT)"));
        ASSERT_TRUE(winsim::StoreExec(transaction.db, "INSERT INTO undeclared VALUES ('kept')"));
        ASSERT_TRUE(transaction.Commit());
    }
    ProcessResult dump = RunProcess({WINSIM_TOOL, "dump", root_});
    ASSERT_EQ(dump.exit_code, 0) << dump.err;
    EXPECT_EQ(dump.err, "");
    size_t previous = 0;
    for (const winsim::MachineModule* module : winsim::MachineModules()) {
        size_t at = dump.out.find(std::string("== ") + module->name + " ==\n");
        EXPECT_NE(at, std::string::npos) << module->name;
        EXPECT_GT(at + 1, previous) << module->name;
        previous = at + 1;
    }
    const char* const parts[] = {
        "name=windows_version value=10.0.19045",
        "rid=1000 name=alice administrator=0",
        "    [HKEY_LOCAL_MACHINE\\SOFTWARE\\Module Test]\n      Name REG_SZ shown\n",
        "demo: STOPPED pid 0, demand start, C:\\svc.exe\n",
        "E: cdrom CDFS label \"disc\"",
        "C:\\old.txt -> (delete)\n",
        "\\BaseNamedObjects\\module-test type=Mutant",
        "call=NeverCalled error=5 remaining=NULL argument=NULL kind=error",
        " test: shown\n",
        "[undeclared]\n  x=kept\n",
    };
    for (const char* part : parts) {
        EXPECT_NE(dump.out.find(part), std::string::npos) << part << "\n" << dump.out;
    }
    size_t others = dump.out.find("== other tables ==\n");
    EXPECT_GT(others + 1, previous);
    EXPECT_LT(others, dump.out.find("[undeclared]"));
}

}  // namespace
