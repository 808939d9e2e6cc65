// crashbell through the harness: capability byte, crashes with and without a dump, device forms, opens.
#include "crashbell_fixture.h"

#include <fstream>
#include <functional>

namespace {

TEST_F(CrashbellTest, DriverEntryClearsTheDriverWideState)
{
    EXPECT_EQ(DeviceAddress, 0u);
    EXPECT_EQ(DeviceMode, 0);
    EXPECT_EQ(DeviceCapabilities, 0);
    EXPECT_FALSE(DeviceAddressMapped);
    EXPECT_EQ(DeviceOwner, nullptr);   // a stale owner would refuse every device
    EXPECT_TRUE(kmsim::TracingStarted(kCrashbellGuid));
}

TEST_F(CrashbellTest, CrashWritesTheEventsTheDeviceSupports)
{
    struct Case {
        uint8_t capabilities;
        bool dump;
        std::vector<uint8_t> events;
    };
    const Case cases[] = {
        {1, false, {1}}, {1, true, {1}},  // panicked only
        {2, false, {}},  {2, true, {2}},  // crash loaded only: nothing without a dump
        {3, false, {1}}, {3, true, {2}},  // 2 once, and then no 1
        {0x83, true, {2}},                // other bits are ignored
    };
    for (bool memory : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(testing::Message() << (memory ? "memory" : "port") << " form, capabilities "
                                            << int(c.capabilities) << (c.dump ? " with" : " without") << " dump");
            kmsim::Reset();
            kmsim::EnableTrace(kCrashbellGuid, 0x4, TRACE_LEVEL_INFORMATION);
            kmsim::Panic().capabilities = c.capabilities;
            ASSERT_EQ(kmsim::LoadDriver(DriverEntry), STATUS_SUCCESS);
            ASSERT_EQ(kmsim::AddDevice(&device), STATUS_SUCCESS);
            ASSERT_EQ(kmsim::StartDevice(device, memory ? MemoryForm() : PortForm()), STATUS_SUCCESS);
            EXPECT_EQ(DeviceCapabilities, c.capabilities);

            // The register's finding, then one finding per event, bit 0 first: "is" or "is not" supported.
            const auto &findings = kmsim::RecordedEvents();
            ASSERT_EQ(findings.size(), 3u);
            EXPECT_NE(findings[1].message.find((c.capabilities & 1) ? "panicked event is supported"
                                                                     : "panicked event is not supported"),
                      std::string::npos)
                << findings[1].message;
            EXPECT_NE(findings[2].message.find((c.capabilities & 2) ? "crash-loaded event is supported"
                                                                     : "crash-loaded event is not supported"),
                      std::string::npos)
                << findings[2].message;

            const char *component = memory ? "Crashbell-PCI" : "Crashbell";
            auto bugChecks = kmsim::BugCheckCallbacks();
            ASSERT_EQ(bugChecks.size(), (c.capabilities & 1) ? 1u : 0u);
            for (const auto &callback : bugChecks) {
                EXPECT_EQ(callback.component, component);
                EXPECT_EQ(callback.length, 8u);
                EXPECT_EQ(uintptr_t(callback.buffer), DeviceAddress);
            }
            auto reasons = kmsim::ReasonCallbacks();
            ASSERT_EQ(reasons.size(), (c.capabilities & 2) ? 1u : 0u);
            for (const auto &callback : reasons) {
                EXPECT_EQ(callback.component, component);
                EXPECT_EQ(callback.reason, KbCallbackDumpIo);
            }

            kmsim::BugCheck(c.dump);
            EXPECT_EQ(Events(), c.events);
            EXPECT_EQ(kmsim::Panic().memoryEvents.size(), memory ? c.events.size() : 0u);
        }
    }
}

