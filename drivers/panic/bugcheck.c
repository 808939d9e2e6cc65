/* crashbell: driver-wide state, the two bug-check callbacks and their registration. Non-pageable. */
#include <ntddk.h>
#include <wdf.h>

#include "crashbell.h"
#include "trace.h"
#include "bugcheck.tmh"

UCHAR DeviceCapabilities;
UCHAR DeviceMode;
BOOLEAN CrashLoadedSent;
ULONG_PTR DeviceAddress;
BOOLEAN DeviceAddressMapped;
WDFDEVICE DeviceOwner;
KBUGCHECK_CALLBACK_RECORD PanicRecord;
KBUGCHECK_REASON_CALLBACK_RECORD CrashLoadedRecord;

_Use_decl_annotations_
VOID RegisterPanicCallbacks(ULONG_PTR Address, PCSTR Component)
{
    KeInitializeCallbackRecord(&PanicRecord);
    KeInitializeCallbackRecord(&CrashLoadedRecord);

    if ((DeviceCapabilities & PVPANIC_PANICKED) &&
        !KeRegisterBugCheckCallback(&PanicRecord, PanicBugCheckCallback, (PVOID)Address, CRASHBELL_CALLBACK_LENGTH,
                                    (PUCHAR)Component)) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_DEVICE, "bug-check callback not registered");
    }
    if ((DeviceCapabilities & PVPANIC_CRASH_LOADED) &&
        !KeRegisterBugCheckReasonCallback(&CrashLoadedRecord, CrashLoadedCallback, KbCallbackDumpIo,
                                          (PUCHAR)Component)) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_DEVICE, "bug-check reason callback not registered");
    }
}

_Use_decl_annotations_
VOID DeregisterPanicCallbacks(VOID)
{
    if ((DeviceCapabilities & PVPANIC_PANICKED) && !KeDeregisterBugCheckCallback(&PanicRecord)) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_DEVICE, "bug-check callback not deregistered");
    }
    if ((DeviceCapabilities & PVPANIC_CRASH_LOADED) && !KeDeregisterBugCheckReasonCallback(&CrashLoadedRecord)) {
        TraceEvents(TRACE_LEVEL_ERROR, TRACE_DEVICE, "bug-check reason callback not deregistered");
    }
}

/* Runs at HIGH_LEVEL during the bug check: no trace, no lock, no allocation. */
_Use_decl_annotations_
VOID PanicBugCheckCallback(PVOID Buffer, ULONG Length)
{
    if (Buffer == NULL || Length != CRASHBELL_CALLBACK_LENGTH || CrashLoadedSent) {
        return;
    }
    PanicWriteRegister((ULONG_PTR)Buffer, DeviceAddressMapped, PVPANIC_PANICKED);
}

/* The first dump write of a crash tells the host once, then the callback removes itself. */
_Use_decl_annotations_
VOID CrashLoadedCallback(KBUGCHECK_CALLBACK_REASON Reason, struct _KBUGCHECK_REASON_CALLBACK_RECORD *Record,
                         PVOID ReasonSpecificData, ULONG ReasonSpecificDataLength)
{
    UNREFERENCED_PARAMETER(ReasonSpecificData);
    UNREFERENCED_PARAMETER(ReasonSpecificDataLength);

    if (DeviceAddress != 0 && Reason == KbCallbackDumpIo) {
        if (CrashLoadedSent) {
            KeDeregisterBugCheckReasonCallback(Record);
            return;
        }
        PanicWriteRegister(DeviceAddress, DeviceAddressMapped, PVPANIC_CRASH_LOADED);
        CrashLoadedSent = TRUE;
    }
    if (CrashLoadedSent) {
        KeDeregisterBugCheckReasonCallback(Record);
    }
}
