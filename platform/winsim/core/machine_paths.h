// Where the parts of the simulated machine live on the Linux file system.
#pragma once

#include <string>

namespace winsim {

// The machine's root folder from WINSIM_ROOT; false when the variable is unset or empty.
bool MachineRoot(std::string* root);

// <root>/run/<leaf>, creating <root>/run/<first component of leaf's folder> on demand; false without a machine,
// also when the machine's folder or its database is gone.
bool MachineRunPath(const std::string& leaf, std::string* path);

// <root>/drives/<LETTER>; false without a machine.
bool MachineDrivePath(char letter, std::string* path);

// <root>/machine.db; false without a machine.
bool MachineDatabasePath(std::string* path);

}  // namespace winsim
