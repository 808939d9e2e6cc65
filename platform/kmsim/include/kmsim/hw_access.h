/*
 * The hardware seam of the drivers.
 *
 * The drivers' register-level sources (dumpnote's config_device.c and note.c, crashbell's panic_register.c) reach the
 * machine only through the calls declared here and in <kmsim/wpp.h>:
 *
 *   port I/O       READ_PORT_UCHAR, READ_PORT_USHORT, READ_PORT_ULONG,
 *                  WRITE_PORT_UCHAR, WRITE_PORT_USHORT, WRITE_PORT_ULONG
 *   register I/O   READ_REGISTER_UCHAR, READ_REGISTER_USHORT, WRITE_REGISTER_UCHAR
 *   memory         RtlCopyMemory, RtlZeroMemory (macros over memcpy/memset), strncmp
 *   byte order     RtlUshortByteSwap, RtlUlongByteSwap, RtlUlonglongByteSwap (inline, here)
 *   ordering       KeMemoryBarrier
 *   tracing        KmWppTrace, the sink of the events the TraceEvents macro lets through (<kmsim/wpp.h>)
 *
 * Bus addresses reach that code as arguments (the framework's logical address of the DMA common buffer), never
 * through a kernel call. A backend implements the nine I/O functions, KeMemoryBarrier and KmWppTrace with C linkage:
 * kmsim implements them over its device models (and records each barrier among the device's accesses); a program
 * running on real hardware implements them with in/out instructions, plain volatile loads and stores and a fence. Port numbers are the low 16 bits of the pointer argument.
 *
 * In CMake the register-level code is the libraries dumpnote_registers and crashbell_registers, which need only
 * kmsim::headers; the backend supplies the symbols above.
 */
#ifndef KMSIM_HW_ACCESS_H
#define KMSIM_HW_ACCESS_H

#include <string.h>
#include <kmsim/nt_types.h>

KMSIM_BEGIN_C

UCHAR READ_PORT_UCHAR(PUCHAR Port);
USHORT READ_PORT_USHORT(PUSHORT Port);
ULONG READ_PORT_ULONG(PULONG Port);
VOID WRITE_PORT_UCHAR(PUCHAR Port, UCHAR Value);
VOID WRITE_PORT_USHORT(PUSHORT Port, USHORT Value);
VOID WRITE_PORT_ULONG(PULONG Port, ULONG Value);

UCHAR READ_REGISTER_UCHAR(volatile UCHAR *Register);
USHORT READ_REGISTER_USHORT(volatile USHORT *Register);
VOID WRITE_REGISTER_UCHAR(volatile UCHAR *Register, UCHAR Value);

/* Neither the compiler nor the processor moves a memory access across it. */
VOID KeMemoryBarrier(VOID);

KMSIM_END_C

#define RtlCopyMemory(Destination, Source, Length) memcpy((Destination), (Source), (Length))
#define RtlZeroMemory(Destination, Length) memset((Destination), 0, (Length))

FORCEINLINE USHORT RtlUshortByteSwap(USHORT Source) { return __builtin_bswap16(Source); }
FORCEINLINE ULONG RtlUlongByteSwap(ULONG Source) { return __builtin_bswap32(Source); }
FORCEINLINE ULONGLONG RtlUlonglongByteSwap(ULONGLONG Source) { return __builtin_bswap64(Source); }

#endif
