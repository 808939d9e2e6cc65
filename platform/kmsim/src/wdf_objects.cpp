// Framework objects: driver, device with its typed context, resource lists, DMA enabler and common buffer.
#include "machine.h"

#include <cstdlib>
#include <cstring>

using namespace kmsim;
using namespace kmsim::detail;

extern "C" {

// Records the machine's only framework driver object. The machine owns it, and *Driver gets a raw
// pointer to it. A planned fault returns before anything is stored.
NTSTATUS WdfDriverCreate(PDRIVER_OBJECT DriverObject, PUNICODE_STRING, PWDF_OBJECT_ATTRIBUTES DriverAttributes,
                         PWDF_DRIVER_CONFIG DriverConfig, WDFDRIVER *Driver)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // When TakeFault reports a planned DriverCreate failure, the status it leaves is returned and
    // no object is made.
    if (TakeFault(Fault::DriverCreate, &status)) {
        return status;
    }
    // A second call records a kernel error and leaves the first driver in place.
    if (M().driver) {
        KernelError("second framework driver object");
        return STATUS_INVALID_PARAMETER;
    }
    auto driver = std::make_unique<WDFDRIVER__>();
    driver->wdm = DriverObject;
    // The config is copied, so the caller's structure need not outlive the call.
    driver->config = *DriverConfig;
    if (DriverAttributes != WDF_NO_OBJECT_ATTRIBUTES) {
        driver->attributes = *DriverAttributes;
    }
    // Driver may be null, as the tests pass WDF_NO_HANDLE; the object is still stored in the
    // machine.
    if (Driver != nullptr) {
        *Driver = driver.get();
    }
    M().driver = std::move(driver);
    return STATUS_SUCCESS;
}

PDRIVER_OBJECT WdfDriverWdmGetDriverObject(WDFDRIVER Driver)
{
    return Driver->wdm;
}

VOID WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT DeviceInit,
                                            PWDF_PNPPOWER_EVENT_CALLBACKS PnpPowerEventCallbacks)
{
    DeviceInit->pnp = *PnpPowerEventCallbacks;
}

VOID WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT DeviceInit, PWDF_FILEOBJECT_CONFIG FileObjectConfig,
                                      PWDF_OBJECT_ATTRIBUTES FileObjectAttributes)
{
    // Any file-object attributes only record a kernel error; the config is still taken.
    if (FileObjectAttributes != WDF_NO_OBJECT_ATTRIBUTES) {
        KernelError("file-object attributes given");
    }
    DeviceInit->file = *FileObjectConfig;
    DeviceInit->hasFile = true;
}

NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT *DeviceInit, PWDF_OBJECT_ATTRIBUTES DeviceAttributes, WDFDEVICE *Device)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (TakeFault(Fault::DeviceCreate, &status)) {
        return status;
    }
    auto device = std::make_unique<WDFDEVICE__>();
    // The callbacks and file config gathered in the init structure move to the device, and
    // *DeviceInit is then cleared because the init is used up.
    device->pnp = (*DeviceInit)->pnp;
    device->file = (*DeviceInit)->file;
    device->hasFile = (*DeviceInit)->hasFile;
    if (DeviceAttributes != WDF_NO_OBJECT_ATTRIBUTES) {
        device->attributes = *DeviceAttributes;
        if (DeviceAttributes->ContextTypeInfo != nullptr) {
            // aligned_alloc needs a size that is a multiple of the alignment, so the context size
            // is rounded up to 16: 20 becomes 32 and 16 stays 16.
            size_t size = (DeviceAttributes->ContextTypeInfo->ContextSize + 15) & ~size_t(15);
            device->context = std::aligned_alloc(16, size);
            // Typed contexts start zeroed.
            std::memset(device->context, 0, size);
        }
    }
    *DeviceInit = nullptr;
    *Device = device.get();
    M().devices.push_back(std::move(device));
    return STATUS_SUCCESS;
}

VOID WdfDeviceSetDeviceState(WDFDEVICE Device, PWDF_DEVICE_STATE DeviceState)
{
    Device->state = *DeviceState;
    Device->stateSet = true;
}

