/* crashbell: driver entry, driver clean-up, device add and the refusal of every open. */
#include <ntddk.h>
#include <wdf.h>

#include "crashbell.h"
#include "trace.h"
#include "driver.tmh"

#ifdef ALLOC_PRAGMA
#pragma alloc_text(INIT, DriverEntry)
#pragma alloc_text(PAGE, CrashbellEvtDriverContextCleanup)
#pragma alloc_text(PAGE, CrashbellEvtDeviceAdd)
#endif

_Use_decl_annotations_
NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    WDF_DRIVER_CONFIG config;
    WDF_OBJECT_ATTRIBUTES attributes;
    NTSTATUS status;

    WPP_INIT_TRACING(DriverObject, RegistryPath);
    TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_DRIVER, "driver entry");

    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.EvtCleanupCallback = CrashbellEvtDriverContextCleanup;
    WDF_DRIVER_CONFIG_INIT(&config, CrashbellEvtDeviceAdd);

    status = WdfDriverCreate(DriverObject, RegistryPath, &attributes, &config, WDF_NO_HANDLE);
    if (!NT_SUCCESS(status)) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_DRIVER, "WdfDriverCreate failed %#x", (ULONG)status);
        WPP_CLEANUP(DriverObject);
        return status;
    }

    DeviceAddress = 0;
    DeviceMode = 0;
    DeviceCapabilities = 0;
    DeviceAddressMapped = FALSE;
    DeviceOwner = NULL;
    TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_DRIVER, "driver entry done");
    return status;
}

_Use_decl_annotations_
VOID CrashbellEvtDriverContextCleanup(WDFOBJECT DriverObject)
{
    PAGED_CODE();
    TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_DRIVER, "driver clean-up");
    WPP_CLEANUP(WdfDriverWdmGetDriverObject((WDFDRIVER)DriverObject));
}

_Use_decl_annotations_
NTSTATUS CrashbellEvtDeviceAdd(WDFDRIVER Driver, PWDFDEVICE_INIT DeviceInit)
{
    WDF_PNPPOWER_EVENT_CALLBACKS pnpPowerCallbacks;
    WDF_FILEOBJECT_CONFIG fileConfig;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_DEVICE_STATE deviceState;
    WDFDEVICE device;
    NTSTATUS status;

    UNREFERENCED_PARAMETER(Driver);
    PAGED_CODE();

    TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_DRIVER, "device add");

    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnpPowerCallbacks);
    pnpPowerCallbacks.EvtDevicePrepareHardware = CrashbellEvtDevicePrepareHardware;
    pnpPowerCallbacks.EvtDeviceReleaseHardware = CrashbellEvtDeviceReleaseHardware;
    pnpPowerCallbacks.EvtDeviceD0Entry = CrashbellEvtDeviceD0Entry;
    pnpPowerCallbacks.EvtDeviceD0Exit = CrashbellEvtDeviceD0Exit;
    WdfDeviceInitSetPnpPowerEventCallbacks(DeviceInit, &pnpPowerCallbacks);

    WDF_FILEOBJECT_CONFIG_INIT(&fileConfig, CrashbellEvtDeviceFileCreate, NULL, NULL);
    WdfDeviceInitSetFileObjectConfig(DeviceInit, &fileConfig, WDF_NO_OBJECT_ATTRIBUTES);

    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    WDF_OBJECT_ATTRIBUTES_SET_CONTEXT_TYPE(&attributes, DEVICE_CONTEXT);
    status = WdfDeviceCreate(&DeviceInit, &attributes, &device);
    if (!NT_SUCCESS(status)) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_DRIVER, "WdfDeviceCreate failed %#x", (ULONG)status);
        return status;
    }

    WDF_DEVICE_STATE_INIT(&deviceState);
    deviceState.NotDisableable = WdfFalse;
    WdfDeviceSetDeviceState(device, &deviceState);

    TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_DRIVER, "device add done");
    return STATUS_SUCCESS;
}

/* Neither user mode nor another driver may open the device. */
_Use_decl_annotations_
VOID CrashbellEvtDeviceFileCreate(WDFDEVICE Device, WDFREQUEST Request, WDFFILEOBJECT FileObject)
{
    UNREFERENCED_PARAMETER(Device);
    UNREFERENCED_PARAMETER(FileObject);

    WdfRequestComplete(Request, STATUS_ACCESS_DENIED);
}
