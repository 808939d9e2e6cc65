// The panic driver against the real panic device, in its port form (the ISA device's port) or its memory form
// (the PCI device's BAR): its own prepare-hardware callback reads the capability byte, release hardware and a
// second prepare restart it, its D0 entry registers the bug-check callbacks, and a played bug check runs them.
#include "bugcheck_layer.h"
#include "framework_layer.h"
#include "guest_steps.h"
#include "pci_lookup.h"
#include "port_access.h"

#include "crashbell.h"

namespace {

constexpr uint16_t kPciVendorRedHat = 0x1b36;
constexpr uint16_t kPciDevicePanic = 0x0011;

DEVICE_CONTEXT g_context;
GuestDevice g_device{&g_context};
GuestResourceList g_resources;

uint32_t Prepare(uint8_t* capability)
{
    NTSTATUS status = CrashbellEvtDevicePrepareHardware(GuestDeviceHandle(&g_device),
                                                        GuestResourceListHandle(&g_resources),
                                                        GuestResourceListHandle(&g_resources));
    *capability = DeviceCapabilities;
    return static_cast<uint32_t>(status);
}

} // namespace

bool StepFindPanicDevice(PanicForm form, char* why, size_t whySize)
{
    g_resources = {};
    if (form == PanicForm::Port) {
        return GuestAddPortResource(&g_resources, kPanicPort, 1);
    }
    uint64_t start = 0, length = 0;
    return PciFindMemoryBar(kPciVendorRedHat, kPciDevicePanic, &start, &length, why, whySize) &&
           GuestAddMemoryResource(&g_resources, start, static_cast<ULONG>(length));
}

uint32_t StepReadCapability(uint8_t* capability)
{
    return Prepare(capability);
}

uint32_t StepRestartPanic(uint8_t* capability)
{
    NTSTATUS status = CrashbellEvtDeviceReleaseHardware(GuestDeviceHandle(&g_device),
                                                        GuestResourceListHandle(&g_resources));
    if (!NT_SUCCESS(status)) {
        return static_cast<uint32_t>(status);
    }
    return Prepare(capability);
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