PVOID WdfObjectGetTypedContextWorker(WDFOBJECT Handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO TypeInfo)
{
    // Only devices carry typed contexts here; any other handle gives nullptr.
    WDFDEVICE__ *device = FindDevice(static_cast<WDFDEVICE>(Handle));
    if (device == nullptr) {
        return nullptr;
    }
    PCWDF_OBJECT_CONTEXT_TYPE_INFO own = device->attributes.ContextTypeInfo;
    // Types match by name with strcmp, not by the address of the type info. A device made without
    // a context type records a kernel error.
    if (own == nullptr || std::strcmp(own->ContextName, TypeInfo->ContextName) != 0) {
        KernelError("typed context of another type asked for");
        return nullptr;
    }
    return device->context;
}

ULONG WdfCmResourceListGetCount(WDFCMRESLIST List)
{
    return ULONG(List->list.size());
}

PCM_PARTIAL_RESOURCE_DESCRIPTOR WdfCmResourceListGetDescriptor(WDFCMRESLIST List, ULONG Index)
{
    // An index past the end gives nullptr instead of reading outside the list.
    return Index < List->list.size() ? &List->list[Index] : nullptr;
}

NTSTATUS WdfDmaEnablerCreate(WDFDEVICE Device, PWDF_DMA_ENABLER_CONFIG Config, PWDF_OBJECT_ATTRIBUTES,
                             WDFDMAENABLER *DmaEnablerHandle)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (TakeFault(Fault::DmaEnablerCreate, &status)) {
        return status;
    }
    auto enabler = std::make_unique<WDFDMAENABLER__>();
    enabler->config = *Config;
    *DmaEnablerHandle = enabler.get();
    // The device owns the enabler, which WdfCommonBufferCreate relies on to find the buffer's
    // owner.
    Device->enablers.push_back(std::move(enabler));
    return STATUS_SUCCESS;
}

NTSTATUS WdfCommonBufferCreate(WDFDMAENABLER DmaEnabler, size_t Length, PWDF_OBJECT_ATTRIBUTES,
                               WDFCOMMONBUFFER *CommonBuffer)
{
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (TakeFault(Fault::CommonBufferCreate, &status)) {
        return status;
    }
    WDFDEVICE__ *owner = nullptr;
    // Scans every device's enablers to find the one that owns DmaEnabler.
    for (auto &device : M().devices) {
        for (auto &enabler : device->enablers) {
            if (enabler.get() == DmaEnabler) {
                owner = device.get();
            }
        }
    }
    // An enabler from no device, a zero length, or a length above the enabler's MaximumLength is
    // refused. A length equal to MaximumLength is allowed.
    if (owner == nullptr || Length == 0 || Length > DmaEnabler->config.MaximumLength) {
        return STATUS_INVALID_PARAMETER;
    }
    auto buffer = std::make_unique<WDFCOMMONBUFFER__>();
    // Rounds up to whole 4096-byte pages: 0x1000 stays 0x1000 and 0x1001 becomes 0x2000.
    size_t rounded = (Length + 4095) & ~size_t(4095);
    buffer->va = std::aligned_alloc(4096, rounded);
    std::memset(buffer->va, 0xCD, rounded); // common buffers are not zeroed
    // The recorded length is the one asked for, not the rounded size.
    buffer->length = Length;
    buffer->la = M().nextLogical;
    // The machine's logical-address counter moves on by the rounded size, itself rounded up to
    // 0x10000, so a 0x1000 buffer advances it by 0x10000.
    M().nextLogical += (rounded + 0xFFFF) & ~uint64_t(0xFFFF);
    *CommonBuffer = buffer.get();
    owner->buffers.push_back(std::move(buffer));
    return STATUS_SUCCESS;
}

PVOID WdfCommonBufferGetAlignedVirtualAddress(WDFCOMMONBUFFER CommonBuffer)
{
    return CommonBuffer->va;
}

PHYSICAL_ADDRESS WdfCommonBufferGetAlignedLogicalAddress(WDFCOMMONBUFFER CommonBuffer)
{
    PHYSICAL_ADDRESS address;
    address.QuadPart = LONGLONG(CommonBuffer->la);
    return address;
}

size_t WdfCommonBufferGetLength(WDFCOMMONBUFFER CommonBuffer)
{
    return CommonBuffer->length;
}

VOID WdfRequestComplete(WDFREQUEST Request, NTSTATUS Status)
{
    // A second completion records a kernel error but still overwrites the status.
    if (Request->completed) {
        KernelError("request completed twice");
    }
    Request->completed = true;
    Request->status = Status;
}

} // extern "C"
