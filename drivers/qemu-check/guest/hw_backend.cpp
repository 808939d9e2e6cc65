// The drivers' hardware seam over the real machine: port I/O with in/out instructions on the ports that
// port_access.cpp opened, register I/O with volatile loads and stores, and a fence for the memory barrier (trace
// events: trace_session.cpp).
#include <kmsim/hw_access.h>

#include "port_io.h"

namespace {

uint16_t PortNumber(const volatile void* port)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(port));
}

} // namespace

extern "C" {

UCHAR READ_PORT_UCHAR(PUCHAR Port) { return PortIn8(PortNumber(Port)); }
USHORT READ_PORT_USHORT(PUSHORT Port) { return PortIn16(PortNumber(Port)); }
ULONG READ_PORT_ULONG(PULONG Port) { return PortIn32(PortNumber(Port)); }
VOID WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value) { PortOut8(PortNumber(Port), Value); }
VOID WRITE_PORT_USHORT(PUSHORT Port, USHORT Value) { PortOut16(PortNumber(Port), Value); }
VOID WRITE_PORT_ULONG(PULONG Port, ULONG Value) { PortOut32(PortNumber(Port), Value); }

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* Register) { return *Register; }
USHORT READ_REGISTER_USHORT(volatile USHORT* Register) { return *Register; }
VOID WRITE_REGISTER_UCHAR(volatile UCHAR* Register, UCHAR Value) { *Register = Value; }

VOID KeMemoryBarrier(VOID) { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

} // extern "C"
