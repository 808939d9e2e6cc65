// Device notifications of services: the registration's refusals, and `winsim drive insert|eject` and an eject by
// DeviceIoControl delivering media arrival and removal to the services registered for that volume only, each with
// its own handle values, for as long as the registering run lasts.
#include <windows.h>
#include <winsvc.h>

#include <dbt.h>
#include <winioctl.h>

#include "ntdll/drives.h"
#include "services/service_restart.h"
#include "testing/volume_guid_path.h"
#include "machine_fixture.h"
#include "run_process.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Each test adds CD drives D and E, copies the event service under C:\svc, and opens the service
// manager. Teardown restarts the manager through ScmRestart before the machine is torn down.
class DeviceNotifications : public MachineTest {
protected:
    void SetUp() override
    {
        MachineTest::SetUp();
        std::string error;
        // D is the volume the services watch. E gives a registration on another volume that must
        // hear nothing.
        ASSERT_TRUE(winsim::DriveAdd('D', DRIVE_CDROM, "disc", "CDFS", &error)) << error;
        ASSERT_TRUE(winsim::DriveAdd('E', DRIVE_CDROM, "other", "CDFS", &error)) << error;
        fs::create_directories(Drive("svc"));
        // DEVICE_EVENT_SERVICE is the built service program, copied to the path the service
        // command lines name.
        fs::copy_file(DEVICE_EVENT_SERVICE, Drive("svc/devsvc.exe"));
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(manager_, nullptr) << GetLastError();
    }

    void TearDown() override
    {
        std::string error;
        EXPECT_TRUE(winsim::ScmRestart(&error)) << error;
        CloseServiceHandle(manager_);
        MachineTest::TearDown();
    }

