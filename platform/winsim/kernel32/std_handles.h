// The process's standard handles.
#pragma once

#include <windows.h>

namespace winsim {

// The handle for descriptor 0, 1 or 2 (index), made on first use; null when the descriptor is closed.
HANDLE StdHandle(int index);

}  // namespace winsim
