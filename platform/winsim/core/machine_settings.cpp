/*
 * Registers the machine and schema_parts tables as a module, and reads one setting in a read
 * transaction, falling back when there is no machine or no row.
 */
#include "machine_settings.h"

#include "machine_module.h"
#include "machine_store.h"

namespace winsim {
namespace {

const char* const kSettingTables[] = {"machine", "schema_parts", nullptr};

}  // namespace

// The settings, and the versions of the schema parts.
extern const MachineModule kMachineSettingsModule = {
    .name = "machine", .schema = &kBaseSchema, .tables = kSettingTables};

std::string MachineSetting(const char* name, const char* fallback)
{
    // The last error is saved and put back, so a lookup leaves the caller's error as it was,
    // whether it finds the setting or not.
    DWORD error = GetLastError();
    std::string value;
    StoreTransaction transaction;
    bool found = transaction.Begin(nullptr, false) && StoreGetSetting(transaction.db, name, &value);
    SetLastError(error);
    return found ? value : std::string(fallback);
}

}  // namespace winsim
