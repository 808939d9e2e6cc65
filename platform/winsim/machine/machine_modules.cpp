// Every module of the machine, each declared by its own record next to its code. A restart and `winsim dump` take
// them in this order: the services end before the pending file operations are carried out.
#include "core/machine_module.h"

namespace winsim {

extern const MachineModule kMachineSettingsModule;    // core/machine_settings.cpp
extern const MachineModule kAccountModule;            // advapi32/accounts.cpp
extern const MachineModule kRegistryModule;           // ntdll/registry_store.cpp
extern const MachineModule kServiceModule;            // services/service_db.cpp
extern const MachineModule kDriveModule;              // ntdll/drives.cpp
extern const MachineModule kWindowModule;             // user32/window_records.cpp
extern const MachineModule kNotifyIconModule;         // shell32/notify_area.cpp
extern const MachineModule kFileSecurityModule;       // advapi32/file_security_module.cpp
extern const MachineModule kPendingOperationModule;   // kernel32/pending_operations.cpp
extern const MachineModule kNamedObjectModule;        // kernel32/named_mutex.cpp
extern const MachineModule kClockModule;              // kernel32/virtual_clock.cpp
extern const MachineModule kFailureModule;            // core/failure_injection.cpp
extern const MachineModule kEffectModule;             // core/recorded_effects.cpp
extern const MachineModule kEventLogModule;           // advapi32/event_log.cpp
extern const MachineModule kDeviceNotificationModule; // user32/device_notifications.cpp

namespace {

const MachineModule* const kModules[] = {
    &kMachineSettingsModule,
    &kAccountModule,
    &kRegistryModule,
    &kServiceModule,
    &kDriveModule,
    &kWindowModule,
    &kNotifyIconModule,
    &kFileSecurityModule,
    &kPendingOperationModule,
    &kNamedObjectModule,
    &kClockModule,
    &kFailureModule,
    &kEffectModule,
    &kEventLogModule,
    &kDeviceNotificationModule,
};

}  // namespace

// Part of every program of the platform (an object of its own, never left out of the link).
[[maybe_unused]] const bool kModulesRegistered = (MachineModulesRegister(kModules), true);

}  // namespace winsim
