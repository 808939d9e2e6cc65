// The drivers' hardware seam over the real machine: port I/O with in/out instructions on the ports that
// port_access.cpp opened, register I/O with volatile loads and stores, and trace events on the console.
#include <cstdarg>
#include <cstdio>

#include <kmsim/hw_access.h>
#include <kmsim/wpp.h>

#include "port_io.h"

namespace {

uint16_t PortNumber(const volatile void* port)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(port));
}

const char* LevelName(UCHAR level)
{
    switch (level) {
    case TRACE_LEVEL_CRITICAL: return "critical";
    case TRACE_LEVEL_ERROR: return "error";
    case TRACE_LEVEL_WARNING: return "warning";
    case TRACE_LEVEL_INFORMATION: return "info";
    default: return "verbose";
    }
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

// Every event goes to the console: the guest is a diagnostic run, so no session filters it.
VOID KmWppTrace(const KM_WPP_PROVIDER* Provider, UCHAR Level, ULONG FlagBit, const char* Function,
                const char* Format, ...)
{
    char message[512];
    va_list args;
    va_start(args, Format);
    vsnprintf(message, sizeof message, Format, args);
    va_end(args);
    printf("trace: %s %s bit %u %s: %s\n", Provider->Name, LevelName(Level), FlagBit, Function, message);
}

} // extern "C"
