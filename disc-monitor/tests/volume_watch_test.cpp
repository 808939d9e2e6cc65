// The CD-ROM watch: tools discs inserted into drives reached by letter, mounted folder or GUID path alone, and what
// each arrival starts and reports; a volume that cannot be watched stops the service before any prompt; device
// events and arrivals that start nothing.
#include "discwarden_machine.h"

#include "core/failure_injection.h"
#include "testing/volume_guid_path.h"

#include "discwarden.h"
#include "wide_text.h"

#include <dbt.h>
#include <ioevent.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

const char kPromptRuns[] = "C:\\Users\\Public\\prompt-runs.txt";

class VolumeWatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(machine_.RunMonitor("install").exit_code, 0);
        machine_.SetDebugLog(1);
    }

    void TearDown() override
    {
        if (service_ != nullptr) {
            CloseServiceHandle(service_);
        }
        if (manager_ != nullptr) {
            CloseServiceHandle(manager_);
        }
    }

    // Starts the service and waits for `state`.
    void StartMonitor(DWORD state)
    {
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        service_ = OpenServiceW(manager_, u"Discwarden", SERVICE_ALL_ACCESS);
        ASSERT_NE(service_, nullptr);
        ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
        ASSERT_TRUE(WaitForState(service_, state));
    }

    DiscwardenMachine machine_;
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

TEST_F(VolumeWatch, ArrivalsRunTheInstallerFromTheRootTheVolumeIsReachedBy)
{
    // D: by letter and at a folder, E: at a folder only, F: by its GUID path only.
    for (char letter : {'D', 'E', 'F'}) {
        machine_.AddDrive(letter, DRIVE_CDROM, "", "CDFS");
        machine_.EjectMedium(letter);
    }
    machine_.WriteFile("C:\\mnt\\d\\keep", "");
    machine_.WriteFile("C:\\mnt\\e\\keep", "");
    machine_.DriveVerb({"mount", "D", "C:\\mnt\\d"});
    machine_.DriveVerb({"mount", "E", "C:\\mnt\\e"});
    const std::string guidE = GuidPathOf(u"E:\\");
    const std::string guidF = GuidPathOf(u"F:\\");
    machine_.DriveVerb({"remove-letter", "E"});
    machine_.DriveVerb({"remove-letter", "F"});
    StartMonitor(SERVICE_RUNNING);

    struct Case {
        const char* name;
        char drive;
        const char* label;
        const char* openlark;  // exit code of the disc's openlark.exe, or null when it has none
        const char* setup;     // the same for setup.exe
        std::string last;      // the arrival's last debug line
        std::string run;       // the hidden run it started, or ""
    } cases[] = {
        {"letter and folder", 'D', "ql-tools-win", "0", nullptr, "Exit code is 0.", "D:\\openlark.exe"},
        {"label in other case", 'D', "QL-Tools-Win", "0", nullptr, "This is not a Guest Tools disk, exiting.", ""},
        {"folder only", 'E', "ql-tools-win", "0", "1", "Exit code is 0.", guidE + "\\openlark.exe"},
        {"GUID path only", 'F', "ql-tools-win", nullptr, "1", "Exit code is 1.", guidF + "\\setup.exe"},
        {"neither program", 'D', "ql-tools-win", nullptr, nullptr,
         "GuestToolsInstall: Failed to create process D:\\setup.exe (error 2)", ""},
    };
    std::vector<std::string> runs = Effects("hidden-process");  // those before the service ran
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string root = std::string(1, c.drive) + ":\\";
        for (const char* program : {"openlark.exe", "setup.exe"}) {
            std::remove(machine_.HostPath(root + program).c_str());
        }
        if (c.openlark != nullptr) {
            machine_.PlaceInstaller(root + "openlark.exe", atoi(c.openlark));
        }
        if (c.setup != nullptr) {
            machine_.PlaceInstaller(root + "setup.exe", atoi(c.setup));
        }
        size_t before = Count(machine_.Log(), "] " + c.last + "\r\n");
        machine_.DriveVerb({"insert", std::string(1, c.drive), "--label", c.label});
        EXPECT_TRUE(machine_.WaitForLine(c.last, before + 1)) << machine_.Log();
        if (!c.run.empty()) {
            runs.push_back(c.run);
        }
        EXPECT_EQ(Effects("hidden-process"), runs);
    }

    std::string log = machine_.Log();
    for (const char* line : {"Found volume path: D:\\", "This is a drive with assigned letter, using it.",
                             "Found volume path: C:\\mnt\\e\\",
                             "No drive letter was found for the volume. Falling back to using the volume name."}) {
        EXPECT_NE(log.find(std::string("] ") + line + "\r\n"), std::string::npos) << line;
    }
    EXPECT_EQ(Count(log, "Found volume path: C:\\mnt\\d\\"), 0u);  // the letter root comes first
    std::string events = machine_.Events();
    EXPECT_EQ(Count(events, "Info: Guest Tools were updated successfully"), 2u) << events;
    EXPECT_EQ(Count(events, "Error! GuestToolsInstall: The installer exited with non-zero code 1"), 1u) << events;
    EXPECT_EQ(Count(events, "Error! GuestToolsInstall: Failed to create process D:\\setup.exe (error 2)"), 1u);

    // A removal is only logged, with its GUID.
    machine_.DriveVerb({"eject", "D"});  // returns once the handler has answered
    log = machine_.Log();
    EXPECT_NE(log.find("] DEV_BROADCAST_HANDLE, eventguid: d07433c1-a98e-11d2-91-7a-00-a0-c9-06-8f-f3, handle: "),
              std::string::npos)
        << log;
    EXPECT_EQ(Count(log, "Started processing new medium"), 5u);
    EXPECT_EQ(Effects("hidden-process"), runs);
}

