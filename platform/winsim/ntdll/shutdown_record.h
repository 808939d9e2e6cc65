// The one record of the shutdown calls (InitiateSystemShutdownW, ZwShutdownSystem): the effect "shutdown" and the
// privilege both calls need.
#pragma once

#include <string>

namespace winsim {

// Records the effect "shutdown" with the detail; false (logged) when the store fails.
bool RecordShutdown(const std::string& detail);

// Whether the caller's token has SeShutdownPrivilege enabled.
bool ShutdownPrivilegeEnabled();

}  // namespace winsim
