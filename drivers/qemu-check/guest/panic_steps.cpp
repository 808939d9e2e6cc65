// The panic driver against the real panic device (port form): the capability byte read at hardware
// preparation, the callback registration of D0 entry and the event writes of a bug check, all through the
// driver's own register, registration and bug-check callback code.
#include "bugcheck_layer.h"
#include "guest_steps.h"
#include "port_access.h"

#include "crashbell.h"

uint32_t StepReadCapability(uint8_t* capability)
{
    // The driver-wide state that prepare hardware leaves for a device with an I/O-space port.
    CrashLoadedSent = FALSE;
    DeviceMode |= CRASHBELL_MODE_PORT;
    DeviceCapabilities = PanicReadRegister(kPanicPort, FALSE);
    DeviceAddress = kPanicPort;
    DeviceAddressMapped = FALSE;
    *capability = DeviceCapabilities;
    return 0;
}

void StepArmPanicCallbacks(size_t* bugCheckCallbacks, size_t* reasonCallbacks)
{
    RegisterPanicCallbacks(kPanicPort, CRASHBELL_COMPONENT_PORT);
    *bugCheckCallbacks = GuestBugCheckCallbackCount();
    *reasonCallbacks = GuestBugCheckReasonCallbackCount();
}

void StepCrash(bool withDump)
{
    GuestBugCheck(withDump);
}
