/* dumpnote: device context and routines of the crash-dump note driver. */
#ifndef DUMPNOTE_H
#define DUMPNOTE_H

#include <ntddk.h>
#include <wdf.h>

#include "config_device.h"
#include "note.h"

EXTERN_C_START

#define DUMPNOTE_POOL_TAG(a, b, c, d) ((ULONG)(a) | ((ULONG)(b) << 8) | ((ULONG)(c) << 16) | ((ULONG)(d) << 24))
#define DUMPNOTE_CAPTURE_TAG  DUMPNOTE_POOL_TAG('m', 'd', 'm', 'p')
#define DUMPNOTE_DEBUGGER_TAG DUMPNOTE_POOL_TAG('k', 'd', 'b', 'g')

/* The persistent thread state: dump header, then a triage header naming the debugger data. */
#define DUMPNOTE_CAPTURE_SIZE 0x40000
#define DUMPNOTE_TRIAGE_DEBUGGER_DATA_OFFSET 0x2070
#define DUMPNOTE_TRIAGE_DEBUGGER_DATA_SIZE   0x2074

typedef struct _DEVICE_CONTEXT {
    ULONG64 IoBase;
    ULONG IoLength;
    USHORT VmcoreinfoSelector;
    WDFCOMMONBUFFER CommonBuffer;
    WDFDMAENABLER DmaEnabler;
    PVOID EntryVa;
    PVOID NoteVa;
    ULONG64 EntryLa;
    ULONG64 NoteLa;
    PVOID DmaAccessVa;
    ULONG64 DmaAccessLa;
    PVOID DebuggerData;
} DEVICE_CONTEXT, *PDEVICE_CONTEXT;

WDF_DECLARE_CONTEXT_TYPE(DEVICE_CONTEXT)

DRIVER_INITIALIZE DriverEntry;
EVT_WDF_OBJECT_CONTEXT_CLEANUP DumpnoteEvtDriverContextCleanup;
EVT_WDF_DRIVER_DEVICE_ADD DumpnoteEvtDeviceAdd;
EVT_WDF_DEVICE_PREPARE_HARDWARE DumpnoteEvtDevicePrepareHardware;
EVT_WDF_DEVICE_RELEASE_HARDWARE DumpnoteEvtDeviceReleaseHardware;
EVT_WDF_DEVICE_D0_ENTRY DumpnoteEvtDeviceD0Entry;
EVT_WDF_DEVICE_D0_EXIT DumpnoteEvtDeviceD0Exit;

/* Device add's DMA part: enabler, common buffer and the addresses within it. */
_IRQL_requires_max_(PASSIVE_LEVEL)
NTSTATUS CreateDmaBuffer(_In_ WDFDEVICE Device, _Inout_ PDEVICE_CONTEXT Context);

_IRQL_requires_max_(PASSIVE_LEVEL)
VOID SetupBufferAddresses(_Inout_ PDEVICE_CONTEXT Context);

_IRQL_requires_max_(PASSIVE_LEVEL)
NTSTATUS InitConfigDevice(_Inout_ PDEVICE_CONTEXT Context);

_IRQL_requires_max_(PASSIVE_LEVEL)
NTSTATUS CaptureDebuggerData(_Inout_ PDEVICE_CONTEXT Context);

_IRQL_requires_max_(PASSIVE_LEVEL)
NTSTATUS InitCrashDumpHeader(_Inout_ PDEVICE_CONTEXT Context);

_IRQL_requires_max_(PASSIVE_LEVEL)
NTSTATUS SendVmcoreinfoEntry(_Inout_ PDEVICE_CONTEXT Context);

_IRQL_requires_max_(PASSIVE_LEVEL)
VOID ReleaseDebuggerData(_Inout_ PDEVICE_CONTEXT Context);

/* Exported by the kernel; the kit's headers do not declare it. */
NTKERNELAPI
ULONG KeCapturePersistentThreadState(_In_ PCONTEXT Context, _In_opt_ PKTHREAD Thread, _In_ ULONG BugCheckCode,
                                     _In_ ULONG_PTR BugCheckParameter1, _In_ ULONG_PTR BugCheckParameter2,
                                     _In_ ULONG_PTR BugCheckParameter3, _In_ ULONG_PTR BugCheckParameter4,
                                     _Out_writes_bytes_all_(DUMPNOTE_CAPTURE_SIZE) PVOID VirtualAddress);

EXTERN_C_END

#endif
