#include "machine_reboot.h"

#include "core/error_text.h"
#include "core/machine_module.h"
#include "core/machine_store.h"

namespace winsim {

bool MachineReboot(std::vector<std::string>* skipped, std::string* error)
{
    for (const MachineModule* module : MachineModules()) {
        if (module->reboot != nullptr && !module->reboot(skipped, error)) {
            return false;
        }
    }
    StoreTransaction transaction;
    if (!transaction.Begin()) {
        *error = "the machine store cannot be used: " + ErrorText(GetLastError());
        return false;
    }
    for (const MachineModule* module : MachineModules()) {
        for (const char* const* table = module->reboot_clears; table != nullptr && *table != nullptr; ++table) {
            if (!StoreExec(transaction.db, (std::string("DELETE FROM \"") + *table + "\"").c_str())) {
                *error = std::string("cannot clear ") + *table;
                return false;
            }
        }
    }
    return transaction.Commit() || (*error = "the machine store cannot be used", false);
}

}  // namespace winsim
