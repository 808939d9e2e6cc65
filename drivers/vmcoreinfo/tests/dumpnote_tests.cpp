// dumpnote through the harness: device add, hardware preparation, note publication, power cycles, release.
#include "dumpnote_fixture.h"

#include <fstream>
#include <functional>

namespace {

constexpr uint32_t kCaptureSize = 0x40000;

TEST_F(DumpnoteTest, StartPublishesTheNoteWithTheCrashDumpHeaderAndTheDebuggerData)
{
    ASSERT_EQ(kmsim::StartDevice(device, kConfigDevicePorts), STATUS_SUCCESS);

    PDEVICE_CONTEXT context = Context();
    EXPECT_EQ(context->IoBase, 0x510u);
    EXPECT_EQ(context->VmcoreinfoSelector, 0x23);
    ASSERT_EQ(Transfers(), 1u);
    VmcoreinfoEntry entry = ParseEntry(kmsim::ConfigDevice().Vmcoreinfo());
    EXPECT_EQ(entry.hostFormat, 0);
    EXPECT_EQ(entry.guestFormat, 1);
    EXPECT_EQ(entry.size, 0x2018u);
    EXPECT_EQ(entry.address, context->NoteLa);

    // The note as the host reads it from guest memory.
    auto *note = static_cast<const uint8_t *>(kmsim::BusMemory(entry.address, entry.size));
    ASSERT_NE(note, nullptr);
    uint32_t header[3];
    std::memcpy(header, note, sizeof(header));
    EXPECT_EQ(header[0], 11u);
    EXPECT_EQ(header[1], 0x2000u);
    EXPECT_EQ(header[2], 0u);
    EXPECT_EQ(std::memcmp(note + 12, "VMCOREINFO", 11), 0);
    EXPECT_EQ(std::memcmp(note + 0x18, "PAGEDU64", 8), 0);
    EXPECT_EQ(Read64(note, 0x18 + 0xF98) & 0xFFFFFFFF, 1u); // full dump

    // Header offset 0x40 names the copy of the debugger data: a "kdbg" block of the captured size and content.
    uint64_t copy = Read64(note, 0x58);
    EXPECT_EQ(copy, uint64_t(uintptr_t(context->DebuggerData)));
    auto blocks = kmsim::PoolBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].address, context->DebuggerData);
    EXPECT_EQ(blocks[0].tag, kmsim::PoolTag("kdbg"));
    EXPECT_EQ(blocks[0].size, 0x368u);
    EXPECT_EQ(blocks[0].poolType, NonPagedPoolNx);
    EXPECT_EQ(std::memcmp(static_cast<uint8_t *>(context->DebuggerData) + 0x10, "KDBG", 4), 0);
    // The capture buffer existed only during the capture.
    EXPECT_EQ(kmsim::PoolAllocations(kmsim::PoolTag("mdmp")), 1u);
    EXPECT_TRUE(kmsim::KernelErrors().empty());
}

