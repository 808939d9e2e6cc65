// Port I/O, register I/O, memory barriers and I/O space mapping over the device models.
#include "machine.h"

#include <cstdlib>
#include <cstring>

using namespace kmsim;
using namespace kmsim::detail;

namespace {

uint16_t PortOf(const volatile void *pointer)
{
    return uint16_t(reinterpret_cast<uintptr_t>(pointer));
}

uint32_t PortRead(uint16_t port, unsigned width)
{
    Machine &m = M();
    if (m.hardwareGone) {
        return width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFF;
    }
    if (m.config_device.Claims(port)) {
        return m.config_device.Read(port, width);
    }
    if (m.panic.ClaimsPort(port)) {
        return m.panic.Read();
    }
    return width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFF; // nothing decodes the port
}

void PortWrite(uint16_t port, unsigned width, uint32_t value)
{
    Machine &m = M();
    if (m.hardwareGone) {
        return;
    }
    if (m.config_device.Claims(port)) {
        m.config_device.Write(port, width, value);
    } else if (m.panic.ClaimsPort(port)) {
        m.panic.Write(uint8_t(value), false);
    }
}

// The mapping that holds the register, and the register's physical address.
Mapping *MappingOf(const volatile void *va, uint64_t *physical)
{
    auto address = reinterpret_cast<uintptr_t>(va);
    for (auto &mapping : M().mappings) {
        auto start = reinterpret_cast<uintptr_t>(mapping.va);
        if (address >= start && address < start + mapping.length) {
            *physical = mapping.physical + (address - start);
            return &mapping;
        }
    }
    KernelError("register access outside every mapping");
    return nullptr;
}

} // namespace

extern "C" {

UCHAR READ_PORT_UCHAR(PUCHAR Port) { return UCHAR(PortRead(PortOf(Port), 1)); }
USHORT READ_PORT_USHORT(PUSHORT Port) { return USHORT(PortRead(PortOf(Port), 2)); }
ULONG READ_PORT_ULONG(PULONG Port) { return PortRead(PortOf(Port), 4); }
VOID WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) { PortWrite(PortOf(Port), 1, Value); }
VOID WRITE_PORT_USHORT(PUSHORT Port, USHORT Value) { PortWrite(PortOf(Port), 2, Value); }
VOID WRITE_PORT_ULONG(PULONG Port, ULONG Value) { PortWrite(PortOf(Port), 4, Value); }

UCHAR READ_REGISTER_UCHAR(volatile UCHAR *Register)
{
    uint64_t physical = 0;
    if (MappingOf(Register, &physical) == nullptr) {
        return 0xFF;
    }
    if (M().panic.ClaimsMemory(physical)) {
        return M().hardwareGone ? 0xFF : physical == M().panic.memoryBase ? M().panic.Read() : 0;
    }
    return *Register;
}

USHORT READ_REGISTER_USHORT(volatile USHORT *Register)
{
    auto *bytes = reinterpret_cast<volatile UCHAR *>(Register);
    return USHORT(READ_REGISTER_UCHAR(bytes) | READ_REGISTER_UCHAR(bytes + 1) << 8);
}

VOID WRITE_REGISTER_UCHAR(volatile UCHAR *Register, UCHAR Value)
{
    uint64_t physical = 0;
    if (MappingOf(Register, &physical) == nullptr) {
        return;
    }
    if (M().panic.ClaimsMemory(physical)) {
        if (physical == M().panic.memoryBase && !M().hardwareGone) {
            M().panic.Write(Value, true);
        }
        return;
    }
    *Register = Value;
}

VOID KeMemoryBarrier(VOID)
{
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    M().config_device.Barrier();
}

PVOID MmMapIoSpaceEx(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, ULONG Protect)
{
    if (Protect != (PAGE_READWRITE | PAGE_NOCACHE)) {
        KernelError("I/O space mapped with an unexpected protection");
    }
    if (NumberOfBytes == 0 || TakeFault(Fault::MapIoSpace)) {
        return nullptr;
    }
    void *va = std::calloc(1, NumberOfBytes);
    M().mappings.push_back({va, uint64_t(PhysicalAddress.QuadPart), NumberOfBytes});
    return va;
}

PVOID MmMapIoSpace(PHYSICAL_ADDRESS PhysicalAddress, SIZE_T NumberOfBytes, MEMORY_CACHING_TYPE)
{
    return MmMapIoSpaceEx(PhysicalAddress, NumberOfBytes, PAGE_READWRITE | PAGE_NOCACHE);
}

VOID MmUnmapIoSpace(PVOID BaseAddress, SIZE_T NumberOfBytes)
{
    auto &mappings = M().mappings;
    for (auto it = mappings.begin(); it != mappings.end(); ++it) {
        if (it->va == BaseAddress) {
            if (it->length != NumberOfBytes) {
                KernelError("unmap with another length than the mapping's");
            }
            std::free(it->va);
            mappings.erase(it);
            return;
        }
    }
    KernelError("unmap of an address that is not mapped");
}

} // extern "C"
