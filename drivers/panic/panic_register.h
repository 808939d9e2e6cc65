/* The panic device's one byte-wide register, reached as an I/O port or through a mapping. */
#ifndef CRASHBELL_PANIC_REGISTER_H
#define CRASHBELL_PANIC_REGISTER_H

#include <ntddk.h>

/* Event bits: read as capabilities, written as events. */
#define PVPANIC_PANICKED     0x01
#define PVPANIC_CRASH_LOADED 0x02

EXTERN_C_START

/*
 * Register is a port number (low 16 bits) when Mapped is FALSE, else the virtual address of a mapping.
 * Both run at any IRQL, the bug-check callbacks' HIGH_LEVEL included: no allocation, no lock.
 */
_IRQL_requires_max_(HIGH_LEVEL)
UCHAR PanicReadRegister(_In_ ULONG_PTR Register, _In_ BOOLEAN Mapped);

_IRQL_requires_max_(HIGH_LEVEL)
VOID PanicWriteRegister(_In_ ULONG_PTR Register, _In_ BOOLEAN Mapped, _In_ UCHAR Value);

EXTERN_C_END

#endif
