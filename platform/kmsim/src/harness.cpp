// The framework's sequences as the harness plays them: load, add, start, power, stop, remove, open, unload.
#include "machine.h"

using namespace kmsim::detail;

namespace kmsim {

namespace {

WDFDEVICE__ *Device(WDFDEVICE device)
{
    return FindDevice(device);
}

void DeleteDevice(WDFDEVICE device)
{
    auto &devices = M().devices;
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        if (it->get() == device) {
            devices.erase(it);
            return;
        }
    }
}

} // namespace

CM_PARTIAL_RESOURCE_DESCRIPTOR PortResource(uint64_t start, uint32_t length, bool ioSpace)
{
    CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
    d.Type = CmResourceTypePort;
    d.ShareDisposition = CmResourceShareDeviceExclusive;
    d.Flags = ioSpace ? CM_RESOURCE_PORT_IO : CM_RESOURCE_PORT_MEMORY;
    d.u.Port.Start.QuadPart = LONGLONG(start);
    d.u.Port.Length = length;
    return d;
}

CM_PARTIAL_RESOURCE_DESCRIPTOR MemoryResource(uint64_t start, uint32_t length)
{
    CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
    d.Type = CmResourceTypeMemory;
    d.ShareDisposition = CmResourceShareDeviceExclusive;
    d.Flags = CM_RESOURCE_MEMORY_READ_WRITE;
    d.u.Memory.Start.QuadPart = LONGLONG(start);
    d.u.Memory.Length = length;
    return d;
}

CM_PARTIAL_RESOURCE_DESCRIPTOR InterruptResource(uint32_t vector)
{
    CM_PARTIAL_RESOURCE_DESCRIPTOR d{};
    d.Type = CmResourceTypeInterrupt;
    d.ShareDisposition = CmResourceShareShared;
    d.u.Interrupt.Level = USHORT(vector);
    d.u.Interrupt.Vector = vector;
    d.u.Interrupt.Affinity = 1;
    return d;
}

NTSTATUS LoadDriver(PDRIVER_INITIALIZE driverEntry)
{
    static WCHAR path[] = {'\\', 'R', 'E', 'G', 'I', 'S', 'T', 'R', 'Y', 0};
    UNICODE_STRING registryPath{USHORT(sizeof(path) - 2), USHORT(sizeof(path)), path};
    M().driverObject = std::make_unique<DRIVER_OBJECT>();
    NTSTATUS status = driverEntry(M().driverObject.get(), &registryPath);
    if (!NT_SUCCESS(status)) {
        M().driver.reset();
        M().driverObject.reset();
    } else if (!M().driver) {
        KernelError("driver entry succeeded without a framework driver object");
    }
    return status;
}

bool DriverLoaded()
{
    return M().driver != nullptr;
}

void UnloadDriver()
{
    if (!M().devices.empty()) {
        KernelError("driver unloaded while it has devices");
    }
    if (M().driver && M().driver->attributes.EvtCleanupCallback != nullptr) {
        M().driver->attributes.EvtCleanupCallback(M().driver.get());
    }
    M().driver.reset();
    M().driverObject.reset();
}

NTSTATUS AddDevice(WDFDEVICE *device)
{
    if (!M().driver) {
        KernelError("device added without a driver");
        return STATUS_UNSUCCESSFUL;
    }
    WDFDEVICE_INIT init;
    size_t before = M().devices.size();
    NTSTATUS status = M().driver->config.EvtDriverDeviceAdd(M().driver.get(), &init);
    WDFDEVICE created = M().devices.size() > before ? M().devices.back().get() : nullptr;
    if (!NT_SUCCESS(status)) {
        if (created != nullptr) {
            DeleteDevice(created); // the framework deletes a device whose add failed
        }
        created = nullptr;
    } else if (created == nullptr) {
        KernelError("device add succeeded without a device");
    }
    if (device != nullptr) {
        *device = created;
    }
    return status;
}

size_t Devices()
{
    return M().devices.size();
}

