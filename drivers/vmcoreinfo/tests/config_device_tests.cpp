// Register-level access to the firmware configuration device, against the device model.
#include "dumpnote_fixture.h"

#include <functional>

namespace {

using ConfigDeviceAccessTest = DumpnoteTest;

constexpr ULONG64 kIoBase = 0x510;

TEST_F(ConfigDeviceAccessTest, PresenceChecksFollowSignatureFeaturesAndDmaSignature)
{
    struct Case {
        const char *what;
        std::function<void(kmsim::ConfigDeviceModel &)> setup;
        NTSTATUS signature, features, dmaSignature;
    };
    const Case cases[] = {
        {"QEMU's device", [](kmsim::ConfigDeviceModel &) {}, STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS},
        {"traditional interface only", [](kmsim::ConfigDeviceModel &m) { m.features = 1; }, STATUS_SUCCESS, STATUS_BAD_DATA,
         STATUS_SUCCESS},
        {"DMA only", [](kmsim::ConfigDeviceModel &m) { m.features = 2; }, STATUS_SUCCESS, STATUS_SUCCESS, STATUS_SUCCESS},
        {"no features", [](kmsim::ConfigDeviceModel &m) { m.features = 0; }, STATUS_SUCCESS, STATUS_BAD_DATA, STATUS_SUCCESS},
        {"wrong signature", [](kmsim::ConfigDeviceModel &m) { m.signature = {'Q', 'E', 'M', 'V'}; }, STATUS_BAD_DATA,
         STATUS_SUCCESS, STATUS_SUCCESS},
        {"wrong DMA signature", [](kmsim::ConfigDeviceModel &m) { m.dmaSignature[7] = 'X'; }, STATUS_SUCCESS,
         STATUS_SUCCESS, STATUS_BAD_DATA},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kmsim::ConfigDevice().Reset();
        c.setup(kmsim::ConfigDevice());
        EXPECT_EQ(CfgReadSignature(kIoBase), c.signature);
        EXPECT_EQ(CfgCheckFeatures(kIoBase, FW_CFG_FEATURE_DMA), c.features);
        EXPECT_EQ(CfgCheckDmaSignature(kIoBase), c.dmaSignature);
    }
    // The failed feature check names the bits it required.
    EXPECT_TRUE(Traced(TRACE_LEVEL_ERROR, "0x2"));
}

TEST_F(ConfigDeviceAccessTest, FindFileMatchesTheFirstExactNameOfTheExpectedSize)
{
    const std::string longName(56, 'x');
    const std::string prefixed56 = std::string("etc/vmcoreinfo") + std::string(42, 'y');
    struct Case {
        const char *what;
        std::function<void(kmsim::ConfigDeviceModel &)> setup;
        NTSTATUS status;
        USHORT selector;         // expected on success
        size_t directoryBytes;   // data bytes read from the directory
    };
    const Case cases[] = {
        {"QEMU's directory", [](kmsim::ConfigDeviceModel &) {}, STATUS_SUCCESS, 0x23, 4 + 4 * 64},
        {"count 0", [](kmsim::ConfigDeviceModel &m) { m.directoryCount = 0; }, STATUS_BAD_DATA, 0, 4},
        {"count 65536", [](kmsim::ConfigDeviceModel &m) { m.directoryCount = 65536; }, STATUS_BAD_DATA, 0, 4},
        {"first of size 8, a later one of 16",
         [](kmsim::ConfigDeviceModel &m) {
             m.files.clear();
             m.AddFile("etc/vmcoreinfo", 8);
             m.AddFile("etc/vmcoreinfo", 16, true);
         },
         STATUS_BAD_DATA, 0, 4 + 64},
        {"56 characters without NUL",
         [&](kmsim::ConfigDeviceModel &m) {
             m.files.clear();
             m.AddFile(prefixed56, 16, true);
         },
         STATUS_BAD_DATA, 0, 4 + 64},
        {"name that only begins with the wanted one",
         [](kmsim::ConfigDeviceModel &m) {
             m.files.clear();
             m.AddFile("etc/vmcoreinfo2", 16, true);
         },
         STATUS_BAD_DATA, 0, 4 + 64},
        {"after a 56-character name and a longer name",
         [&](kmsim::ConfigDeviceModel &m) {
             m.files.clear();
             m.AddFile(longName, 16);
             m.AddFile("etc/vmcoreinfo.old", 16);
             m.AddFile("etc/vmcoreinfo", 16, true);
         },
         STATUS_SUCCESS, 0x22, 4 + 3 * 64},
        {"count smaller than the entries", [](kmsim::ConfigDeviceModel &m) { m.directoryCount = 2; }, STATUS_BAD_DATA, 0,
         4 + 2 * 64},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kmsim::ConfigDevice().Reset();
        c.setup(kmsim::ConfigDevice());
        USHORT selector = 0;
        EXPECT_EQ(CfgFindFile(kIoBase, "etc/vmcoreinfo", &selector, 16), c.status);
        if (NT_SUCCESS(c.status)) {
            EXPECT_EQ(selector, c.selector);
        }
        EXPECT_EQ(kmsim::ConfigDevice().directoryBytesRead, c.directoryBytes);
    }
}

TEST_F(ConfigDeviceAccessTest, DmaWriteStoresTheDataAndChecksTheControlField)
{
    struct Case {
        const char *what;
        std::function<void(kmsim::ConfigDeviceModel &)> setup;
        USHORT selector;
        NTSTATUS status;
    };
    const Case cases[] = {
        {"control cleared", [](kmsim::ConfigDeviceModel &) {}, 0x23, STATUS_SUCCESS},
        {"control holding only the selector key", [](kmsim::ConfigDeviceModel &m) { m.successLeavesSelector = true; }, 0x23,
         STATUS_SUCCESS},
        {"flagged transfer", [](kmsim::ConfigDeviceModel &m) { m.failNextTransfer = true; }, 0x23, STATUS_IO_DEVICE_ERROR},
        {"item that takes no writes", [](kmsim::ConfigDeviceModel &) {}, 0x21, STATUS_IO_DEVICE_ERROR},
    };
    PDEVICE_CONTEXT context = Context();
    const uint8_t data[16] = {0, 0, 1, 0, 0x18, 0x20, 0, 0, 0x00, 0x00, 0x00, 0x3F, 0, 0, 0, 0};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        kmsim::ConfigDevice().Reset();
        c.setup(kmsim::ConfigDevice());
        std::memcpy(context->EntryVa, data, sizeof(data));
        EXPECT_EQ(CfgDmaWrite(kIoBase, context->EntryLa, c.selector, 16, (PFW_CFG_DMA_ACCESS)context->DmaAccessVa,
                              context->DmaAccessLa),
                  c.status);
        ASSERT_EQ(kmsim::ConfigDevice().transfers.size(), 1u);
        const auto &transfer = kmsim::ConfigDevice().transfers[0];
        EXPECT_EQ(transfer.control, uint32_t(c.selector) << 16 | 0x18);
        EXPECT_EQ(transfer.length, 16u);
        EXPECT_EQ(transfer.address, context->EntryLa);
        if (NT_SUCCESS(c.status)) {
            EXPECT_EQ(kmsim::ConfigDevice().Vmcoreinfo(), std::vector<uint8_t>(data, data + 16));
        } else {
            EXPECT_TRUE(Traced(TRACE_LEVEL_ERROR, "0x1"));
        }
    }
}

