// A restart of the simulated machine: what each module declares for it (core/machine_module.h), in the order of
// the module list: the service processes end and every service is stopped, the file renames and deletes pending
// for the next restart are carried out in the order they were recorded, and the state that lives only while
// Windows runs (named objects, timers, ...) is cleared.
#pragma once

#include <string>
#include <vector>

namespace winsim {

// Restarts $WINSIM_ROOT's machine. What cannot be done (a pending rename whose source is gone, or whose target
// exists without MOVEFILE_REPLACE_EXISTING) is skipped and described in `skipped`, as Windows skips it at boot.
// False with a message in `error` when the store fails.
bool MachineReboot(std::vector<std::string>* skipped, std::string* error);

}  // namespace winsim
