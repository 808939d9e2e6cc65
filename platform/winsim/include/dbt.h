// Device notifications: the broadcast records a service's control handler receives with SERVICE_CONTROL_DEVICEEVENT,
// and the registration for them. (The Windows headers declare the registration calls, HDEVNOTIFY and the
// DEVICE_NOTIFY_* flags in winuser.h; the stand-in keeps them with the records.)
#pragma once

#include <windef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Event types.
#define DBT_DEVICEARRIVAL 0x8000
#define DBT_DEVICEQUERYREMOVE 0x8001
#define DBT_DEVICEQUERYREMOVEFAILED 0x8002
#define DBT_DEVICEREMOVEPENDING 0x8003
#define DBT_DEVICEREMOVECOMPLETE 0x8004
#define DBT_DEVICETYPESPECIFIC 0x8005
#define DBT_CUSTOMEVENT 0x8006

// Device types of a broadcast record.
#define DBT_DEVTYP_OEM 0x00000000
#define DBT_DEVTYP_VOLUME 0x00000002
#define DBT_DEVTYP_PORT 0x00000003
#define DBT_DEVTYP_DEVICEINTERFACE 0x00000005
#define DBT_DEVTYP_HANDLE 0x00000006

typedef struct _DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
} DEV_BROADCAST_HDR, *PDEV_BROADCAST_HDR;

typedef PVOID HDEVNOTIFY;
typedef HDEVNOTIFY* PHDEVNOTIFY;

// An event of an open device handle (a volume): `dbch_eventguid`, `dbch_nameoffset` and `dbch_data` only for
// DBT_CUSTOMEVENT.
typedef struct _DEV_BROADCAST_HANDLE {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
    HANDLE dbch_handle;
    HDEVNOTIFY dbch_hdevnotify;
    GUID dbch_eventguid;
    LONG dbch_nameoffset;
    BYTE dbch_data[1];
} DEV_BROADCAST_HANDLE, *PDEV_BROADCAST_HANDLE;

#define DEVICE_NOTIFY_WINDOW_HANDLE 0x00000000
#define DEVICE_NOTIFY_SERVICE_HANDLE 0x00000001
#define DEVICE_NOTIFY_ALL_INTERFACE_CLASSES 0x00000004

// Registers a service (hRecipient: its status handle, Flags DEVICE_NOTIFY_SERVICE_HANDLE) for the custom events of
// the volume a DEV_BROADCAST_HANDLE filter names. The registration ends with UnregisterDeviceNotification or with
// the service's run. Window recipients and device-interface filters are not there (ERROR_INVALID_PARAMETER).
HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags);
BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle);

#ifdef UNICODE
#define RegisterDeviceNotification RegisterDeviceNotificationW
#endif

#ifdef __cplusplus
}
#endif
