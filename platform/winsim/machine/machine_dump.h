// `winsim dump`: the whole machine store as text, module by module.
#pragma once

#include <stdio.h>

#include <string>

namespace winsim {

// Writes each module's part of $WINSIM_ROOT's machine under "== <module> ==", in the order of the module list, then
// under "== other tables ==" the tables no module declares (a part of a program's own, such as the stand-in tools'
// behaviours). False with a message in `error`.
bool MachineDump(FILE* out, std::string* error);

}  // namespace winsim
