#include "framework_layer.h"

WDFDEVICE GuestDeviceHandle(GuestDevice* device)
{
    return reinterpret_cast<WDFDEVICE>(device);
}

WDFCMRESLIST GuestResourceListHandle(GuestResourceList* list)
{
    return reinterpret_cast<WDFCMRESLIST>(list);
}

bool GuestAddPortResource(GuestResourceList* list, USHORT start, ULONG length)
{
    if (list->count >= sizeof list->descriptors / sizeof list->descriptors[0]) {
        return false;
    }
    CM_PARTIAL_RESOURCE_DESCRIPTOR& port = list->descriptors[list->count++];
    port = {};
    port.Type = CmResourceTypePort;
    port.ShareDisposition = CmResourceShareDeviceExclusive;
    port.Flags = CM_RESOURCE_PORT_IO;
    port.u.Port.Start.QuadPart = start;
    port.u.Port.Length = length;
    return true;
}

extern "C" {

// One context per object in the guest, whatever type the caller names.
PVOID WdfObjectGetTypedContextWorker(WDFOBJECT Handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO TypeInfo)
{
    (void)TypeInfo;
    return static_cast<GuestDevice*>(Handle)->context;
}

ULONG WdfCmResourceListGetCount(WDFCMRESLIST List)
{
    return reinterpret_cast<GuestResourceList*>(List)->count;
}

PCM_PARTIAL_RESOURCE_DESCRIPTOR WdfCmResourceListGetDescriptor(WDFCMRESLIST List, ULONG Index)
{
    auto* list = reinterpret_cast<GuestResourceList*>(List);
    return Index < list->count ? &list->descriptors[Index] : nullptr;
}

} // extern "C"