TEST_F(CrashbellTest, CrashLoadedIsWrittenOnceAcrossDumpWrites)
{
    ASSERT_EQ(kmsim::StartDevice(device, PortForm()), STATUS_SUCCESS);
    KBUGCHECK_DUMP_IO io{};
    CrashLoadedCallback(KbCallbackSecondaryDumpData, &CrashLoadedRecord, &io, sizeof(io));
    EXPECT_TRUE(Events().empty());
    EXPECT_EQ(kmsim::ReasonCallbacks().size(), 1u);
    CrashLoadedCallback(KbCallbackDumpIo, &CrashLoadedRecord, &io, sizeof(io));
    EXPECT_EQ(Events(), std::vector<uint8_t>{2});
    EXPECT_TRUE(kmsim::ReasonCallbacks().empty()); // removed itself at the call that wrote
    for (int write = 0; write < 2; write++) {
        CrashLoadedCallback(KbCallbackDumpIo, &CrashLoadedRecord, &io, sizeof(io));
    }
    EXPECT_EQ(Events(), std::vector<uint8_t>{2});
    PanicBugCheckCallback(reinterpret_cast<PVOID>(DeviceAddress), 8);
    EXPECT_EQ(Events(), std::vector<uint8_t>{2});
}

TEST_F(CrashbellTest, PanicCallbackWritesOnlyForItsOwnBufferAndLength)
{
    ASSERT_EQ(kmsim::StartDevice(device, PortForm()), STATUS_SUCCESS);
    struct Case {
        const char *what;
        PVOID buffer;
        ULONG length;
        bool writes;
    };
    const Case cases[] = {
        {"registered buffer and length", reinterpret_cast<PVOID>(DeviceAddress), 8, true},
        {"length 4", reinterpret_cast<PVOID>(DeviceAddress), 4, false},
        {"length 16", reinterpret_cast<PVOID>(DeviceAddress), 16, false},
        {"length 0", reinterpret_cast<PVOID>(DeviceAddress), 0, false},
        {"null buffer", nullptr, 8, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Events().clear();
        PanicBugCheckCallback(c.buffer, c.length);
        EXPECT_EQ(Events(), c.writes ? std::vector<uint8_t>{1} : std::vector<uint8_t>{});
    }
}

TEST_F(CrashbellTest, PrepareHardwareClearsCrashLoadedSent)
{
    ASSERT_EQ(kmsim::StartDevice(device, PortForm()), STATUS_SUCCESS);
    kmsim::BugCheck(true);
    EXPECT_TRUE(CrashLoadedSent);

    ASSERT_EQ(kmsim::RestartDevice(device, PortForm()), STATUS_SUCCESS);
    EXPECT_FALSE(CrashLoadedSent);
    kmsim::BugCheck(true);
    EXPECT_EQ(Events(), (std::vector<uint8_t>{2, 2}));
}

TEST_F(CrashbellTest, DeviceOfTheOtherFormIsRefusedUntilTheDriverReloads)
{
    struct Case {
        const char *what;
        std::function<kmsim::ResourceList()> first, second;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"port, then memory", PortForm, MemoryForm, STATUS_DEVICE_CONFIGURATION_ERROR},
        {"memory, then port", MemoryForm, PortForm, STATUS_DEVICE_CONFIGURATION_ERROR},
        {"memory, then a port in memory space",
         MemoryForm,
         [] { return kmsim::ResourceList{kmsim::PortResource(kmsim::Panic().memoryBase, 2, false)}; },
         STATUS_DEVICE_CONFIGURATION_ERROR},
        {"port, then port", PortForm, PortForm, STATUS_SUCCESS},
        {"memory, then memory", MemoryForm, MemoryForm, STATUS_SUCCESS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kmsim::Reset();
        ASSERT_EQ(kmsim::LoadDriver(DriverEntry), STATUS_SUCCESS);
        ASSERT_EQ(kmsim::AddDevice(&device), STATUS_SUCCESS);
        ASSERT_EQ(kmsim::StartDevice(device, c.first()), STATUS_SUCCESS);
        ASSERT_EQ(kmsim::RestartDevice(device, c.first()), STATUS_SUCCESS); // the same device, restarted, passes
        kmsim::RemoveDevice(device);

        WDFDEVICE second = nullptr;
        ASSERT_EQ(kmsim::AddDevice(&second), STATUS_SUCCESS);
        EXPECT_EQ(kmsim::StartDevice(second, c.second()), c.status);
        kmsim::RemoveDevice(second);
        EXPECT_EQ(kmsim::Mappings(), 0u);
        EXPECT_TRUE(kmsim::BugCheckCallbacks().empty());
        EXPECT_TRUE(kmsim::KernelErrors().empty());
    }
}

TEST_F(CrashbellTest, PrepareHardwareNeedsAReadableRegisterWithAKnownEvent)
{
    struct Case {
        const char *what;
        std::function<void()> setup;
        kmsim::ResourceList resources;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"no resources", [] {}, {}, STATUS_INSUFFICIENT_RESOURCES},
        {"interrupt only", [] {}, {kmsim::InterruptResource(5)}, STATUS_INSUFFICIENT_RESOURCES},
        {"memory that cannot be mapped", [] { kmsim::FailNext(kmsim::Fault::MapIoSpace); }, MemoryForm(),
         STATUS_INSUFFICIENT_RESOURCES},
        {"capability byte 0", [] { kmsim::Panic().capabilities = 0; }, PortForm(), STATUS_DEVICE_CONFIGURATION_ERROR},
        {"unknown events only", [] { kmsim::Panic().capabilities = 0xFC; }, MemoryForm(),
         STATUS_DEVICE_CONFIGURATION_ERROR},
        {"port in memory space", [] {}, {kmsim::PortResource(kmsim::Panic().memoryBase, 2, false)}, STATUS_SUCCESS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kmsim::Panic().Reset();
        c.setup();
        EXPECT_EQ(kmsim::StartDevice(device, c.resources), c.status);
        kmsim::StopDevice(device);
        EXPECT_EQ(kmsim::Mappings(), 0u);
    }
}

TEST_F(CrashbellTest, PortInMemorySpaceIsWrittenThroughItsMapping)
{
    ASSERT_EQ(kmsim::StartDevice(device, {kmsim::PortResource(kmsim::Panic().memoryBase, 2, false)}),
              STATUS_SUCCESS);
    EXPECT_TRUE(Context()->PortMapped);
    EXPECT_EQ(kmsim::BugCheckCallbacks().at(0).component, "Crashbell");
    kmsim::BugCheck(true);
    EXPECT_EQ(kmsim::Panic().memoryEvents, std::vector<uint8_t>{2});
}

TEST_F(CrashbellTest, CallbacksWriteTheRegisterWhoseCapabilityByteWasRead)
{
    // A port and a memory range in one list: the port is read, so both events go to the port.
    ASSERT_EQ(kmsim::StartDevice(device, {kmsim::PortResource(kmsim::Panic().port, 1), MemoryForm()[0]}),
              STATUS_SUCCESS);
    EXPECT_EQ(DeviceAddress, Context()->PortAddress);
    kmsim::BugCheck(true);
    kmsim::StopDevice(device);
    ASSERT_EQ(kmsim::StartDevice(device, {kmsim::PortResource(kmsim::Panic().port, 1)}), STATUS_SUCCESS);
    kmsim::BugCheck(false);
    EXPECT_EQ(Events(), (std::vector<uint8_t>{2, 1}));
    EXPECT_TRUE(kmsim::Panic().memoryEvents.empty());
    kmsim::StopDevice(device);

    // Two memory ranges: the second replaces the first, whose mapping is undone.
    kmsim::ResourceList twoRanges = {kmsim::MemoryResource(0xFEB00000, 0x1000), MemoryForm()[0]};
    kmsim::Reset();
    ASSERT_EQ(kmsim::LoadDriver(DriverEntry), STATUS_SUCCESS);
    ASSERT_EQ(kmsim::AddDevice(&device), STATUS_SUCCESS);
    ASSERT_EQ(kmsim::StartDevice(device, twoRanges), STATUS_SUCCESS);
    EXPECT_EQ(kmsim::Mappings(), 1u);
    kmsim::BugCheck(false);
    EXPECT_EQ(kmsim::Panic().memoryEvents, std::vector<uint8_t>{1});
    kmsim::RemoveDevice(device);
    EXPECT_EQ(kmsim::Mappings(), 0u);
    EXPECT_TRUE(kmsim::KernelErrors().empty());
}

TEST_F(CrashbellTest, SecondDeviceIsRefusedWhileTheFirstIsServed)
{
    ASSERT_EQ(kmsim::StartDevice(device, PortForm()), STATUS_SUCCESS);
    WDFDEVICE second = nullptr;
    ASSERT_EQ(kmsim::AddDevice(&second), STATUS_SUCCESS);
    EXPECT_EQ(kmsim::StartDevice(second, PortForm()), STATUS_DEVICE_CONFIGURATION_ERROR);
    EXPECT_EQ(kmsim::BugCheckCallbacks().size(), 1u);
    EXPECT_EQ(kmsim::ReasonCallbacks().size(), 1u);
    kmsim::RemoveDevice(second);

    // The first device still works, and once it is gone another one can be served: one added while the first is
    // still there, so that it cannot have the first one's handle.
    kmsim::BugCheck(false);
    EXPECT_EQ(Events(), std::vector<uint8_t>{1});
    WDFDEVICE next = nullptr;
    ASSERT_EQ(kmsim::AddDevice(&next), STATUS_SUCCESS);
    kmsim::RemoveDevice(device);
    EXPECT_EQ(kmsim::StartDevice(next, PortForm()), STATUS_SUCCESS);
    EXPECT_TRUE(kmsim::KernelErrors().empty());
}

TEST_F(CrashbellTest, ReleaseForgetsTheRegisterWithItsMapping)
{
    struct Case {
        const char *what;
        kmsim::ResourceList resources;
        uint8_t capabilities;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"port", PortForm(), 3, STATUS_SUCCESS},
        {"memory", MemoryForm(), 3, STATUS_SUCCESS},
        {"memory with no known event", MemoryForm(), 0, STATUS_DEVICE_CONFIGURATION_ERROR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kmsim::Reset();
        ASSERT_EQ(kmsim::LoadDriver(DriverEntry), STATUS_SUCCESS);
        ASSERT_EQ(kmsim::AddDevice(&device), STATUS_SUCCESS);
        kmsim::Panic().capabilities = c.capabilities;
        EXPECT_EQ(kmsim::StartDevice(device, c.resources), c.status);
        kmsim::StopDevice(device);
        EXPECT_EQ(DeviceAddress, 0u);
        EXPECT_FALSE(DeviceAddressMapped);
        EXPECT_EQ(kmsim::Mappings(), 0u);
    }

    // A refused second device leaves the served device's register alone.
    kmsim::Panic().capabilities = 3;
    ASSERT_EQ(kmsim::StartDevice(device, MemoryForm()), STATUS_SUCCESS);
    WDFDEVICE second = nullptr;
    ASSERT_EQ(kmsim::AddDevice(&second), STATUS_SUCCESS);
    EXPECT_EQ(kmsim::StartDevice(second, MemoryForm()), STATUS_DEVICE_CONFIGURATION_ERROR);
    kmsim::RemoveDevice(second);
    EXPECT_EQ(DeviceAddress, reinterpret_cast<uintptr_t>(Context()->MemAddress));
    EXPECT_TRUE(DeviceAddressMapped);
}

TEST_F(CrashbellTest, PowerCyclesArmAndDisarm)
{
    ASSERT_EQ(kmsim::StartDevice(device, MemoryForm()), STATUS_SUCCESS);
    for (int cycle = 0; cycle < 2; cycle++) {
        EXPECT_EQ(kmsim::D0Exit(device, WdfPowerDeviceD3), STATUS_SUCCESS);
        EXPECT_TRUE(kmsim::BugCheckCallbacks().empty());
        EXPECT_TRUE(kmsim::ReasonCallbacks().empty());
        EXPECT_EQ(kmsim::D0Entry(device, WdfPowerDeviceD3), STATUS_SUCCESS);
        EXPECT_EQ(kmsim::BugCheckCallbacks().size(), 1u);
        EXPECT_EQ(kmsim::ReasonCallbacks().size(), 1u);
    }
    EXPECT_TRUE(kmsim::KernelErrors().empty());
}

TEST_F(CrashbellTest, FailedRegistrationsAreTracedOnly)
{
    ASSERT_EQ(kmsim::PrepareHardware(device, PortForm()), STATUS_SUCCESS);
    const kmsim::Fault faults[] = {kmsim::Fault::RegisterBugCheckCallback, kmsim::Fault::RegisterReasonCallback,
                                   kmsim::Fault::DeregisterBugCheckCallback, kmsim::Fault::DeregisterReasonCallback};
    for (kmsim::Fault fault : faults) {
        kmsim::FailNext(fault);
    }
    EXPECT_EQ(kmsim::D0Entry(device, WdfPowerDeviceD3Final), STATUS_SUCCESS);
    EXPECT_EQ(ErrorEvents(), 2u);
    EXPECT_TRUE(kmsim::BugCheckCallbacks().empty());
    EXPECT_TRUE(kmsim::ReasonCallbacks().empty());
    EXPECT_EQ(kmsim::D0Exit(device, WdfPowerDeviceD3Final), STATUS_SUCCESS);
    EXPECT_EQ(ErrorEvents(), 4u);
}

TEST_F(CrashbellTest, OpenIsDeniedAndTheFileObjectConfigurationIsTheDefault)
{
    EXPECT_EQ(kmsim::OpenDevice(device), STATUS_ACCESS_DENIED);
    const WDF_FILEOBJECT_CONFIG *file = kmsim::FileObjectConfig(device);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->EvtFileClose, nullptr);
    EXPECT_EQ(file->EvtFileCleanup, nullptr);
    EXPECT_EQ(file->AutoForwardCleanupClose, WdfUseDefault);
    EXPECT_EQ(file->FileObjectClass, WdfFileObjectWdfCannotUseFsContexts);

    const WDF_PNPPOWER_EVENT_CALLBACKS *pnp = kmsim::PnpPowerCallbacks(device);
    WDF_PNPPOWER_EVENT_CALLBACKS others = *pnp;
    others.Size = 0;
    others.EvtDeviceD0Entry = nullptr;
    others.EvtDeviceD0Exit = nullptr;
    others.EvtDevicePrepareHardware = nullptr;
    others.EvtDeviceReleaseHardware = nullptr;
    const WDF_PNPPOWER_EVENT_CALLBACKS none{};
    EXPECT_EQ(std::memcmp(&others, &none, sizeof(none)), 0); // only the four callbacks
    EXPECT_EQ(kmsim::DeviceState(device)->NotDisableable, WdfFalse);
    EXPECT_EQ(kmsim::DeviceState(device)->Failed, WdfUseDefault);
}

