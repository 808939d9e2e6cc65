// The services as `winsim service` and `winsim dump` show them.
#include "service_db.h"

#include "core/sql_statement.h"

#include <stdio.h>

namespace winsim {

const char* ScmStateName(DWORD state)
{
    static const char* const kNames[] = {"STOPPED",          "START_PENDING",  "STOP_PENDING", "RUNNING",
                                         "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
    return state >= SERVICE_STOPPED && state <= SERVICE_PAUSED ? kNames[state - 1] : "UNKNOWN";
}

// Start types run from SERVICE_BOOT_START (0) to SERVICE_DISABLED (4) and index the table
// directly, so SERVICE_DEMAND_START (3) gives "demand"; the unsigned compare sends
// SERVICE_NO_CHANGE and every larger value to "unknown".
const char* ScmStartTypeName(DWORD start_type)
{
    static const char* const kNames[] = {"boot", "system", "auto", "demand", "disabled"};
    return start_type <= SERVICE_DISABLED ? kNames[start_type] : "unknown";
}

bool ScmDump(sqlite3* db, FILE* out)
{
    std::vector<WideString> names;
    if (ScmListServices(db, &names) != ERROR_SUCCESS) {
        return false;
    }
    for (const WideString& name : names) {
        std::string fold;
        ServiceConfig config;
        // The first failed read ends the dump with false, and the lines already printed for
        // earlier services stay in `out`.
        if (!ScmFoldName(name.c_str(), &fold) || ScmReadConfig(db, fold, &config, nullptr) != ERROR_SUCCESS) {
            return false;
        }
        // Read as stored: a service without a runtime record has not run since it was created.
        SqlStatement runtime(db, "SELECT state, pid, delete_pending FROM services WHERE fold = ?1");
        runtime.Bind(fold);
        bool recorded = runtime.Next();
        if (runtime.Failed()) {
            return false;
        }
        DWORD state = recorded ? static_cast<DWORD>(runtime.Int(0)) : SERVICE_STOPPED;
        // A stopped service that has never run prints as "name: STOPPED pid 0, demand start,
        // <image path>".
        fprintf(out, "%s: %s pid %lld, %s start, %s%s\n", Utf8FromWide(name.c_str()).c_str(), ScmStateName(state),
                recorded ? runtime.Int(1) : 0LL, ScmStartTypeName(config.start_type),
                Utf8FromWide(config.image_path.c_str()).c_str(),
                recorded && runtime.Int(2) != 0 ? ", marked for deletion" : "");
    }
    return true;
}

}  // namespace winsim