TEST_F(DumpnoteTest, PrepareHardwareTakesTheLastIoSpacePortRange)
{
    struct Case {
        const char *what;
        kmsim::ResourceList resources;
        NTSTATUS status;
        ULONG64 ioBase;
        bool published;
    };
    const Case cases[] = {
        {"no resources", {}, STATUS_RESOURCE_IN_USE, 0, false},
        {"only a memory-space port", {kmsim::PortResource(0x510, 12, false)}, STATUS_RESOURCE_IN_USE, 0, false},
        {"memory and interrupt", {kmsim::MemoryResource(0xFE000000, 0x1000), kmsim::InterruptResource(9)},
         STATUS_RESOURCE_IN_USE, 0, false},
        {"the second I/O port wins", {kmsim::PortResource(0x600, 12), kmsim::PortResource(0x510, 12)},
         STATUS_SUCCESS, 0x510, true},
        {"a later port without the device", {kmsim::PortResource(0x510, 12), kmsim::PortResource(0x600, 12)},
         STATUS_SUCCESS, 0x600, false},
        {"memory-space port after the I/O port", {kmsim::PortResource(0x510, 12), kmsim::PortResource(0xFE00, 12, false)},
         STATUS_SUCCESS, 0x510, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kmsim::ConfigDevice().transfers.clear();
        EXPECT_EQ(kmsim::StartDevice(device, c.resources), c.status);
        EXPECT_EQ(Context()->IoBase, c.ioBase);
        EXPECT_EQ(Transfers(), c.published ? 1u : 0u);
        kmsim::StopDevice(device);
        Context()->IoBase = 0;
    }
    EXPECT_TRUE(kmsim::PoolBlocks().empty());
}

TEST_F(DumpnoteTest, DeviceThatCannotTakeTheNoteStartsAndSendsNothing)
{
    struct Case {
        const char *what;
        std::function<void()> setup;
        NTSTATUS traced; // status of the failed initialisation in the error event
    };
    const Case cases[] = {
        {"no DMA", [] { kmsim::ConfigDevice().features = 1; }, STATUS_UNSUCCESSFUL},
        {"not the device", [] { kmsim::ConfigDevice().signature = {0, 0, 0, 0}; }, STATUS_UNSUCCESSFUL},
        {"no etc/vmcoreinfo", [] { kmsim::ConfigDevice().files.resize(3); }, STATUS_BAD_DATA},
        {"empty directory", [] { kmsim::ConfigDevice().directoryCount = 0; }, STATUS_BAD_DATA},
        {"no capture buffer", [] { kmsim::FailNext(kmsim::Fault::PoolAllocation, 0, 0, kmsim::PoolTag("mdmp")); },
         STATUS_MEMORY_NOT_ALLOCATED},
        {"no copy", [] { kmsim::FailNext(kmsim::Fault::PoolAllocation, 0, 0, kmsim::PoolTag("kdbg")); },
         STATUS_MEMORY_NOT_ALLOCATED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kmsim::ConfigDevice().Reset();
        kmsim::ClearEvents();
        c.setup();
        EXPECT_EQ(kmsim::StartDevice(device, kConfigDevicePorts), STATUS_SUCCESS);
        EXPECT_EQ(Context()->DebuggerData, nullptr);
        EXPECT_EQ(Transfers(), 0u);
        EXPECT_TRUE(kmsim::PoolBlocks().empty());
        char status[16];
        std::snprintf(status, sizeof(status), "%#x", unsigned(c.traced));
        EXPECT_TRUE(Traced(TRACE_LEVEL_ERROR, status)) << status;
        kmsim::StopDevice(device);
        EXPECT_EQ(Transfers(), 0u);
    }
}

TEST_F(DumpnoteTest, CaptureAcceptsDebuggerDataUpToTheBufferEnd)
{
    struct Case {
        uint32_t offset, size;
        bool accepted;
    };
    const Case cases[] = {
        {kCaptureSize - 0x368, 0x368, true},
        {kCaptureSize - 0x368 + 1, 0x368, false},
        {0x2400, 0, false},
        {0xFFFFFFF0, 0x20, false},   // the sum must not wrap around
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset << "+" << c.size);
        kmsim::SetDebuggerDataLocation(c.offset, c.size);
        EXPECT_EQ(CaptureDebuggerData(Context()), c.accepted ? STATUS_SUCCESS : STATUS_INVALID_BUFFER_SIZE);
        EXPECT_EQ(Context()->DebuggerData != nullptr, c.accepted);
        EXPECT_EQ(Blocks("mdmp"), 0u);
        EXPECT_EQ(Blocks("kdbg"), c.accepted ? 1u : 0u);
        if (c.accepted) {
            EXPECT_EQ(kmsim::PoolBlocks()[0].size, c.size);
            ReleaseDebuggerData(Context());
        }
    }
    EXPECT_TRUE(kmsim::KernelErrors().empty());
}

TEST_F(DumpnoteTest, EachD0EntryAfterD0ExitRebuildsAndSendsOnce)
{
    ASSERT_EQ(kmsim::StartDevice(device, kConfigDevicePorts), STATUS_SUCCESS);
    PDEVICE_CONTEXT context = Context();
    for (int cycle = 1; cycle <= 3; cycle++) {
        EXPECT_EQ(kmsim::D0Exit(device, WdfPowerDeviceD3), STATUS_SUCCESS);
        EXPECT_EQ(Transfers(), size_t(cycle));
        // What the sleep may have touched is written again.
        std::memset(context->NoteVa, 0, 0x60);
        std::memset(context->EntryVa, 0, 16);
        EXPECT_EQ(kmsim::D0Entry(device, WdfPowerDeviceD3), STATUS_SUCCESS);
        EXPECT_EQ(Transfers(), size_t(cycle + 1));
        EXPECT_EQ(kmsim::CrashDumpHeaderCalls(), cycle + 1);
        EXPECT_EQ(std::memcmp(static_cast<uint8_t *>(context->NoteVa) + 12, "VMCOREINFO", 11), 0);
        EXPECT_EQ(Read64(context->NoteVa, 0x58), uint64_t(uintptr_t(context->DebuggerData)));
        EXPECT_EQ(kmsim::ConfigDevice().transfers.back().written, kmsim::ConfigDevice().transfers.front().written);
    }
}

TEST_F(DumpnoteTest, D0EntryFailsWhenTheHeaderOrTheTransferFails)
{
    struct Case {
        const char *what;
        std::function<void()> setup;
        NTSTATUS status;
        size_t transfers;
    };
    const Case cases[] = {
        {"flagged transfer", [] { kmsim::ConfigDevice().failNextTransfer = true; }, STATUS_IO_DEVICE_ERROR, 1},
        {"no crash-dump header", [] { kmsim::FailNext(kmsim::Fault::CrashDumpHeader, 0, STATUS_NOT_SUPPORTED); },
         STATUS_NOT_SUPPORTED, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kmsim::ConfigDevice().Reset();
        ASSERT_EQ(kmsim::PrepareHardware(device, kConfigDevicePorts), STATUS_SUCCESS);
        c.setup();
        EXPECT_EQ(kmsim::D0Entry(device, WdfPowerDeviceD3Final), c.status);
        EXPECT_EQ(Transfers(), c.transfers);
        kmsim::ReleaseHardware(device);
        EXPECT_TRUE(kmsim::PoolBlocks().empty());
    }
}

TEST_F(DumpnoteTest, ReleaseWithACopyClearsTheHeaderFieldSendsTheEntryAndWithdrawsIt)
{
    ASSERT_EQ(kmsim::StartDevice(device, kConfigDevicePorts), STATUS_SUCCESS);
    PDEVICE_CONTEXT context = Context();
    const std::vector<uint8_t> published = kmsim::ConfigDevice().Vmcoreinfo();

    EXPECT_EQ(kmsim::D0Exit(device, WdfPowerDeviceD3Final), STATUS_SUCCESS);
    EXPECT_EQ(kmsim::ReleaseHardware(device), STATUS_SUCCESS);
    EXPECT_EQ(context->DebuggerData, nullptr);
    EXPECT_EQ(Read64(context->NoteVa, 0x58), 0u);
    EXPECT_TRUE(kmsim::PoolBlocks().empty());
    // The host may read the note at any moment: the copy was freed only once the note no longer named it.
    EXPECT_TRUE(kmsim::KernelErrors().empty()) << kmsim::KernelErrors().front();
    const auto &transfers = kmsim::ConfigDevice().transfers;
    ASSERT_EQ(transfers.size(), 3u);
    EXPECT_EQ(transfers[1].written, published);          // the unchanged entry, once
    VmcoreinfoEntry withdrawn = ParseEntry(transfers[2].written);
    EXPECT_EQ(withdrawn.guestFormat, 0);
    EXPECT_EQ(withdrawn.address, 0u);

    // Without a copy, release sends nothing.
    EXPECT_EQ(kmsim::ReleaseHardware(device), STATUS_SUCCESS);
    EXPECT_EQ(transfers.size(), 3u);

    // A restart captures a new copy and publishes again.
    ASSERT_EQ(kmsim::RestartDevice(device, kConfigDevicePorts), STATUS_SUCCESS);
    EXPECT_EQ(ParseEntry(kmsim::ConfigDevice().Vmcoreinfo()).guestFormat, 1);
    EXPECT_EQ(kmsim::PoolAllocations(kmsim::PoolTag("kdbg")), 2u);
}

TEST_F(DumpnoteTest, ReleaseIgnoresAFailedTransfer)
{
    ASSERT_EQ(kmsim::StartDevice(device, kConfigDevicePorts), STATUS_SUCCESS);
    kmsim::ConfigDevice().failNextTransfer = true;
    EXPECT_EQ(kmsim::D0Exit(device, WdfPowerDeviceD3Final), STATUS_SUCCESS);
    EXPECT_EQ(kmsim::ReleaseHardware(device), STATUS_SUCCESS);
    EXPECT_EQ(Context()->DebuggerData, nullptr);
}

TEST_F(DumpnoteTest, RemovalLeavesNoPoolBlock)
{
    struct Case {
        const char *what;
        void (*remove)(WDFDEVICE);
        uint16_t guestFormatLeft;   // a surprise-removed device can no longer be told
    };
    const Case cases[] = {
        {"removal", kmsim::RemoveDevice, 0},
        {"surprise removal", kmsim::SurpriseRemoveDevice, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kmsim::ConfigDevice().Reset();
        if (device == nullptr) {
            ASSERT_EQ(kmsim::AddDevice(&device), STATUS_SUCCESS);
        }
        ASSERT_EQ(kmsim::StartDevice(device, kConfigDevicePorts), STATUS_SUCCESS);
        kmsim::D0Exit(device, WdfPowerDeviceD3);
        kmsim::D0Entry(device, WdfPowerDeviceD3);
        c.remove(device);
        device = nullptr;
        EXPECT_EQ(kmsim::Devices(), 0u);
        EXPECT_TRUE(kmsim::PoolBlocks().empty());
        EXPECT_EQ(ParseEntry(kmsim::ConfigDevice().Vmcoreinfo()).guestFormat, c.guestFormatLeft);
    }

    kmsim::UnloadDriver();
    EXPECT_FALSE(kmsim::TracingStarted(kDumpnoteGuid));
    EXPECT_EQ(kmsim::TracingCleanups(kDumpnoteGuid), 1);
    EXPECT_TRUE(kmsim::KernelErrors().empty());
}

TEST_F(DumpnoteTest, DeviceAddSetsUpDmaAndTheDeviceState)
{
    const WDF_DMA_ENABLER_CONFIG *dma = kmsim::DmaEnablerConfig(device);
    ASSERT_NE(dma, nullptr);
    EXPECT_EQ(dma->Profile, WdfDmaProfilePacket64);
    EXPECT_EQ(dma->MaximumLength, 0x2038u);
    PDEVICE_CONTEXT context = Context();
    EXPECT_EQ(context->EntryLa, context->NoteLa + 0x2018);
    EXPECT_EQ(context->DmaAccessLa, context->NoteLa + 0x2028);
    EXPECT_EQ(static_cast<uint8_t *>(context->DmaAccessVa) - static_cast<uint8_t *>(context->NoteVa), 0x2028);
    EXPECT_EQ(context->DebuggerData, nullptr);
    const WDF_DEVICE_STATE *state = kmsim::DeviceState(device);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->NotDisableable, WdfFalse);
    EXPECT_EQ(state->Disabled, WdfUseDefault);
    EXPECT_EQ(kmsim::FileObjectConfig(device), nullptr);

    struct Case {
        kmsim::Fault fault;
        NTSTATUS status;
    };
    for (const Case &c : {Case{kmsim::Fault::DeviceCreate, STATUS_INSUFFICIENT_RESOURCES},
                          Case{kmsim::Fault::DmaEnablerCreate, STATUS_NO_MEMORY},
                          Case{kmsim::Fault::CommonBufferCreate, STATUS_INSUFFICIENT_RESOURCES}}) {
        kmsim::FailNext(c.fault, 0, c.status);
        WDFDEVICE failed = nullptr;
        EXPECT_EQ(kmsim::AddDevice(&failed), c.status);
        EXPECT_EQ(failed, nullptr);
        EXPECT_EQ(kmsim::Devices(), 1u);
    }
}

TEST_F(DumpnoteTest, TraceEventsAreVisibleOnlyAtTheirLevelAndFlagBit)
{
    // A device without DMA: register events (bit 0) and preparation events (bit 2), verbose and error.
    struct Case {
        uint64_t flags;
        uint8_t level;
        size_t verbose0, error0, verbose2, error2;
    };
    const Case cases[] = {
        {0x7, TRACE_LEVEL_VERBOSE, 2, 1, 1, 2},
        {0x7, TRACE_LEVEL_ERROR, 0, 1, 0, 2},
        {0x6, TRACE_LEVEL_VERBOSE, 0, 0, 1, 2},
        {0x1, TRACE_LEVEL_ERROR, 0, 1, 0, 0},
        {0x0, TRACE_LEVEL_VERBOSE, 0, 0, 0, 0},
    };
    kmsim::ConfigDevice().features = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " level " << int(c.level));
        kmsim::EnableTrace(kDumpnoteGuid, c.flags, c.level);
        kmsim::ClearEvents();
        ASSERT_EQ(kmsim::PrepareHardware(device, kConfigDevicePorts), STATUS_SUCCESS);
        size_t counts[3][6] = {};
        for (const auto &event : kmsim::RecordedEvents()) {
            ASSERT_LT(event.flagBit, 3u);
            counts[event.flagBit][event.level]++;
        }
        EXPECT_EQ(counts[0][TRACE_LEVEL_VERBOSE], c.verbose0);
        EXPECT_EQ(counts[0][TRACE_LEVEL_ERROR], c.error0);
        EXPECT_EQ(counts[2][TRACE_LEVEL_VERBOSE], c.verbose2);
        EXPECT_EQ(counts[2][TRACE_LEVEL_ERROR], c.error2);
        EXPECT_EQ(kmsim::RecordedEvents().size(), c.verbose0 + c.error0 + c.verbose2 + c.error2);
    }
}

