/* One-byte access to the panic device's register: port I/O in I/O space, loads and stores when mapped. */
#include <ntddk.h>

#include "panic_register.h"

_Use_decl_annotations_
UCHAR PanicReadRegister(ULONG_PTR Register, BOOLEAN Mapped)
{
    if (Mapped) {
        return READ_REGISTER_UCHAR((volatile UCHAR *)Register);
    }
    return READ_PORT_UCHAR((PUCHAR)(ULONG_PTR)(USHORT)Register);
}

_Use_decl_annotations_
VOID PanicWriteRegister(ULONG_PTR Register, BOOLEAN Mapped, UCHAR Value)
{
    if (Mapped) {
        WRITE_REGISTER_UCHAR((volatile UCHAR *)Register, Value);
    } else {
        WRITE_PORT_UCHAR((PUCHAR)(ULONG_PTR)(USHORT)Register, Value);
    }
}