    // Creates (once) and starts service `name` with these arguments after its name; waits until it runs.
    void Start(const std::string& name, const std::string& arguments)
    {
        winsim::WideString wide_name = winsim::WideFromUtf8(name);
        SC_HANDLE service = OpenServiceW(manager_, wide_name.c_str(), SERVICE_ALL_ACCESS);
        // The command line is fixed when the service is created. A later Start of the same name
        // runs with those first arguments.
        if (service == nullptr) {
            // The quoted program path comes first, then the name and the arguments, so the service
            // finds its name in argv[1] and the volume in argv[2].
            winsim::WideString path = winsim::WideFromUtf8("\"C:\\svc\\devsvc.exe\" " + name + " " + arguments);
            service = CreateServiceW(manager_, wide_name.c_str(), nullptr, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        ASSERT_NE(service, nullptr) << GetLastError();
        ASSERT_TRUE(StartServiceW(service, 0, nullptr)) << GetLastError();
        // The service reports running only after its register line is written.
        EXPECT_TRUE(WaitFor(service, SERVICE_RUNNING)) << name;
        CloseServiceHandle(service);
    }

    void Stop(const std::string& name)
    {
        winsim::WideString wide_name = winsim::WideFromUtf8(name);
        SC_HANDLE service = OpenServiceW(manager_, wide_name.c_str(), SERVICE_ALL_ACCESS);
        ASSERT_NE(service, nullptr) << GetLastError();
        SERVICE_STATUS status{};
        ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
        EXPECT_TRUE(WaitFor(service, SERVICE_STOPPED)) << name;
        CloseServiceHandle(service);
    }

    // Polls every 5 ms for up to 20 seconds. A timeout returns false, which callers turn into a
    // failure naming the service.
    static bool WaitFor(SC_HANDLE service, DWORD state)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        SERVICE_STATUS status{};
        while (std::chrono::steady_clock::now() < deadline) {
            if (QueryServiceStatus(service, &status) && status.dwCurrentState == state) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // `winsim drive <root> <arguments>`; its exit code.
    int DriveVerb(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> argv = {WINSIM_TOOL, "drive", root_};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ProcessResult result = RunProcess(argv);
        // Any error output fails the test, even when the exit code is 0.
        EXPECT_EQ(result.err, "");
        return result.exit_code;
    }

    // Reads the file the service wrote, through the Linux side of the machine's drive, one entry
    // per line.
    Lines ServiceLines(const std::string& name) const
    {
        Lines lines;
        std::istringstream text(ReadLinuxFile("svc/" + name + ".txt"));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line.substr(0, line.find('\r')));  // written in text mode
        }
        return lines;
    }

    SC_HANDLE manager_ = nullptr;
};

TEST_F(DeviceNotifications, RegistrationRefusals)
{
    DEV_BROADCAST_HANDLE filter = {};
    filter.dbch_size = sizeof filter;
    filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
    filter.dbch_handle = CreateFileW(u"\\\\.\\D:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                     nullptr);
    ASSERT_NE(filter.dbch_handle, INVALID_HANDLE_VALUE) << GetLastError();
    // Outside a service process there is no status handle to deliver to.
    EXPECT_EQ(RegisterDeviceNotificationW(reinterpret_cast<HANDLE>(1), &filter, DEVICE_NOTIFY_SERVICE_HANDLE),
              nullptr);
    // 6 is ERROR_INVALID_HANDLE.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(filter.dbch_handle);

    // The service refuses each bad registration, registers properly, and unregisters when stopped.
    Start("refuser", "\\\\.\\D: refusals");
    Stop("refuser");
    // 87, 13 and 6 are ERROR_INVALID_PARAMETER, ERROR_INVALID_DATA and ERROR_INVALID_HANDLE.
    EXPECT_EQ(ServiceLines("refuser"),
              (Lines{"refuse window-recipient 87", "refuse short-filter 13", "refuse other-recipient 6",
                     "refuse file-handle 6", "refuse closed-handle 6", "refuse unknown-notification 6", "register 0",
                     "unregister 0"}));
}

TEST_F(DeviceNotifications, MediaEventsReachTheRegisteredRunsOnly)
{
    // Two services register for D, one by drive letter and one by volume GUID path. A third
    // registers for E, and the fourth registers for nothing.
    Start("letter", "\\\\.\\D:");
    Start("guid", GuidPathOf(u"D:\\") + " keep");
    Start("other-drive", "\\\\.\\E:");
    Start("unregistered", "none");

    // An insert and then an eject give each registration on D one arrival line and one removal
    // line.
    ASSERT_EQ(DriveVerb({"insert", "D", "--label", "ql-tools-win"}), 0);
    ASSERT_EQ(DriveVerb({"eject", "d"}), 0);
    // A registration ends with its run: the next run of "guid" registers anew and hears each event once.
    Stop("guid");
    Start("guid", GuidPathOf(u"D:\\") + " keep");
    // letter stops before the second insert, so it records only the first pair and its unregister
    // line.
    Stop("letter");
    ASSERT_EQ(DriveVerb({"insert", "D"}), 0);
    // A program's eject is delivered as the tool's is.
    HANDLE volume = CreateFileW(u"\\\\.\\D:", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(volume, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned, nullptr))
        << GetLastError();
    CloseHandle(volume);

    // 8006 is DBT_CUSTOMEVENT in hex and 6 is DBT_DEVTYP_HANDLE. "own" means the record carries
    // the receiving service's own volume handle and registration.
    const std::string arrival = "event 8006 6 arrival handle=own notify=own";
    const std::string removal = "event 8006 6 removal handle=own notify=own";
    EXPECT_EQ(ServiceLines("letter"), (Lines{"register 0", arrival, removal, "unregister 0"}));
    // guid keeps its registration at each stop, so it writes no unregister line. Its second run
    // appends to the same file and adds one register line and one arrival and removal pair, not
    // two.
    EXPECT_EQ(ServiceLines("guid"), (Lines{"register 0", arrival, removal, "register 0", arrival, removal}));
    // Registered for E, so the events on D never reach it.
    EXPECT_EQ(ServiceLines("other-drive"), (Lines{"register 0"}));
    // A service started with "none" writes no line at all.
    EXPECT_EQ(ServiceLines("unregistered"), Lines{});
}

}  // namespace
