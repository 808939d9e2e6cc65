/* dumpnote: hardware preparation, debugger-data capture, note publication and release. */
#include <ntddk.h>
#include <wdf.h>

#include "dumpnote.h"
#include "trace.h"
#include "device.tmh"

#ifdef ALLOC_PRAGMA
#pragma alloc_text(PAGE, DumpnoteEvtDevicePrepareHardware)
#pragma alloc_text(PAGE, DumpnoteEvtDeviceReleaseHardware)
#pragma alloc_text(PAGE, DumpnoteEvtDeviceD0Entry)
#pragma alloc_text(PAGE, DumpnoteEvtDeviceD0Exit)
#endif

_Use_decl_annotations_
NTSTATUS DumpnoteEvtDevicePrepareHardware(WDFDEVICE Device, WDFCMRESLIST ResourcesRaw,
                                          WDFCMRESLIST ResourcesTranslated)
{
    PDEVICE_CONTEXT context = WdfObjectGetTypedContext(Device, DEVICE_CONTEXT);
    PCM_PARTIAL_RESOURCE_DESCRIPTOR descriptor;
    BOOLEAN found = FALSE;
    NTSTATUS status;
    ULONG i;

    UNREFERENCED_PARAMETER(ResourcesRaw);
    PAGED_CODE();

    if (WdfCmResourceListGetCount(ResourcesTranslated) == 0) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_DEVICE, "no resources");
        return STATUS_RESOURCE_IN_USE;
    }

    /* The last I/O-space port range wins. */
    for (i = 0; i < WdfCmResourceListGetCount(ResourcesTranslated); i++) {
        descriptor = WdfCmResourceListGetDescriptor(ResourcesTranslated, i);
        if (descriptor == NULL || descriptor->Type != CmResourceTypePort ||
            (descriptor->Flags & CM_RESOURCE_PORT_IO) == 0) {
            continue;
        }
        context->IoBase = (ULONG64)descriptor->u.Port.Start.QuadPart;
        context->IoLength = descriptor->u.Port.Length;
        found = TRUE;
        TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_DEVICE, "I/O ports %#llx-%#llx", (unsigned long long)context->IoBase,
                    (unsigned long long)(context->IoBase + context->IoLength));
    }
    if (!found) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_DEVICE, "no I/O port resource");
        return STATUS_RESOURCE_IN_USE;
    }

    /* A device without the item or without DMA still starts; it publishes nothing. */
    status = InitConfigDevice(context);
    if (!NT_SUCCESS(status)) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_DEVICE, "device initialisation failed %#x", (ULONG)status);
    }
    return STATUS_SUCCESS;
}

_Use_decl_annotations_
NTSTATUS InitConfigDevice(PDEVICE_CONTEXT Context)
{
    NTSTATUS status;

    if (!NT_SUCCESS(CfgReadSignature(Context->IoBase)) ||
        !NT_SUCCESS(CfgCheckFeatures(Context->IoBase, FW_CFG_FEATURE_DMA)) ||
        !NT_SUCCESS(CfgCheckDmaSignature(Context->IoBase))) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_DEVICE, "not a firmware configuration device with DMA");
        return STATUS_UNSUCCESSFUL;
    }

    status = CfgFindFile(Context->IoBase, FW_CFG_VMCOREINFO_FILENAME, &Context->VmcoreinfoSelector,
                         FW_CFG_VMCOREINFO_ENTRY_SIZE);
    if (!NT_SUCCESS(status)) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_DEVICE, "no usable \"%s\" item %#x", FW_CFG_VMCOREINFO_FILENAME,
                    (ULONG)status);
        return status;
    }
    TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_DEVICE, "\"%s\" has selector %#x", FW_CFG_VMCOREINFO_FILENAME,
                Context->VmcoreinfoSelector);

    status = CaptureDebuggerData(Context);
    if (!NT_SUCCESS(status)) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_DEVICE, "debugger data capture failed %#x", (ULONG)status);
        return status;
    }
    return STATUS_SUCCESS;
}

