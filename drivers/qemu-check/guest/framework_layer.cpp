#include "framework_layer.h"

WDFDEVICE GuestDeviceHandle(GuestDevice* device)
{
    return reinterpret_cast<WDFDEVICE>(device);
}

WDFCMRESLIST GuestResourceListHandle(GuestResourceList* list)
{
    return reinterpret_cast<WDFCMRESLIST>(list);
}

namespace {

CM_PARTIAL_RESOURCE_DESCRIPTOR* AddResource(GuestResourceList* list, UCHAR type, USHORT flags, ULONG64 start,
                                            ULONG length)
{
    if (list->count >= sizeof list->descriptors / sizeof list->descriptors[0]) {
        return nullptr;
    }
    CM_PARTIAL_RESOURCE_DESCRIPTOR* resource = &list->descriptors[list->count++];
    *resource = {};
    resource->Type = type;
    resource->ShareDisposition = CmResourceShareDeviceExclusive;
    resource->Flags = flags;
    resource->u.Generic.Start.QuadPart = static_cast<LONGLONG>(start);
    resource->u.Generic.Length = length;
    return resource;
}

} // namespace

bool GuestAddPortResource(GuestResourceList* list, USHORT start, ULONG length)
{
    return AddResource(list, CmResourceTypePort, CM_RESOURCE_PORT_IO, start, length) != nullptr;
}

bool GuestAddMemoryResource(GuestResourceList* list, ULONG64 start, ULONG length)
{
    return AddResource(list, CmResourceTypeMemory, CM_RESOURCE_MEMORY_READ_WRITE, start, length) != nullptr;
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
