#include "machine_settings.h"

#include "machine_store.h"

namespace winsim {

std::string MachineSetting(const char* name, const char* fallback)
{
    DWORD error = GetLastError();
    std::string value;
    StoreTransaction transaction;
    bool found = transaction.Begin(nullptr, false) && StoreGetSetting(transaction.db, name, &value);
    SetLastError(error);
    return found ? value : std::string(fallback);
}

}  // namespace winsim
