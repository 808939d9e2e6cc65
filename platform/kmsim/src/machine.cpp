// The one simulated machine, failure plans, misuse records and Reset.
#include "machine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

WDFCOMMONBUFFER__::~WDFCOMMONBUFFER__()
{
    std::free(va);
}

WDFDEVICE__::~WDFDEVICE__()
{
    std::free(context);
}

namespace kmsim::detail {

Machine::~Machine()
{
    devices.clear();
    for (auto &entry : pool) {
        std::free(entry.first);
    }
    for (auto &mapping : mappings) {
        std::free(mapping.va);
    }
}

Machine &M()
{
    static Machine machine = [] {
        Machine m;
        m.config_device.Reset();
        return m;
    }();
    return machine;
}

bool TakeFault(Fault fault, NTSTATUS *status, uint32_t tag)
{
    auto &faults = M().faults;
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->fault != fault || (it->tag != 0 && it->tag != tag)) {
            continue;
        }
        if (it->skip > 0) {
            --it->skip;
            return false;
        }
        if (status != nullptr) {
            *status = it->status;
        }
        faults.erase(it);
        return true;
    }
    return false;
}

void KernelError(const std::string &what)
{
    M().kernelErrors.push_back(what);
}

void *BusToVirtual(uint64_t address, size_t length)
{
    for (auto &device : M().devices) {
        for (auto &buffer : device->buffers) {
            if (address >= buffer->la && length <= buffer->length && address - buffer->la <= buffer->length - length) {
                return static_cast<uint8_t *>(buffer->va) + (address - buffer->la);
            }
        }
    }
    return nullptr;
}

std::vector<std::pair<uint64_t, std::vector<uint8_t>>> DmaMemoryImage()
{
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> image;
    for (auto &device : M().devices) {
        for (auto &buffer : device->buffers) {
            auto *bytes = static_cast<const uint8_t *>(buffer->va);
            image.emplace_back(buffer->la, std::vector<uint8_t>(bytes, bytes + buffer->length));
        }
    }
    return image;
}

bool DmaMemoryNames(const void *block)
{
    const uint64_t address = reinterpret_cast<uintptr_t>(block);
    for (auto &device : M().devices) {
        for (auto &buffer : device->buffers) {
            for (size_t at = 0; at + sizeof(address) <= buffer->length; at += sizeof(address)) {
                if (std::memcmp(static_cast<const uint8_t *>(buffer->va) + at, &address, sizeof(address)) == 0) {
                    return true;
                }
            }
        }
    }
    return false;
}

WDFDEVICE__ *FindDevice(WDFDEVICE device)
{
    for (auto &d : M().devices) {
        if (d.get() == device) {
            return d.get();
        }
    }
    KernelError("unknown device handle");
    return nullptr;
}

} // namespace kmsim::detail

namespace kmsim {

using namespace detail;

void Reset()
{
    Machine &m = M();
    m.devices.clear();
    ReleaseAllMemory();
    m.driver.reset();
    m.driverObject.reset();
    StopAllTracing();
    m.sessions.clear();
    m.tracingCleanups.clear();
    m.events.clear();
    m.poolAllocations.clear();
    m.kernelErrors.clear();
    m.faults.clear();
    m.debuggerDataOffset = 0x2400;
    m.debuggerDataSize = 0x368;
    m.crashDumpHeaderCalls = 0;
    m.nextLogical = 0x3F000000;
    m.hardwareGone = false;
    m.bugCheckRecords.clear();
    m.reasonRecords.clear();
    m.config_device.Reset();
    m.panic.Reset();
}

void FailNext(Fault fault, unsigned skip, NTSTATUS status, uint32_t tag)
{
    M().faults.push_back({fault, skip, status, tag});
}

const std::vector<std::string> &KernelErrors()
{
    return M().kernelErrors;
}

void *BusMemory(uint64_t address, size_t length)
{
    return BusToVirtual(address, length);
}

ConfigDeviceModel &ConfigDevice()
{
    return M().config_device;
}

PanicModel &Panic()
{
    return M().panic;
}

} // namespace kmsim