TEST_F(ConfigDeviceAccessTest, DmaRecordIsFencedThenItsAddressGoesHighHalfFirstEvenWhenZero)
{
    // The fixture's device has its DMA memory below 4 GiB; a second device gets it above.
    kmsim::SetNextLogicalAddress(0x123450000);
    WDFDEVICE high = nullptr;
    ASSERT_EQ(kmsim::AddDevice(&high), STATUS_SUCCESS);
    for (WDFDEVICE dev : {device, high}) {
        PDEVICE_CONTEXT context = WdfObjectGetTypedContext(dev, DEVICE_CONTEXT);
        SCOPED_TRACE(context->DmaAccessLa);
        kmsim::ConfigDevice().Reset();
        std::memset(context->EntryVa, 0x5A, 16);
        EXPECT_EQ(CfgDmaWrite(kIoBase, context->EntryLa, 0x23, 16, (PFW_CFG_DMA_ACCESS)context->DmaAccessVa,
                              context->DmaAccessLa),
                  STATUS_SUCCESS);
        // A barrier after the record is written and before the device is told where it is.
        const auto &accesses = kmsim::ConfigDevice().dmaAccesses;
        ASSERT_EQ(accesses.size(), 3u);
        EXPECT_TRUE(accesses[0].barrier);
        EXPECT_EQ(accesses[1].port, 0x514);
        EXPECT_EQ(accesses[1].value, RtlUlongByteSwap(ULONG(context->DmaAccessLa >> 32)));
        EXPECT_EQ(accesses[2].port, 0x518);
        EXPECT_EQ(accesses[2].value, RtlUlongByteSwap(ULONG(context->DmaAccessLa)));
        ASSERT_EQ(kmsim::ConfigDevice().transfers.size(), 1u);
        EXPECT_EQ(kmsim::ConfigDevice().transfers[0].recordAddress, context->DmaAccessLa);
        EXPECT_TRUE(kmsim::ConfigDevice().transfers[0].recordFenced);
        EXPECT_EQ(kmsim::ConfigDevice().Vmcoreinfo(), std::vector<uint8_t>(16, 0x5A));
    }
}

} // namespace
