// The whole 32-bit exit code of a program that returns from main, for its creator.
#pragma once

namespace winsim {

// Called once at start-up: from then on, ending through exit() leaves the exit code as ExitProcess does.
void LeaveExitCodeAtExit();

}  // namespace winsim
