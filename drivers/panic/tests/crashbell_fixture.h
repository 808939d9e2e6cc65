// A machine with a freshly loaded crashbell and one panic device added, not yet started.
#pragma once

#include <gtest/gtest.h>
#include <kmsim/harness.h>

#include <cstring>

#include "crashbell.h"

inline const char *const kCrashbellGuid = "5EEABB8C-BE9A-40D0-99FD-86F2A0B21378";

inline kmsim::ResourceList PortForm()
{
    return {kmsim::PortResource(kmsim::Panic().port, 1)};
}

inline kmsim::ResourceList MemoryForm()
{
    return {kmsim::MemoryResource(kmsim::Panic().memoryBase, kmsim::Panic().memoryLength)};
}

class CrashbellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        kmsim::Reset();
        // A fresh driver image: its driver-wide data starts out zero.
        CrashLoadedSent = FALSE;
        std::memset(&PanicRecord, 0, sizeof(PanicRecord));
        std::memset(&CrashLoadedRecord, 0, sizeof(CrashLoadedRecord));
        DeviceAddress = 0x1234;
        DeviceMode = 0xFF;
        DeviceCapabilities = 0xFF;
        DeviceAddressMapped = TRUE;
        DeviceOwner = reinterpret_cast<WDFDEVICE>(0x5678);
        kmsim::EnableTrace(kCrashbellGuid, 0x7, TRACE_LEVEL_VERBOSE);
        ASSERT_EQ(kmsim::LoadDriver(DriverEntry), STATUS_SUCCESS);
        ASSERT_EQ(kmsim::AddDevice(&device), STATUS_SUCCESS);
    }

    PDEVICE_CONTEXT Context() { return WdfObjectGetTypedContext(device, DEVICE_CONTEXT); }
    std::vector<uint8_t> &Events() { return kmsim::Panic().events; }
    size_t ErrorEvents()
    {
        size_t count = 0;
        for (const auto &event : kmsim::RecordedEvents()) {
            count += event.level == TRACE_LEVEL_ERROR;
        }
        return count;
    }

    WDFDEVICE device = nullptr;
};
