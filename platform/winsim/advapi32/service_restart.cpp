#include "service_restart.h"

#include "service_db.h"

#include <signal.h>

#include <vector>

namespace winsim {

bool ScmRestart(std::string* error)
{
    StoreTransaction transaction;
    std::vector<WideString> names;
    DWORD result = ScmBegin(&transaction) ? ScmListServices(transaction.db, &names) : GetLastError();
    for (size_t i = 0; result == ERROR_SUCCESS && i < names.size(); ++i) {
        std::string fold;
        ServiceRuntime runtime;
        if (!ScmFoldName(names[i].c_str(), &fold) ||
            (result = ScmReadRuntime(transaction.db, fold, &runtime)) != ERROR_SUCCESS) {
            continue;
        }
        if (runtime.supervisor_pid > 0) {
            kill(static_cast<pid_t>(runtime.supervisor_pid), SIGKILL);
        }
        if (runtime.status.dwProcessId != 0 && runtime.status.dwCurrentState != SERVICE_STOPPED) {
            kill(static_cast<pid_t>(runtime.status.dwProcessId), SIGKILL);
        }
        if (runtime.delete_pending) {
            runtime.status.dwCurrentState = SERVICE_STOPPED;
            runtime.status.dwProcessId = 0;
            runtime.supervisor_pid = 0;
            result = ScmWriteRuntime(transaction.db, runtime);
            if (result == ERROR_SUCCESS) {
                result = ScmFinishPendingDelete(transaction.db, fold);
            }
        } else {
            result = ScmDropRuntime(transaction.db, fold);
        }
    }
    if (result != ERROR_SUCCESS || !transaction.Commit()) {
        *error = "the services cannot be reset (error " +
                 std::to_string(result != ERROR_SUCCESS ? result : GetLastError()) + ")";
        return false;
    }
    return true;
}

}  // namespace winsim
