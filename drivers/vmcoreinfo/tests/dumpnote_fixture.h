// A machine with dumpnote loaded and one firmware configuration device added, not yet started.
#pragma once

#include <gtest/gtest.h>
#include <kmsim/harness.h>

#include <cstring>

#include "dumpnote.h"

inline const char *const kDumpnoteGuid = "2C697E85-A518-427D-9D00-F95368D51E17";
inline const kmsim::ResourceList kConfigDevicePorts = {kmsim::PortResource(0x510, 12)};

struct VmcoreinfoEntry {
    uint16_t hostFormat;
    uint16_t guestFormat;
    uint32_t size;
    uint64_t address;
};

inline VmcoreinfoEntry ParseEntry(const std::vector<uint8_t> &bytes)
{
    VmcoreinfoEntry entry{};
    if (bytes.size() == 16) {
        std::memcpy(&entry.hostFormat, &bytes[0], 2);
        std::memcpy(&entry.guestFormat, &bytes[2], 2);
        std::memcpy(&entry.size, &bytes[4], 4);
        std::memcpy(&entry.address, &bytes[8], 8);
    }
    return entry;
}

inline uint64_t Read64(const void *base, size_t offset)
{
    uint64_t value;
    std::memcpy(&value, static_cast<const uint8_t *>(base) + offset, 8);
    return value;
}

class DumpnoteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kmsim::Reset();
        kmsim::EnableTrace(kDumpnoteGuid, 0x7, TRACE_LEVEL_VERBOSE);
        ASSERT_EQ(kmsim::LoadDriver(DriverEntry), STATUS_SUCCESS);
        ASSERT_EQ(kmsim::AddDevice(&device), STATUS_SUCCESS);
    }

    PDEVICE_CONTEXT Context() { return WdfObjectGetTypedContext(device, DEVICE_CONTEXT); }
    size_t Transfers() { return kmsim::ConfigDevice().transfers.size(); }
    size_t Blocks(const char (&tag)[5])
    {
        size_t count = 0;
        for (const auto &block : kmsim::PoolBlocks()) {
            count += block.tag == kmsim::PoolTag(tag);
        }
        return count;
    }
    bool Traced(uint8_t level, const std::string &text)
    {
        for (const auto &event : kmsim::RecordedEvents()) {
            if (event.level == level && event.message.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    WDFDEVICE device = nullptr;
};
