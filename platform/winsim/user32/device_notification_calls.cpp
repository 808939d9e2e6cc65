// RegisterDeviceNotificationW and UnregisterDeviceNotification for services: a service status handle as the
// recipient and a DEV_BROADCAST_HANDLE filter naming an open volume. The stand-in's refusals: another recipient kind
// (a window) ERROR_INVALID_PARAMETER, a missing filter ERROR_INVALID_PARAMETER, a filter that is not a whole
// DEV_BROADCAST_HANDLE ERROR_INVALID_DATA, a recipient that is not this process's status handle or a handle that is
// not an open volume ERROR_INVALID_HANDLE.
#include <windows.h>

#include <dbt.h>

#include "core/failure_injection.h"
#include "kernel32/file_object.h"
#include "services/service_db.h"
#include "services/service_dispatcher.h"
#include "device_notifications.h"

using namespace winsim;

namespace {

// The drive of an open volume handle; 0 with ERROR_INVALID_HANDLE for any other handle.
char VolumeOfHandle(HANDLE handle)
{
    FileObject* file = RecordFromHandle<FileObject>(handle, &kFileKind);
    if (file == nullptr) {
        return 0;
    }
    char drive = file->volume;
    ObjectRelease(&file->header);
    if (drive == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return drive;
}

}  // namespace

extern "C" HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags)
{
    if (FailureInjected("RegisterDeviceNotificationW")) {
        return nullptr;
    }
    if (Flags != DEVICE_NOTIFY_SERVICE_HANDLE || NotificationFilter == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const DEV_BROADCAST_HANDLE* filter = static_cast<const DEV_BROADCAST_HANDLE*>(NotificationFilter);
    if (filter->dbch_size < sizeof(DEV_BROADCAST_HANDLE) || filter->dbch_devicetype != DBT_DEVTYP_HANDLE) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    DeviceRegistration registration = {};
    SERVICE_STATUS_HANDLE status = nullptr;
    if (hRecipient == nullptr || !DispatcherServiceRun(&registration.service, &registration.generation, &status) ||
        hRecipient != status) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    registration.drive = VolumeOfHandle(filter->dbch_handle);
    if (registration.drive == 0) {
        return nullptr;
    }
    registration.volume_handle = reinterpret_cast<intptr_t>(filter->dbch_handle);
    StoreTransaction transaction;
    long long id = 0;
    if (!ScmBegin(&transaction) || !DeviceRegistrationAdd(transaction.db, registration, &id) ||
        !transaction.Commit()) {
        return nullptr;
    }
    return reinterpret_cast<HDEVNOTIFY>(static_cast<intptr_t>(id));
}

extern "C" BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle)
{
    if (FailureInjected("UnregisterDeviceNotification")) {
        return FALSE;
    }
    // The handle names a registration of this process's service run.
    std::string service;
    long long generation = 0;
    SERVICE_STATUS_HANDLE status = nullptr;
    if (!DispatcherServiceRun(&service, &generation, &status)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    StoreTransaction transaction;
    return ScmBegin(&transaction) &&
           DeviceRegistrationRemove(transaction.db, reinterpret_cast<intptr_t>(Handle), service, generation) &&
           transaction.Commit();
}
