#include "shutdown_record.h"

#include "core/diagnostics.h"
#include "core/recorded_effects.h"
#include "privileges.h"
#include "token_object.h"

namespace winsim {

bool RecordShutdown(const std::string& detail)
{
    if (!StoreRecordEffectAlone("shutdown", detail)) {
        LogDiagnostic("cannot record the shutdown %s", detail.c_str());
        return false;
    }
    return true;
}

bool ShutdownPrivilegeEnabled()
{
    return TokenPrivilegeEnabled(ProcessTokenContents(), kSeShutdownPrivilege);
}

}  // namespace winsim
