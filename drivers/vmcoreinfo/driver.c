/* dumpnote: driver entry, driver clean-up and device add with the DMA memory. */
#include <ntddk.h>
#include <wdf.h>

#include "dumpnote.h"
#include "trace.h"
#include "driver.tmh"

#ifdef ALLOC_PRAGMA
#pragma alloc_text(INIT, DriverEntry)
#pragma alloc_text(PAGE, DumpnoteEvtDriverContextCleanup)
#pragma alloc_text(PAGE, DumpnoteEvtDeviceAdd)
#pragma alloc_text(PAGE, CreateDmaBuffer)
#endif

_Use_decl_annotations_
NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    WDF_DRIVER_CONFIG config;
    WDF_OBJECT_ATTRIBUTES attributes;
    NTSTATUS status;

    WPP_INIT_TRACING(DriverObject, RegistryPath);

    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.EvtCleanupCallback = DumpnoteEvtDriverContextCleanup;
    WDF_DRIVER_CONFIG_INIT(&config, DumpnoteEvtDeviceAdd);

    status = WdfDriverCreate(DriverObject, RegistryPath, &attributes, &config, WDF_NO_HANDLE);
    if (!NT_SUCCESS(status)) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_DRIVER, "WdfDriverCreate failed %#x", (ULONG)status);
        WPP_CLEANUP(DriverObject);
    }
    return status;
}

_Use_decl_annotations_
VOID DumpnoteEvtDriverContextCleanup(WDFOBJECT DriverObject)
{
    PAGED_CODE();
    WPP_CLEANUP(WdfDriverWdmGetDriverObject((WDFDRIVER)DriverObject));
}

_Use_decl_annotations_
NTSTATUS DumpnoteEvtDeviceAdd(WDFDRIVER Driver, PWDFDEVICE_INIT DeviceInit)
{
    WDF_PNPPOWER_EVENT_CALLBACKS pnpPowerCallbacks;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_DEVICE_STATE deviceState;
    WDFDEVICE device;
    NTSTATUS status;

    UNREFERENCED_PARAMETER(Driver);
    PAGED_CODE();

    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnpPowerCallbacks);
    pnpPowerCallbacks.EvtDevicePrepareHardware = DumpnoteEvtDevicePrepareHardware;
    pnpPowerCallbacks.EvtDeviceReleaseHardware = DumpnoteEvtDeviceReleaseHardware;
    pnpPowerCallbacks.EvtDeviceD0Entry = DumpnoteEvtDeviceD0Entry;
    pnpPowerCallbacks.EvtDeviceD0Exit = DumpnoteEvtDeviceD0Exit;
    WdfDeviceInitSetPnpPowerEventCallbacks(DeviceInit, &pnpPowerCallbacks);

    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    WDF_OBJECT_ATTRIBUTES_SET_CONTEXT_TYPE(&attributes, DEVICE_CONTEXT);
    status = WdfDeviceCreate(&DeviceInit, &attributes, &device);
    if (!NT_SUCCESS(status)) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_DRIVER, "WdfDeviceCreate failed %#x", (ULONG)status);
        return status;
    }

    status = CreateDmaBuffer(device, WdfObjectGetTypedContext(device, DEVICE_CONTEXT));
    if (!NT_SUCCESS(status)) {
        return status;
    }

    WDF_DEVICE_STATE_INIT(&deviceState);
    deviceState.NotDisableable = WdfFalse;
    WdfDeviceSetDeviceState(device, &deviceState);
    return STATUS_SUCCESS;
}

_Use_decl_annotations_
NTSTATUS CreateDmaBuffer(WDFDEVICE Device, PDEVICE_CONTEXT Context)
{
    WDF_DMA_ENABLER_CONFIG dmaConfig;
    NTSTATUS status;

    PAGED_CODE();

    RtlZeroMemory(Context, sizeof(*Context));

    WDF_DMA_ENABLER_CONFIG_INIT(&dmaConfig, WdfDmaProfilePacket64, DUMPNOTE_COMMON_BUFFER_SIZE);
    status = WdfDmaEnablerCreate(Device, &dmaConfig, WDF_NO_OBJECT_ATTRIBUTES, &Context->DmaEnabler);
    if (!NT_SUCCESS(status)) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_DRIVER, "WdfDmaEnablerCreate failed %#x", (ULONG)status);
        return status;
    }
    TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_DRIVER, "DMA enabler created");

    status = WdfCommonBufferCreate(Context->DmaEnabler, DUMPNOTE_COMMON_BUFFER_SIZE, WDF_NO_OBJECT_ATTRIBUTES,
                                   &Context->CommonBuffer);
    if (!NT_SUCCESS(status)) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_DRIVER, "WdfCommonBufferCreate failed %#x", (ULONG)status);
        return status;
    }

    SetupBufferAddresses(Context);
    return STATUS_SUCCESS;
}

_Use_decl_annotations_
VOID SetupBufferAddresses(PDEVICE_CONTEXT Context)
{
    PUCHAR va = (PUCHAR)WdfCommonBufferGetAlignedVirtualAddress(Context->CommonBuffer);
    ULONG64 la = (ULONG64)WdfCommonBufferGetAlignedLogicalAddress(Context->CommonBuffer).QuadPart;

    Context->NoteVa = va + DUMPNOTE_NOTE_OFFSET;
    Context->NoteLa = la + DUMPNOTE_NOTE_OFFSET;
    Context->EntryVa = va + DUMPNOTE_ENTRY_OFFSET;
    Context->EntryLa = la + DUMPNOTE_ENTRY_OFFSET;
    Context->DmaAccessVa = va + DUMPNOTE_DMA_ACCESS_OFFSET;
    Context->DmaAccessLa = la + DUMPNOTE_DMA_ACCESS_OFFSET;
}