TEST_F(CrashbellTest, TraceEventsAreVisibleOnlyAtTheirLevelAndFlagBit)
{
    struct Case {
        uint64_t flags;
        uint8_t level;
        size_t verbose, information, error;
    };
    // Prepare and release hardware of a port device: five verbose and three information events, all of bit 2.
    const Case cases[] = {
        {0x4, TRACE_LEVEL_VERBOSE, 5, 3, 0},
        {0x4, TRACE_LEVEL_INFORMATION, 0, 3, 0},
        {0x4, TRACE_LEVEL_ERROR, 0, 0, 0},
        {0x2, TRACE_LEVEL_VERBOSE, 0, 0, 0},
        {0x3, TRACE_LEVEL_VERBOSE, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " level " << int(c.level));
        kmsim::EnableTrace(kCrashbellGuid, c.flags, c.level);
        kmsim::ClearEvents();
        kmsim::Panic().capabilities = 3;
        ASSERT_EQ(kmsim::PrepareHardware(device, PortForm()), STATUS_SUCCESS);
        kmsim::ReleaseHardware(device);
        size_t counts[6] = {};
        for (const auto &event : kmsim::RecordedEvents()) {
            EXPECT_EQ(event.flagBit, 2u);
            counts[event.level]++;
        }
        EXPECT_EQ(counts[TRACE_LEVEL_VERBOSE], c.verbose);
        EXPECT_EQ(counts[TRACE_LEVEL_INFORMATION], c.information);
        EXPECT_EQ(counts[TRACE_LEVEL_ERROR], c.error);
    }
    // Error events reach a session at error level; the device-add group has bit 1.
    kmsim::EnableTrace(kCrashbellGuid, 0x4, TRACE_LEVEL_ERROR);
    kmsim::ClearEvents();
    kmsim::Panic().capabilities = 0;
    EXPECT_EQ(kmsim::PrepareHardware(device, PortForm()), STATUS_DEVICE_CONFIGURATION_ERROR);
    kmsim::ReleaseHardware(device);
    ASSERT_EQ(kmsim::RecordedEvents().size(), 1u);
    EXPECT_EQ(kmsim::RecordedEvents()[0].level, TRACE_LEVEL_ERROR);

    kmsim::EnableTrace(kCrashbellGuid, 0x2, TRACE_LEVEL_VERBOSE);
    kmsim::ClearEvents();
    WDFDEVICE second = nullptr;
    ASSERT_EQ(kmsim::AddDevice(&second), STATUS_SUCCESS);
    EXPECT_EQ(kmsim::RecordedEvents().size(), 2u);
}

