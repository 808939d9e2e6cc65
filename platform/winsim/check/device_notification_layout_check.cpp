// Compiled, never run, in every build: the device-notification records, event and device types and flags of the
// stand-in have the Windows names, values and layouts (32 and 64 bits), and a service's registration for a volume's
// media events compiles against the real headers too.
#include <windows.h>

#include <initguid.h>

#include <dbt.h>
#include <ioevent.h>

#include <stddef.h>
#include <string.h>

constexpr size_t kPointer = sizeof(void*);

static_assert(sizeof(DEV_BROADCAST_HDR) == 12 && offsetof(DEV_BROADCAST_HDR, dbch_devicetype) == 4 &&
              offsetof(DEV_BROADCAST_HDR, dbch_reserved) == 8);
static_assert(offsetof(DEV_BROADCAST_HANDLE, dbch_devicetype) == 4 &&
              offsetof(DEV_BROADCAST_HANDLE, dbch_reserved) == 8);
static_assert(offsetof(DEV_BROADCAST_HANDLE, dbch_handle) == (kPointer == 8 ? 16 : 12));
static_assert(offsetof(DEV_BROADCAST_HANDLE, dbch_hdevnotify) == (kPointer == 8 ? 24 : 16));
static_assert(offsetof(DEV_BROADCAST_HANDLE, dbch_eventguid) == (kPointer == 8 ? 32 : 20));
static_assert(offsetof(DEV_BROADCAST_HANDLE, dbch_nameoffset) == (kPointer == 8 ? 48 : 36));
static_assert(offsetof(DEV_BROADCAST_HANDLE, dbch_data) == (kPointer == 8 ? 52 : 40));
static_assert(sizeof(DEV_BROADCAST_HANDLE) == (kPointer == 8 ? 56 : 44));
static_assert(sizeof(HDEVNOTIFY) == kPointer);

static_assert(DBT_DEVICEARRIVAL == 0x8000 && DBT_DEVICEREMOVECOMPLETE == 0x8004 && DBT_CUSTOMEVENT == 0x8006);
static_assert(DBT_DEVTYP_VOLUME == 2 && DBT_DEVTYP_DEVICEINTERFACE == 5 && DBT_DEVTYP_HANDLE == 6);
static_assert(DEVICE_NOTIFY_WINDOW_HANDLE == 0 && DEVICE_NOTIFY_SERVICE_HANDLE == 1 &&
              DEVICE_NOTIFY_ALL_INTERFACE_CLASSES == 4);

// Registers a service status handle for the media events of an open volume; the notification handle or null.
HDEVNOTIFY DeviceNotificationCheckRegister(SERVICE_STATUS_HANDLE status, HANDLE volume)
{
    DEV_BROADCAST_HANDLE filter = {};
    filter.dbch_size = sizeof filter;
    filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
    filter.dbch_handle = volume;
    return RegisterDeviceNotificationW(status, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);
}

// Whether a received record is a media arrival (compared whole, as IsEqualGUID does).
bool DeviceNotificationCheckIsArrival(const DEV_BROADCAST_HANDLE* record)
{
    return memcmp(&record->dbch_eventguid, &GUID_IO_MEDIA_ARRIVAL, sizeof(GUID)) == 0 &&
           UnregisterDeviceNotification(record->dbch_hdevnotify);
}
