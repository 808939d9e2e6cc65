// The kernel stand-in itself: device models, pool and mapping records, bug-check order, tracing, failure plans.
#include <gtest/gtest.h>
#include <kmsim/harness.h>

#include <cstring>

namespace {

// A minimal driver whose devices own one common buffer: DMA memory for the model tests.
WDFCOMMONBUFFER g_buffer;

// Add-device callback: it creates a device with no context, a packet DMA enabler with maximum
// length 0x1000, and one 0x1000-byte common buffer. The buffer's handle goes to g_buffer, which
// SetUp reads. A failing step returns its status.
NTSTATUS TestDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init)
{
    WDFDEVICE device;
    WDFDMAENABLER enabler;
    WDF_DMA_ENABLER_CONFIG config;
    NTSTATUS status = WdfDeviceCreate(&init, WDF_NO_OBJECT_ATTRIBUTES, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WDF_DMA_ENABLER_CONFIG_INIT(&config, WdfDmaProfilePacket64, 0x1000);
    status = WdfDmaEnablerCreate(device, &config, WDF_NO_OBJECT_ATTRIBUTES, &enabler);
    return NT_SUCCESS(status) ? WdfCommonBufferCreate(enabler, 0x1000, WDF_NO_OBJECT_ATTRIBUTES, &g_buffer) : status;
}

// Registers TestDeviceAdd as the add-device callback and asks for no driver handle.
NTSTATUS TestDriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath)
{
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, TestDeviceAdd);
    return WdfDriverCreate(driverObject, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, WDF_NO_HANDLE);
}

class KmsimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Resetting first is needed because WdfDriverCreate refuses a second driver object on one
        // machine.
        kmsim::Reset();
        ASSERT_EQ(kmsim::LoadDriver(TestDriverEntry), STATUS_SUCCESS);
        ASSERT_EQ(kmsim::AddDevice(&device), STATUS_SUCCESS);
        // SetUp caches the buffer's virtual and logical addresses for the DMA records built in
        // Transfer.
        va = static_cast<uint8_t *>(WdfCommonBufferGetAlignedVirtualAddress(g_buffer));
        la = uint64_t(WdfCommonBufferGetAlignedLogicalAddress(g_buffer).QuadPart);
    }

    // Runs one DMA transfer described by a record at offset 0 of the buffer; returns the control field after it.
    uint32_t Transfer(uint32_t control, uint32_t length, uint64_t dataOffset)
    {
        // The record holds four big-endian words: the control word, the length, then the data's
        // logical address as high half and low half.
        uint32_t record[4] = {RtlUlongByteSwap(control), RtlUlongByteSwap(length),
                              RtlUlongByteSwap(uint32_t((la + dataOffset) >> 32)),
                              RtlUlongByteSwap(uint32_t(la + dataOffset))};
        std::memcpy(va, record, sizeof(record));
        // The record's own logical address goes to port 0x514 (high half) then port 0x518 (low
        // half). The result is read right after the low half is written, so the transfer has run
        // by then.
        WRITE_PORT_ULONG(reinterpret_cast<PULONG>(0x514), RtlUlongByteSwap(uint32_t(la >> 32)));
        WRITE_PORT_ULONG(reinterpret_cast<PULONG>(0x518), RtlUlongByteSwap(uint32_t(la)));
        uint32_t result;
        std::memcpy(&result, va, 4);
        return RtlUlongByteSwap(result);
    }

    WDFDEVICE device = nullptr;
    uint8_t *va = nullptr;
    uint64_t la = 0;
};