_Use_decl_annotations_
NTSTATUS CaptureDebuggerData(PDEVICE_CONTEXT Context)
{
    CONTEXT processorContext;
    PUCHAR capture;
    ULONG offset;
    ULONG size;
    NTSTATUS status;

    RtlZeroMemory(&processorContext, sizeof(processorContext));

    capture = (PUCHAR)ExAllocatePoolWithTag(NonPagedPoolNx, DUMPNOTE_CAPTURE_SIZE, DUMPNOTE_CAPTURE_TAG);
    if (capture == NULL) {
        return STATUS_MEMORY_NOT_ALLOCATED;
    }
    RtlZeroMemory(capture, DUMPNOTE_CAPTURE_SIZE);

    KeCapturePersistentThreadState(&processorContext, NULL, 0, 0, 0, 0, 0, capture);

    RtlCopyMemory(&offset, capture + DUMPNOTE_TRIAGE_DEBUGGER_DATA_OFFSET, sizeof(offset));
    RtlCopyMemory(&size, capture + DUMPNOTE_TRIAGE_DEBUGGER_DATA_SIZE, sizeof(size));
    TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_DRIVER, "debugger data of %#x bytes at %#x", size, offset);

    if (size == 0 || (ULONG64)offset + size > DUMPNOTE_CAPTURE_SIZE) {
        status = STATUS_INVALID_BUFFER_SIZE;
    } else {
        Context->DebuggerData = ExAllocatePoolWithTag(NonPagedPoolNx, size, DUMPNOTE_DEBUGGER_TAG);
        if (Context->DebuggerData == NULL) {
            status = STATUS_MEMORY_NOT_ALLOCATED;
        } else {
            RtlCopyMemory(Context->DebuggerData, capture + offset, size);
            status = STATUS_SUCCESS;
        }
    }

    ExFreePoolWithTag(capture, DUMPNOTE_CAPTURE_TAG);
    return status;
}

_Use_decl_annotations_
NTSTATUS DumpnoteEvtDeviceD0Entry(WDFDEVICE Device, WDF_POWER_DEVICE_STATE PreviousState)
{
    PDEVICE_CONTEXT context = WdfObjectGetTypedContext(Device, DEVICE_CONTEXT);
    NTSTATUS status;

    UNREFERENCED_PARAMETER(PreviousState);
    PAGED_CODE();

    if (context->DebuggerData == NULL) {
        return STATUS_SUCCESS;
    }

    NoteWriteHeader(context->NoteVa);
    NoteWriteEntry(context->EntryVa, context->NoteLa);

    status = InitCrashDumpHeader(context);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return SendVmcoreinfoEntry(context);
}

_Use_decl_annotations_
NTSTATUS InitCrashDumpHeader(PDEVICE_CONTEXT Context)
{
    ULONG needed = 0;
    NTSTATUS status;

    TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_REGISTER, "building the crash-dump header");
    status = KeInitializeCrashDumpHeader(DUMP_TYPE_FULL, 0, NoteDumpHeader(Context->NoteVa),
                                         DUMPNOTE_DUMP_HEADER_SIZE, &needed);
    if (!NT_SUCCESS(status)) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_REGISTER, "KeInitializeCrashDumpHeader failed %#x", (ULONG)status);
        return status;
    }
    NoteSetDebuggerData(Context->NoteVa, (ULONG64)(ULONG_PTR)Context->DebuggerData);
    return STATUS_SUCCESS;
}

_Use_decl_annotations_
NTSTATUS SendVmcoreinfoEntry(PDEVICE_CONTEXT Context)
{
    TraceEvents(TRACE_LEVEL_VERBOSE, TRACE_REGISTER, "sending the vmcoreinfo entry");
    return CfgDmaWrite(Context->IoBase, Context->EntryLa, Context->VmcoreinfoSelector, FW_CFG_VMCOREINFO_ENTRY_SIZE,
                       (PFW_CFG_DMA_ACCESS)Context->DmaAccessVa, Context->DmaAccessLa);
}

_Use_decl_annotations_
NTSTATUS DumpnoteEvtDeviceD0Exit(WDFDEVICE Device, WDF_POWER_DEVICE_STATE TargetState)
{
    UNREFERENCED_PARAMETER(Device);
    UNREFERENCED_PARAMETER(TargetState);
    PAGED_CODE();

    /* The published entry stays with the host while the device sleeps. */
    return STATUS_SUCCESS;
}

_Use_decl_annotations_
NTSTATUS DumpnoteEvtDeviceReleaseHardware(WDFDEVICE Device, WDFCMRESLIST ResourcesTranslated)
{
    UNREFERENCED_PARAMETER(ResourcesTranslated);
    PAGED_CODE();

    ReleaseDebuggerData(WdfObjectGetTypedContext(Device, DEVICE_CONTEXT));
    return STATUS_SUCCESS;
}

_Use_decl_annotations_
VOID ReleaseDebuggerData(PDEVICE_CONTEXT Context)
{
    if (Context->DebuggerData == NULL) {
        return;
    }

    /* The host may read the note at any moment: it stops naming the copy before the copy goes. */
    NoteSetDebuggerData(Context->NoteVa, 0);
    ExFreePoolWithTag(Context->DebuggerData, DUMPNOTE_DEBUGGER_TAG);
    Context->DebuggerData = NULL;
    (VOID)SendVmcoreinfoEntry(Context);

    /*
     * Withdraw the note: the common buffer may be freed with the device before the next D0 entry publishes it
     * again, so the host is told that there is no note rather than left with an address that may be reused.
     */
    NoteWriteEmptyEntry(Context->EntryVa);
    (VOID)SendVmcoreinfoEntry(Context);
}
