// Temporary: minimal device access until the drivers' device code is linked in its place.
#include "guest_steps.h"

#include <cstring>
#include "port_io.h"

#include "port_access.h"

namespace {
uint32_t Be32(uint32_t v) { return __builtin_bswap32(v); }
void Select(uint16_t key) { PortOut16(kCfgPortBase, key); }
void ReadData(void* out, size_t n)
{
    auto* p = static_cast<uint8_t*>(out);
    for (size_t i = 0; i < n; ++i) p[i] = PortIn8(kCfgPortBase + 1);
}
} // namespace

uint32_t StepReadCapability(uint8_t* capability)
{
    *capability = PortIn8(kPanicPort);
    return 0;
}

uint32_t StepPublishNote(const DmaBlock& memory, NoteReport* report)
{
    Select(0x19);
    uint32_t count;
    ReadData(&count, 4);
    count = Be32(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t entry[64];
        ReadData(entry, 64);
        if (strncmp(reinterpret_cast<char*>(entry + 8), "etc/vmcoreinfo", 56) == 0) {
            report->selector = static_cast<uint16_t>(entry[4] << 8 | entry[5]);
        }
    }
    if (report->selector == 0) { report->failedStep = "find"; return 0xC000090B; }
    uint8_t* note = memory.va;
    uint32_t hdr[3] = {11, 0x2000, 0};
    memcpy(note, hdr, 12);
    memcpy(note + 12, "VMCOREINFO", 11);
    memcpy(note + 0x18, "PAGEDU64", 8);
    report->debuggerData = 0xfffff80012345678ull;
    memcpy(note + 0x58, &report->debuggerData, 8);
    report->notePa = memory.pa;
    uint8_t* entry = memory.va + 0x2018;
    uint16_t fmt[2] = {0, 1};
    uint32_t size = 0x2018;
    memcpy(entry, fmt, 4);
    memcpy(entry + 4, &size, 4);
    memcpy(entry + 8, &memory.pa, 8);
    uint8_t* rec = memory.va + 0x2028;
    uint32_t ctl = Be32(uint32_t(report->selector) << 16 | 0x18), len = Be32(16);
    uint64_t addr = __builtin_bswap64(memory.pa + 0x2018);
    memcpy(rec, &ctl, 4); memcpy(rec + 4, &len, 4); memcpy(rec + 8, &addr, 8);
    uint64_t recPa = memory.pa + 0x2028;
    PortOut32(kCfgPortBase + 4, Be32(uint32_t(recPa >> 32)));
    PortOut32(kCfgPortBase + 8, Be32(uint32_t(recPa)));
    memcpy(&ctl, rec, 4);
    if (Be32(ctl) & 0xffff) { report->failedStep = "dma"; return 0xC0000185; }
    return 0;
}

void StepCrash(bool withDump)
{
    if (withDump) PortOut8(kPanicPort, 2);
    else PortOut8(kPanicPort, 1);
}
