/*
 * Keeps services' device-notification registrations in the machine store and delivers media events
 * to them. The schema and module descriptor declare table device_notifications, which a reboot
 * clears, and route media changes to DeviceEventsDeliverMedia. Add and Remove work inside a
 * transaction the caller opens. Delivery opens its own transaction through CurrentRegistrations,
 * which drops registrations of ended service runs and commits before any control is sent, so
 * sending happens with no transaction open.
 */
#include "device_notifications.h"

#include <dbt.h>
#include <ioevent.h>

#include "core/diagnostics.h"
#include "core/error_text.h"
#include "core/machine_module.h"
#include "core/machine_store.h"
#include "core/sql_statement.h"
#include "services/service_channel.h"
#include "services/service_db.h"

#include <string.h>

#include <vector>

namespace winsim {
namespace {

// Ordered schema steps; the step count in kDeviceNotificationSchema is derived from this array's
// size.
const char* const kDeviceNotificationSteps[] = {
    // 1
    "CREATE TABLE device_notifications ("
    "  id INTEGER PRIMARY KEY,"               // the notification handle's value
    "  service TEXT NOT NULL,"                // lookup form
    "  generation INTEGER NOT NULL,"          // the service's start
    "  drive TEXT NOT NULL,"                  // the letter of the drive whose volume is watched
    "  volume_handle INTEGER NOT NULL,"       // in the registering process
    "  pid INTEGER NOT NULL);",
};

const SchemaPart kDeviceNotificationSchema = {
    "device_notifications", kDeviceNotificationSteps,
    static_cast<int>(sizeof kDeviceNotificationSteps / sizeof kDeviceNotificationSteps[0])};

// Null-terminated list that serves both as the module's tables and as what a reboot clears.
const char* const kDeviceNotificationTables[] = {"device_notifications", nullptr};

// One registration to notify: the service to send to, plus the handle value and id that go into
// its DEV_BROADCAST_HANDLE.
struct Delivery {
    std::string service;
    long long volume_handle;
    long long id;
};

// The registrations for the drive whose service run is still going; those of ended runs are dropped.
bool CurrentRegistrations(char drive, std::vector<Delivery>* deliveries)
{
    StoreTransaction transaction;
    if (!ScmBegin(&transaction)) {
        return false;
    }
    std::vector<Delivery> rows;
    // Kept parallel to rows by index, because Delivery has no generation field.
    std::vector<long long> generations;
    {
        // Ordered by id, so services are notified in registration order.
        SqlStatement select(transaction.db, "SELECT id, service, generation, volume_handle FROM device_notifications "
                                            "WHERE drive = ?1 ORDER BY id");
        select.Bind(std::string(1, drive));
        while (select.Next()) {
            // Columns by index are 0 id, 1 service, 2 generation and 3 volume_handle; the braces
            // follow Delivery's field order.
            rows.push_back({select.Text(1), select.Int(3), select.Int(0)});
            generations.push_back(select.Int(2));
        }
        // A stepping error after some rows returns without committing, so nothing is pruned or
        // delivered.
        if (select.Failed()) {
            return false;
        }
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        ServiceRuntime runtime;
        DWORD error = ScmReadRuntime(transaction.db, rows[i].service, &runtime);
        // A row survives only if the service's runtime can be read, is the same start and is not
        // stopped. For example, a row registered in generation 3 while the service now runs
        // generation 4 is deleted, and so is a row whose runtime read fails.
        if (error == ERROR_SUCCESS && runtime.generation == generations[i] &&
            runtime.status.dwCurrentState != SERVICE_STOPPED) {
            deliveries->push_back(rows[i]);
        } else if (!SqlStatement(transaction.db, "DELETE FROM device_notifications WHERE id = ?1")
                        .Bind(rows[i].id)
                        .Run()) {
            return false;
        }
    }
    // Deletions take effect only here; if the commit fails, false is returned and no event is
    // delivered.
    return transaction.Commit();
}

// Builds the bytes each service receives, carrying its own handle value and notification id, so
// two registrations on one drive get different records.
std::vector<BYTE> MediaRecord(const Delivery& delivery, const GUID& event)
{
    DEV_BROADCAST_HANDLE record = {};
    record.dbch_size = sizeof record;
    record.dbch_devicetype = DBT_DEVTYP_HANDLE;
    record.dbch_handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(delivery.volume_handle));
    record.dbch_hdevnotify = reinterpret_cast<HDEVNOTIFY>(static_cast<intptr_t>(delivery.id));
    record.dbch_eventguid = event;
    record.dbch_nameoffset = -1;  // no name follows
    std::vector<BYTE> bytes(sizeof record);
    memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

}  // namespace

extern const MachineModule kDeviceNotificationModule = {.name = "device notifications",
                                                        .schema = &kDeviceNotificationSchema,
                                                        .tables = kDeviceNotificationTables,
                                                        .reboot_clears = kDeviceNotificationTables,
                                                        .media_changed = DeviceEventsDeliverMedia};

// Stores the calling process's pid with the row; the row id SQLite assigns becomes the
// notification handle returned to the caller.
bool DeviceRegistrationAdd(sqlite3* db, const DeviceRegistration& registration, long long* id)
{
    bool added = SqlStatement(db, "INSERT INTO device_notifications (service, generation, drive, volume_handle, pid) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5)")
                     .Bind(registration.service)
                     .Bind(registration.generation)
                     .Bind(std::string(1, registration.drive))
                     .Bind(registration.volume_handle)
                     .Bind(static_cast<long long>(GetCurrentProcessId()))
                     .Run();
    if (!added) {
        return false;
    }
    *id = sqlite3_last_insert_rowid(db);
    return true;
}

bool DeviceRegistrationRemove(sqlite3* db, long long id, const std::string& service, long long generation)
{
    SqlStatement remove(db, "DELETE FROM device_notifications WHERE id = ?1 AND service = ?2 AND generation = ?3");
    if (!remove.Bind(id).Bind(service).Bind(generation).Run()) {
        return false;
    }
    // No changed row means the id is unknown or belongs to another service or generation; either
    // case is reported as a bad handle.
    if (sqlite3_changes(db) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return true;
}

bool DeviceEventsDeliverMedia(char drive, bool arrival, std::string* error)
{
    std::vector<Delivery> deliveries;
    if (!CurrentRegistrations(drive, &deliveries)) {
        *error = "the machine's store failed: " + ErrorText(GetLastError());
        return false;
    }
    // Sent one at a time; a failed send is only logged, so later services still get the event and
    // the result stays true.
    for (const Delivery& delivery : deliveries) {
        // Fields in order: control code, event type, then the record bytes.
        ControlRequest request = {SERVICE_CONTROL_DEVICEEVENT, DBT_CUSTOMEVENT,
                                  MediaRecord(delivery, arrival ? GUID_IO_MEDIA_ARRIVAL : GUID_IO_MEDIA_REMOVAL)};
        DWORD result = 0;
        DWORD sent = ControlChannelSend(delivery.service, request, &result);
        if (sent != ERROR_SUCCESS) {
            LogDiagnostic("device event for drive %c not delivered to service %s (error %lu)", drive,
                          delivery.service.c_str(), static_cast<unsigned long>(sent));
        }
    }
    return true;
}

}  // namespace winsim
