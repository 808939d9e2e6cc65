/* crashbell: device context, driver-wide state and routines of the panic device driver. */
#ifndef CRASHBELL_H
#define CRASHBELL_H

#include <ntddk.h>
#include <wdf.h>

#include "panic_register.h"

EXTERN_C_START

/* DeviceMode bits: the forms of the devices prepared since the driver loaded. */
#define CRASHBELL_MODE_PORT   0x01
#define CRASHBELL_MODE_MEMORY 0x02

#define CRASHBELL_COMPONENT_PORT   "Crashbell"
#define CRASHBELL_COMPONENT_MEMORY "Crashbell-PCI"

/* Length under which the panicked callback is registered; any other length is not this driver's call. */
#define CRASHBELL_CALLBACK_LENGTH 8

typedef struct _DEVICE_CONTEXT {
    ULONG_PTR PortAddress;
    ULONG PortLength;
    BOOLEAN PortMapped;
    PVOID MemAddress;
    ULONG MemLength;
} DEVICE_CONTEXT, *PDEVICE_CONTEXT;

WDF_DECLARE_CONTEXT_TYPE(DEVICE_CONTEXT)

/* Driver-wide state; the driver serves one device at a time. */
extern UCHAR DeviceCapabilities;
extern UCHAR DeviceMode;
extern BOOLEAN CrashLoadedSent;
extern ULONG_PTR DeviceAddress;
extern BOOLEAN DeviceAddressMapped;   /* DeviceAddress is a mapping, not a port number */
extern WDFDEVICE DeviceOwner;         /* the device whose register DeviceAddress names */
extern KBUGCHECK_CALLBACK_RECORD PanicRecord;
extern KBUGCHECK_REASON_CALLBACK_RECORD CrashLoadedRecord;

DRIVER_INITIALIZE DriverEntry;
EVT_WDF_OBJECT_CONTEXT_CLEANUP CrashbellEvtDriverContextCleanup;
EVT_WDF_DRIVER_DEVICE_ADD CrashbellEvtDeviceAdd;
EVT_WDF_DEVICE_FILE_CREATE CrashbellEvtDeviceFileCreate;
EVT_WDF_DEVICE_PREPARE_HARDWARE CrashbellEvtDevicePrepareHardware;
EVT_WDF_DEVICE_RELEASE_HARDWARE CrashbellEvtDeviceReleaseHardware;
EVT_WDF_DEVICE_D0_ENTRY CrashbellEvtDeviceD0Entry;
EVT_WDF_DEVICE_D0_EXIT CrashbellEvtDeviceD0Exit;

/* D0 entry and exit: each record is registered at most once at a time. */
_IRQL_requires_max_(PASSIVE_LEVEL)
VOID RegisterPanicCallbacks(_In_ ULONG_PTR Address, _In_z_ PCSTR Component);

_IRQL_requires_max_(PASSIVE_LEVEL)
VOID DeregisterPanicCallbacks(VOID);

/* Called by the kernel during a bug check, at HIGH_LEVEL. */
KBUGCHECK_CALLBACK_ROUTINE PanicBugCheckCallback;
KBUGCHECK_REASON_CALLBACK_ROUTINE CrashLoadedCallback;

EXTERN_C_END

#endif
