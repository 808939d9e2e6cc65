// The panic driver against the real panic device (port form): its own prepare-hardware callback reads the
// capability byte, its D0 entry registers the bug-check callbacks, and a played bug check runs them.
#include "bugcheck_layer.h"
#include "framework_layer.h"
#include "guest_steps.h"
#include "port_access.h"

#include "crashbell.h"

namespace {
DEVICE_CONTEXT g_context;
GuestDevice g_device{&g_context};
} // namespace

uint32_t StepReadCapability(uint8_t* capability)
{
    GuestResourceList resources{};
    GuestAddPortResource(&resources, kPanicPort, 1);
    NTSTATUS status = CrashbellEvtDevicePrepareHardware(GuestDeviceHandle(&g_device),
                                                        GuestResourceListHandle(&resources),
                                                        GuestResourceListHandle(&resources));
    *capability = DeviceCapabilities;
    return static_cast<uint32_t>(status);
}

void StepArmPanicCallbacks(size_t* bugCheckCallbacks, size_t* reasonCallbacks)
{
    CrashbellEvtDeviceD0Entry(GuestDeviceHandle(&g_device), WdfPowerDeviceD3);
    *bugCheckCallbacks = GuestBugCheckCallbackCount();
    *reasonCallbacks = GuestBugCheckReasonCallbackCount();
}

void StepCrash(bool withDump)
{
    GuestBugCheck(withDump);
}