TEST_F(KmsimTest, ConfigDevicePortsGiveSignaturesFeaturesAndTheBigEndianDirectory)
{
    // Writes to port 0x510 choose an item, and each byte read from 0x511 comes from that item.
    auto select = [](USHORT key) { WRITE_PORT_USHORT(reinterpret_cast<PUSHORT>(0x510), key); };
    auto read = [](size_t n) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < n; i++) {
            bytes.push_back(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x511)));
        }
        return bytes;
    };
    select(0x0000);
    EXPECT_EQ(read(5), (std::vector<uint8_t>{'Q', 'E', 'M', 'U', 0}));
    select(0x0001);
    EXPECT_EQ(read(4), (std::vector<uint8_t>{3, 0, 0, 0}));
    EXPECT_EQ(READ_PORT_ULONG(reinterpret_cast<PULONG>(0x514)), 0x554D4551u);
    EXPECT_EQ(READ_PORT_ULONG(reinterpret_cast<PULONG>(0x518)), 0x47464320u);

    select(0x0019);
    // The directory is a 4-byte big-endian count of 5 followed by 64-byte entries, so 4 + 5 * 64 =
    // 324 bytes cover it all.
    std::vector<uint8_t> dir = read(4 + 5 * 64);
    EXPECT_EQ(std::vector<uint8_t>(dir.begin(), dir.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 5}));
    // Entry index 3 starts at 4 + 3 * 64 = 196. Its first 8 bytes hold size 16 big-endian, key
    // 0x0023 and two zero bytes, and its name follows.
    const uint8_t *vmcoreinfo = dir.data() + 4 + 3 * 64;
    EXPECT_EQ(std::vector<uint8_t>(vmcoreinfo, vmcoreinfo + 8), (std::vector<uint8_t>{0, 0, 0, 16, 0, 0x23, 0, 0}));
    EXPECT_STREQ(reinterpret_cast<const char *>(vmcoreinfo + 8), "etc/vmcoreinfo");
    // The device counts the directory bytes read, which is 324 here.
    EXPECT_EQ(kmsim::ConfigDevice().directoryBytesRead, dir.size());

    EXPECT_EQ(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x600)), 0xFF); // nothing decodes this port
}

