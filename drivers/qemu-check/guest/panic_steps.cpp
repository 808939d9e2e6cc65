// The panic driver against the real panic device: the capability byte read at hardware preparation and
// the event writes of a bug check, through the driver's own register code.
#include "guest_steps.h"
#include "port_access.h"

extern "C" {
#include "panic_register.h"
}

uint32_t StepReadCapability(uint8_t* capability)
{
    *capability = PanicReadRegister(kPanicPort, FALSE);
    return 0;
}

void StepCrash(bool withDump)
{
    // TODO: through the driver's bug-check callbacks once they are in.
    if (withDump) {
        PanicWriteRegister(kPanicPort, FALSE, PVPANIC_CRASH_LOADED);
    } else {
        PanicWriteRegister(kPanicPort, FALSE, PVPANIC_PANICKED);
    }
}
