// Device notifications of services (store part device_notifications): which service run registered for which
// drive's volume through which of its handles, and the delivery of media arrival and removal to those services.
#pragma once

#include <windows.h>

#include <sqlite3.h>

#include <string>

namespace winsim {

struct DeviceRegistration {
    std::string service;     // lookup form
    long long generation;    // the service's start: the registration ends with that run
    char drive;              // the drive whose volume the handle opened
    long long volume_handle; // the handle's value in the registering process
};

// Records a registration (inside a transaction); its id is the notification handle's value.
bool DeviceRegistrationAdd(sqlite3* db, const DeviceRegistration& registration, long long* id);
// Removes registration `id` if it belongs to that service run; false (ERROR_INVALID_HANDLE) otherwise.
bool DeviceRegistrationRemove(sqlite3* db, long long id, const std::string& service, long long generation);

// Delivers GUID_IO_MEDIA_ARRIVAL (or GUID_IO_MEDIA_REMOVAL) as SERVICE_CONTROL_DEVICEEVENT, DBT_CUSTOMEVENT, to
// every running service registered for the drive's volume, one after the other, each with its own handle values.
// Registrations of runs that have ended are dropped; a service that does not answer is noted in the diagnostics log.
// False with a message when the store fails.
bool DeviceEventsDeliverMedia(char drive, bool arrival, std::string* error);

}  // namespace winsim