TEST_F(VolumeWatch, AVolumeThatCannotBeWatchedStopsTheServiceBeforeAnyPrompt)
{
    machine_.AddDrive('D', DRIVE_CDROM, "ql-tools-win", "CDFS");
    const std::string guid = GuidPathOf(u"D:\\");
    struct Case {
        const char* call;
        std::string event;
    } cases[] = {
        {"CreateFileW", "Error! Init: Failed to open volume " + guid + " (error 5)"},
        {"RegisterDeviceNotificationW",
         "Error! Init: Failed to register for device notifications on volume " + guid + " (error 5)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_TRUE(winsim::FailureAdd(c.call, ERROR_ACCESS_DENIED, 1,
                                       std::string(c.call) == "CreateFileW" ? guid.c_str() : nullptr));
        StartMonitor(SERVICE_STOPPED);
        CloseServiceHandle(service_);
        CloseServiceHandle(manager_);
        service_ = manager_ = nullptr;
        EXPECT_EQ(Count(machine_.Events(), c.event), 1u) << machine_.Events();
        EXPECT_FALSE(machine_.Exists(kPromptRuns));
    }
}

// Device events that start nothing, an arrival for a handle that is not watched, and one after the release, called
// in this process on a machine without CD-ROM drives.
TEST(VolumeWatchEvents, EventsThatStartNothing)
{
    DiscwardenMachine machine;
    WideCopy(exeFolder, DISCWARDEN_PATH_CHARS, u"C:\\Program Files\\Qemu-ga");
    machine.SetDebugLog(1);
    OpenDebugLog();
    ASSERT_EQ(CdRomWatchSetUp(nullptr), static_cast<DWORD>(ERROR_SUCCESS));
    HANDLE watched = reinterpret_cast<HANDLE>(0x40);
    ASSERT_TRUE(CdRomListAdd(u"\\\\?\\Volume{00000000-0000-0000-0000-000000000001}", watched,
                             reinterpret_cast<HDEVNOTIFY>(0x7)));

    DEV_BROADCAST_HANDLE volumeType = {};
    volumeType.dbch_size = sizeof volumeType;
    volumeType.dbch_devicetype = DBT_DEVTYP_VOLUME;
    struct Case {
        DWORD type;
        void* data;
        const char* line;
    } cases[] = {
        {DBT_CUSTOMEVENT, nullptr, "No data, skipping"},
        {DBT_DEVICEARRIVAL, &volumeType, "Unknown event type (00008000), skipping"},
        {DBT_CUSTOMEVENT, &volumeType, "Unknown event data type (00000002), skipping"},
    };
    for (const Case& c : cases) {
        DeviceEvent(c.type, c.data);
    }
    GuestToolsInstall(reinterpret_cast<HANDLE>(0x44));
    CdRomListFree();
    GuestToolsInstall(watched);
    CloseDebugLog();

    std::string log = Narrow(machine.ReadFile(kLog));
    std::vector<std::string> lines;
    for (const Case& c : cases) {
        lines.push_back(c.line);
    }
    lines.push_back("Internal error! Received notification for the handle 0000000000000044 which is not registered.");
    lines.push_back("Deleting CdRom 0 from list (volume: \\\\?\\Volume{00000000-0000-0000-0000-000000000001}, "
                    "handle: 0000000000000040, notify: 0000000000000007)");
    lines.push_back("Failed to unregister from device notification for 0000000000000007 (error 6)");
    lines.push_back("Failed to close CD-ROM handle 0000000000000040 (error 6)");
    lines.push_back("Internal error! Received notification for the handle 0000000000000040 which is not registered.");
    size_t at = 0;
    for (const std::string& line : lines) {
        size_t found = log.find("] " + line + "\r\n", at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << log;
        at = found == std::string::npos ? at : found;
    }
    EXPECT_EQ(Count(log, "Started processing new medium"), 2u);
    EXPECT_EQ(Effects("hidden-process"), std::vector<std::string>{});
}

}  // namespace