NTSTATUS PrepareHardware(WDFDEVICE device, const ResourceList &translated)
{
    WDFDEVICE__ *d = Device(device);
    d->translated.list = translated;
    d->raw.list = translated;
    d->prepared = true;
    return d->pnp.EvtDevicePrepareHardware ? d->pnp.EvtDevicePrepareHardware(device, &d->raw, &d->translated)
                                           : STATUS_SUCCESS;
}

NTSTATUS ReleaseHardware(WDFDEVICE device)
{
    WDFDEVICE__ *d = Device(device);
    d->prepared = false;
    return d->pnp.EvtDeviceReleaseHardware ? d->pnp.EvtDeviceReleaseHardware(device, &d->translated)
                                           : STATUS_SUCCESS;
}

NTSTATUS D0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE previous)
{
    WDFDEVICE__ *d = Device(device);
    NTSTATUS status = d->pnp.EvtDeviceD0Entry ? d->pnp.EvtDeviceD0Entry(device, previous) : STATUS_SUCCESS;
    d->inD0 = NT_SUCCESS(status);
    return status;
}

NTSTATUS D0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE target)
{
    WDFDEVICE__ *d = Device(device);
    d->inD0 = false;
    return d->pnp.EvtDeviceD0Exit ? d->pnp.EvtDeviceD0Exit(device, target) : STATUS_SUCCESS;
}

NTSTATUS StartDevice(WDFDEVICE device, const ResourceList &translated)
{
    NTSTATUS status = PrepareHardware(device, translated);
    if (NT_SUCCESS(status)) {
        status = D0Entry(device, WdfPowerDeviceD3Final);
    }
    if (!NT_SUCCESS(status)) {
        ReleaseHardware(device);
    }
    return status;
}

void StopDevice(WDFDEVICE device)
{
    WDFDEVICE__ *d = Device(device);
    if (d->inD0) {
        D0Exit(device, WdfPowerDeviceD3Final);
    }
    if (d->prepared) {
        ReleaseHardware(device);
    }
}

NTSTATUS RestartDevice(WDFDEVICE device, const ResourceList &translated)
{
    StopDevice(device);
    return StartDevice(device, translated);
}

void RemoveDevice(WDFDEVICE device)
{
    StopDevice(device);
    DeleteDevice(device);
}

void SurpriseRemoveDevice(WDFDEVICE device)
{
    M().hardwareGone = true;
    RemoveDevice(device);
    M().hardwareGone = false;
}

NTSTATUS OpenDevice(WDFDEVICE device)
{
    WDFDEVICE__ *d = Device(device);
    if (!d->hasFile || d->file.EvtDeviceFileCreate == nullptr) {
        return STATUS_SUCCESS;
    }
    WDFREQUEST__ request;
    d->file.EvtDeviceFileCreate(device, &request, reinterpret_cast<WDFFILEOBJECT>(&request));
    if (!request.completed) {
        KernelError("create request left uncompleted");
        return STATUS_UNSUCCESSFUL;
    }
    return request.status;
}

const WDF_PNPPOWER_EVENT_CALLBACKS *PnpPowerCallbacks(WDFDEVICE device)
{
    return &Device(device)->pnp;
}

const WDF_FILEOBJECT_CONFIG *FileObjectConfig(WDFDEVICE device)
{
    WDFDEVICE__ *d = Device(device);
    return d->hasFile ? &d->file : nullptr;
}

const WDF_DEVICE_STATE *DeviceState(WDFDEVICE device)
{
    WDFDEVICE__ *d = Device(device);
    return d->stateSet ? &d->state : nullptr;
}

const WDF_DMA_ENABLER_CONFIG *DmaEnablerConfig(WDFDEVICE device)
{
    WDFDEVICE__ *d = Device(device);
    return d->enablers.empty() ? nullptr : &d->enablers.front()->config;
}

const WDF_DRIVER_CONFIG *DriverConfig()
{
    return M().driver ? &M().driver->config : nullptr;
}

const WDF_OBJECT_ATTRIBUTES *DriverAttributes()
{
    return M().driver ? &M().driver->attributes : nullptr;
}

} // namespace kmsim