TEST_F(KmsimTest, ConfigDeviceDmaTransfersSetTheErrorBitWhenTheyCannotComplete)
{
    std::memset(va + 0x100, 0xAB, 32);
    struct Case {
        const char *what;
        uint32_t control;
        uint32_t length;
        uint32_t result;
    };
    // The upper half of a control word is the item key, as the 0x00230000 results below show. A
    // result of 0x01 marks a failed transfer.
    const Case cases[] = {
        {"write into etc/vmcoreinfo", 0x00230018, 16, 0},
        {"write past the item's end", 0x00230018, 17, 0x01},
        {"write into an item without write access", 0x00200018, 4, 0x01},
        {"write to an unknown key", 0x12340018, 4, 0x01},
        {"read of the signature", 0x00000008 | 0x02, 4, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The device is reset on each pass, so only the one write case leaves 0xAB in the 16-byte
        // item.
        kmsim::ConfigDevice().Reset();
        EXPECT_EQ(Transfer(c.control, c.length, 0x100), c.result);
        ASSERT_EQ(kmsim::ConfigDevice().transfers.size(), 1u);
        EXPECT_EQ(kmsim::ConfigDevice().transfers[0].failed, c.result != 0);
        EXPECT_EQ(kmsim::ConfigDevice().Vmcoreinfo(), std::vector<uint8_t>(16, c.what[0] == 'w' && c.result == 0 ? 0xAB : 0));
    }
    // The read case ran last and copied the item's first four bytes over the 0xAB data at offset
    // 0x100.
    EXPECT_EQ(std::memcmp(va + 0x100, "QEMU", 4), 0);

    kmsim::ConfigDevice().successLeavesSelector = true;
    // With successLeavesSelector set, a success keeps the key in the upper half instead of leaving
    // 0.
    EXPECT_EQ(Transfer(0x00230018, 16, 0x100), 0x00230000u);
    kmsim::ConfigDevice().failNextTransfer = true;
    EXPECT_EQ(Transfer(0x00230018, 16, 0x100), 0x01u);
    EXPECT_EQ(Transfer(0x00230018, 16, 0x100), 0x00230000u); // only the next one fails
}

TEST_F(KmsimTest, PanicRegisterThroughThePortAndThroughAMapping)
{
    // The same capability value must come back through the port and through the mapped register.
    kmsim::Panic().capabilities = 2;
    EXPECT_EQ(READ_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x505)), 2);
    WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(0x505), 1);

    PHYSICAL_ADDRESS physical;
    physical.QuadPart = LONGLONG(kmsim::Panic().memoryBase);
    // Maps the register at the device's memoryBase; the machine counts the mapping until it is
    // unmapped.
    auto *reg = static_cast<volatile UCHAR *>(MmMapIoSpaceEx(physical, 2, PAGE_READWRITE | PAGE_NOCACHE));
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(READ_REGISTER_UCHAR(reg), 2);
    EXPECT_EQ(READ_REGISTER_USHORT(reinterpret_cast<volatile USHORT *>(reg)), 2);
    WRITE_REGISTER_UCHAR(reg, 2);
    // events holds writes from both paths, and memoryEvents holds only the write through the
    // mapping.
    EXPECT_EQ(kmsim::Panic().events, (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(kmsim::Panic().memoryEvents, std::vector<uint8_t>{2});
    EXPECT_EQ(kmsim::Mappings(), 1u);
    MmUnmapIoSpace(const_cast<UCHAR *>(reg), 2);
    EXPECT_EQ(kmsim::Mappings(), 0u);
    EXPECT_TRUE(kmsim::KernelErrors().empty());
}

TEST_F(KmsimTest, PoolBlocksAreTrackedByTagAndMisuseIsRecorded)
{
    const uint32_t tag = kmsim::PoolTag("test");
    EXPECT_EQ(tag, 0x74736574u);
    // With this plan the first allocation under the tag succeeds and the second fails; the
    // allocation under "othr" in between is unaffected.
    kmsim::FailNext(kmsim::Fault::PoolAllocation, 1, 0, tag);
    void *first = ExAllocatePoolWithTag(NonPagedPoolNx, 64, tag);
    void *other = ExAllocatePoolWithTag(NonPagedPoolNx, 64, kmsim::PoolTag("othr"));
    void *second = ExAllocatePoolWithTag(NonPagedPoolNx, 64, tag);   // the planned failure
    void *zeroed = ExAllocatePool2(POOL_FLAG_NON_PAGED, 64, tag);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(other, nullptr);
    EXPECT_EQ(second, nullptr);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_EQ(static_cast<uint8_t *>(zeroed)[63], 0);
    // The failed allocation leaves no block. Two live blocks carry the tag: first and zeroed.
    EXPECT_EQ(kmsim::PoolBlocks().size(), 3u);
    EXPECT_EQ(kmsim::PoolAllocations(tag), 2u);

    ExFreePoolWithTag(first, tag);
    // Freeing under the wrong tag records an error but still frees the block, as the empty block
    // list below shows.
    ExFreePoolWithTag(other, tag);
    // The second free of first is the double free, the other of the two errors.
    ExFreePoolWithTag(first, tag);
    ExFreePoolWithTag(zeroed, tag);
    EXPECT_TRUE(kmsim::PoolBlocks().empty());
    EXPECT_EQ(kmsim::KernelErrors().size(), 2u); // the wrong tag and the double free

    // DMA memory that still holds a block's address lets the host read the block after its free.
    void *named = ExAllocatePoolWithTag(NonPagedPoolNx, 64, tag);
    const uint64_t address = reinterpret_cast<uintptr_t>(named);
    std::memcpy(va + 0x48, &address, sizeof(address));
    ExFreePoolWithTag(named, tag);
    // Freeing a block whose address is still in DMA memory records a third error.
    EXPECT_EQ(kmsim::KernelErrors().size(), 3u);
}

std::vector<std::string> g_calls;
KBUGCHECK_CALLBACK_RECORD g_bugCheckRecords[2];
KBUGCHECK_REASON_CALLBACK_RECORD g_reasonRecord;

void BugCheckRoutine(PVOID buffer, ULONG length)
{
    // Each call appends "bugcheck", the context string and the length, such as "bugcheck a 1".
    g_calls.push_back(std::string("bugcheck ") + static_cast<const char *>(buffer) + " " + std::to_string(length));
}

void ReasonRoutine(KBUGCHECK_CALLBACK_REASON reason, PKBUGCHECK_REASON_CALLBACK_RECORD record, PVOID data, ULONG)
{
    auto *io = static_cast<PKBUGCHECK_DUMP_IO>(data);
    // Every dump I/O call is logged by its type. At a body write the callback deregisters itself,
    // so it takes part in no later bug check.
    g_calls.push_back("dumpio " + std::to_string(io->Type));
    if (reason == KbCallbackDumpIo && io->Type == KbDumpIoBody) {
        KeDeregisterBugCheckReasonCallback(record);
    }
}

TEST_F(KmsimTest, BugCheckRunsDumpCallbacksBeforeBugCheckCallbacks)
{
    // The strings are static because the registered records keep pointers to them after
    // registration.
    static char a[] = "a", b[] = "b";
    for (auto &record : g_bugCheckRecords) {
        KeInitializeCallbackRecord(&record);
    }
    KeInitializeCallbackRecord(&g_reasonRecord);
    ASSERT_TRUE(KeRegisterBugCheckCallback(&g_bugCheckRecords[0], BugCheckRoutine, a, 1, nullptr));
    ASSERT_TRUE(KeRegisterBugCheckCallback(&g_bugCheckRecords[1], BugCheckRoutine, b, 2, nullptr));
    ASSERT_TRUE(KeRegisterBugCheckReasonCallback(&g_reasonRecord, ReasonRoutine, KbCallbackDumpIo, nullptr));
    // Registering a record that is already registered fails and records the one kernel error
    // counted at the end.
    EXPECT_FALSE(KeRegisterBugCheckCallback(&g_bugCheckRecords[0], BugCheckRoutine, a, 1, nullptr));

    struct Case {
        bool dump;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {false, {"bugcheck b 2", "bugcheck a 1"}},
        {true, {"dumpio 1", "dumpio 2", "bugcheck b 2", "bugcheck a 1"}}, // the reason callback leaves at a body write
    };
    for (const auto &c : cases) {
        g_calls.clear();
        kmsim::BugCheck(c.dump);
        EXPECT_EQ(g_calls, c.calls);
    }
    EXPECT_TRUE(kmsim::ReasonCallbacks().empty());
    EXPECT_TRUE(KeDeregisterBugCheckCallback(&g_bugCheckRecords[0]));
    // Deregistering a record twice returns FALSE without adding a kernel error.
    EXPECT_FALSE(KeDeregisterBugCheckCallback(&g_bugCheckRecords[0]));
    EXPECT_TRUE(KeDeregisterBugCheckCallback(&g_bugCheckRecords[1]));
    EXPECT_EQ(kmsim::KernelErrors().size(), 1u); // the second registration of one record
}

TEST_F(KmsimTest, CrashDumpHeaderAndPersistentThreadState)
{
    std::vector<uint8_t> header(0x2000);
    ULONG needed = 0;
    // One byte short of 0x2000 fails with STATUS_INVALID_PARAMETER_4 and still reports the 0x2000
    // needed.
    EXPECT_EQ(KeInitializeCrashDumpHeader(DUMP_TYPE_FULL, 0, header.data(), 0x1FFF, &needed),
              STATUS_INVALID_PARAMETER_4);
    EXPECT_EQ(needed, 0x2000u);
    ASSERT_EQ(KeInitializeCrashDumpHeader(DUMP_TYPE_FULL, 0, header.data(), 0x2000, &needed), STATUS_SUCCESS);
    EXPECT_EQ(std::memcmp(header.data(), "PAGEDU64", 8), 0);
    EXPECT_EQ(header[0xF98], DUMP_TYPE_FULL);

    kmsim::SetDebuggerDataLocation(0x3000, 0x40);
    CONTEXT context{};
    auto *small = static_cast<uint8_t *>(ExAllocatePoolWithTag(NonPagedPoolNx, 0x1000, 1));
    // A 0x1000-byte buffer is too small: the capture returns 0 and records a kernel error.
    EXPECT_EQ(KeCapturePersistentThreadState(&context, nullptr, 0, 0, 0, 0, 0, small), 0u);
    EXPECT_EQ(kmsim::KernelErrors().size(), 1u);
    auto *capture = static_cast<uint8_t *>(ExAllocatePoolWithTag(NonPagedPoolNx, 0x40000, 1));
    // A 0x40000-byte buffer is filled whole. The debugger-data location set above appears at
    // offset 0x2070, and the "KDBG" bytes at 0x3010.
    EXPECT_EQ(KeCapturePersistentThreadState(&context, nullptr, 0, 0, 0, 0, 0, capture), 0x40000u);
    uint32_t location[2];
    std::memcpy(location, capture + 0x2070, 8);
    EXPECT_EQ(location[0], 0x3000u);
    EXPECT_EQ(location[1], 0x40u);
    EXPECT_EQ(std::memcmp(capture + 0x3010, "KDBG", 4), 0);
    ExFreePoolWithTag(small, 1);
    ExFreePoolWithTag(capture, 1);
    // These pin the structure sizes the simulated headers depend on.
    static_assert(sizeof(CONTEXT) == 1232);
    static_assert(sizeof(CM_PARTIAL_RESOURCE_DESCRIPTOR) == 20);
}

TEST_F(KmsimTest, TraceControlBlockFollowsStartSessionsAndCleanUp)
{
    const char *guid = "00000000-0000-0000-0000-000000000001";
    KM_WPP_CONTROL_BLOCK control = {{"TestTraceGuid", guid}, 0, 0, nullptr};

    // A session enabled before the start reaches the block at the start, a later one when it is enabled.
    kmsim::EnableTrace(guid, 0x5, TRACE_LEVEL_ERROR);
    // A session enabled before the start does not touch the block until KmWppInitTracing runs.
    EXPECT_EQ(control.Logger, nullptr);
    KmWppInitTracing(&control, nullptr, nullptr);
    EXPECT_EQ(control.Logger, &control.Provider);
    EXPECT_EQ(control.Flags, 0x5u);
    EXPECT_EQ(control.Level, TRACE_LEVEL_ERROR);
    kmsim::EnableTrace(guid, 0x2, TRACE_LEVEL_VERBOSE);
    EXPECT_EQ(control.Flags, 0x2u);
    EXPECT_EQ(control.Level, TRACE_LEVEL_VERBOSE);

    // The sink records what it is given; without a logger nothing.
    KmWppTrace(control.Logger, TRACE_LEVEL_VERBOSE, 1, "Test", "value %d", 7);
    // Events with a null logger are dropped, so only one is recorded.
    KmWppTrace(nullptr, TRACE_LEVEL_VERBOSE, 1, "Test", "lost");
    ASSERT_EQ(kmsim::RecordedEvents().size(), 1u);
    EXPECT_EQ(kmsim::RecordedEvents()[0].guid, guid);
    EXPECT_EQ(kmsim::RecordedEvents()[0].message, "value 7");

    KmWppCleanup(&control, nullptr);
    EXPECT_EQ(control.Logger, nullptr);
    EXPECT_EQ(control.Flags, 0u);
    EXPECT_FALSE(kmsim::TracingStarted(guid));
    // Cleanup of a provider that is not started records a kernel error.
    KmWppCleanup(&control, nullptr);
    EXPECT_EQ(kmsim::KernelErrors().size(), 1u); // stopped but not started

    // A reset machine forgets started providers as a fresh driver image would.
    KmWppInitTracing(&control, nullptr, nullptr);
    // Reset clears Logger and Flags in the test's own block, so the machine keeps a pointer to
    // each started block.
    kmsim::Reset();
    EXPECT_EQ(control.Logger, nullptr);
    EXPECT_EQ(control.Flags, 0u);
    EXPECT_FALSE(kmsim::TracingStarted(guid));
}

} // namespace