TEST(DumpnoteEntryTest, FailedDriverCreateStopsTracing)
{
    kmsim::Reset();
    kmsim::EnableTrace(kDumpnoteGuid, 0x7, TRACE_LEVEL_ERROR);
    kmsim::FailNext(kmsim::Fault::DriverCreate, 0, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(kmsim::LoadDriver(DriverEntry), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(kmsim::DriverLoaded());
    EXPECT_FALSE(kmsim::TracingStarted(kDumpnoteGuid));
    ASSERT_EQ(kmsim::RecordedEvents().size(), 1u);
    EXPECT_EQ(kmsim::RecordedEvents()[0].flagBit, 1u);
}

TEST(DumpnotePackageTest, InfBindsTheDeviceAndMatchesTheVersionResource)
{
    std::ifstream inf(PACKAGE_DIR "/dumpnote.inf"), rc(PACKAGE_DIR "/dumpnote.rc");
    std::string infText((std::istreambuf_iterator<char>(inf)), {}), rcText((std::istreambuf_iterator<char>(rc)), {});
    EXPECT_NE(infText.find("%Dumpnote.DeviceDesc% = Dumpnote_Device, ACPI\\QEMU0002\r\n"), std::string::npos);
    EXPECT_NE(infText.find("DriverVer   = 12/01/2026,9.6.0.100\r\n"), std::string::npos);
    EXPECT_NE(infText.find("KmdfLibraryVersion = 1.15\r\n"), std::string::npos);
    // Installed from the driver store, where the package stays isolated.
    EXPECT_NE(infText.find("DefaultDestDir = 13\r\n"), std::string::npos);
    EXPECT_NE(infText.find("ServiceBinary = %13%\\dumpnote.sys\r\n"), std::string::npos);
    EXPECT_NE(rcText.find("FILEVERSION    9,6,0,100\n"), std::string::npos);
}

} // namespace
