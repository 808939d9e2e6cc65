// A restart of the simulated machine: the file renames and deletes that were pending for the next restart are
// carried out in the order they were recorded, and the state that lives only while Windows runs is cleared.
#pragma once

#include <string>
#include <vector>

namespace winsim {

// Carries out the pending operations of $WINSIM_ROOT's machine. Each one that cannot be done (its source is gone,
// or its target exists without MOVEFILE_REPLACE_EXISTING) is skipped and described in `skipped`, as Windows skips
// it at boot. False with a message in `error` when the store fails.
bool MachineReboot(std::vector<std::string>* skipped, std::string* error);

}  // namespace winsim
