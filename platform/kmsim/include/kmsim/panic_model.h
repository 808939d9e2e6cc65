// Model of QEMU's panic device: one byte-wide register in port form and in memory form.
#pragma once

#include <cstdint>
#include <vector>

namespace kmsim {

struct PanicModel {
    uint8_t capabilities = 0x03;            // bit 0 panicked, bit 1 crash loaded
    uint16_t port = 0x505;
    uint64_t memoryBase = 0xFEBFF000;       // physical address of the memory form
    uint32_t memoryLength = 2;
    std::vector<uint8_t> events;            // every value written, in order, from either form
    std::vector<uint8_t> memoryEvents;      // the values written through the memory form

    void Reset() { *this = PanicModel(); }
    bool ClaimsPort(uint16_t p) const { return p == port; }
    bool ClaimsMemory(uint64_t physical) const { return physical >= memoryBase && physical < memoryBase + memoryLength; }
    uint8_t Read() const { return capabilities; }
    void Write(uint8_t value, bool throughMemory)
    {
        events.push_back(value);
        if (throughMemory) {
            memoryEvents.push_back(value);
        }
    }
};

} // namespace kmsim
