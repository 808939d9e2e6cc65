// The machine a `winsim` verb works on.
#pragma once

#include <string>

// Makes <root> the machine of this process (WINSIM_ROOT); the machine must exist.
bool UseMachine(const char* root, std::string* error);