TEST_F(CrashbellTest, RemovalAndUnloadLeaveNothingBehind)
{
    for (void (*remove)(WDFDEVICE) : {kmsim::RemoveDevice, kmsim::SurpriseRemoveDevice}) {
        if (device == nullptr) {
            ASSERT_EQ(kmsim::AddDevice(&device), STATUS_SUCCESS);
        }
        ASSERT_EQ(kmsim::StartDevice(device, MemoryForm()), STATUS_SUCCESS);
        remove(device);
        device = nullptr;
        EXPECT_EQ(kmsim::Mappings(), 0u);
        EXPECT_TRUE(kmsim::PoolBlocks().empty());
        EXPECT_TRUE(kmsim::BugCheckCallbacks().empty());
        EXPECT_TRUE(kmsim::ReasonCallbacks().empty());
    }
    kmsim::UnloadDriver();
    EXPECT_FALSE(kmsim::TracingStarted(kCrashbellGuid));
    EXPECT_TRUE(kmsim::KernelErrors().empty());
}

TEST(CrashbellEntryTest, FailuresOfDriverAndDeviceCreation)
{
    kmsim::Reset();
    kmsim::EnableTrace(kCrashbellGuid, 0x2, TRACE_LEVEL_ERROR);
    kmsim::FailNext(kmsim::Fault::DriverCreate, 0, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(kmsim::LoadDriver(DriverEntry), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(kmsim::TracingStarted(kCrashbellGuid));
    EXPECT_EQ(kmsim::TracingCleanups(kCrashbellGuid), 1);
    EXPECT_EQ(kmsim::RecordedEvents().size(), 1u);

    ASSERT_EQ(kmsim::LoadDriver(DriverEntry), STATUS_SUCCESS);
    kmsim::FailNext(kmsim::Fault::DeviceCreate, 0, STATUS_INSUFFICIENT_RESOURCES);
    WDFDEVICE device = nullptr;
    EXPECT_EQ(kmsim::AddDevice(&device), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(kmsim::Devices(), 0u);
    EXPECT_EQ(kmsim::RecordedEvents().size(), 2u);
}

TEST(CrashbellPackageTest, InfBindsTheDeviceAndMatchesTheVersionResource)
{
    std::ifstream inf(PACKAGE_DIR "/crashbell.inf"), rc(PACKAGE_DIR "/crashbell.rc");
    std::string infText((std::istreambuf_iterator<char>(inf)), {}), rcText((std::istreambuf_iterator<char>(rc)), {});
    EXPECT_NE(infText.find("%Crashbell.DeviceDesc% = Crashbell_Device, ACPI\\QEMU0001\r\n"), std::string::npos);
    EXPECT_NE(infText.find("DriverVer   = 12/01/2026,10.0.7.100\r\n"), std::string::npos);
    EXPECT_NE(infText.find("KmdfLibraryVersion = 1.15\r\n"), std::string::npos);
    // Installed from the driver store, where the package stays isolated.
    EXPECT_NE(infText.find("DefaultDestDir = 13\r\n"), std::string::npos);
    EXPECT_NE(infText.find("ServiceBinary = %13%\\crashbell.sys\r\n"), std::string::npos);
    EXPECT_NE(rcText.find("FILEVERSION    10,0,7,100\n"), std::string::npos);
}

} // namespace
