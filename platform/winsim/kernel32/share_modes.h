// Share modes of files opened by CreateFile, enforced across the processes of the machine: every open holds
// open-file-description locks on marker bytes far beyond any data, one per right it has and one per right it does
// not share (read, write, delete); an open conflicts when it asks for a right another open does not share, or does
// not share a right another open has. The locks go with the lock descriptor, so a process that ends drops them.
#pragma once

#include <windows.h>

#include <string>

namespace winsim {

// Checks a new open of a regular file against the opens there are and takes its locks. *lock_descriptor receives
// the descriptor that holds them (-1 when the file does not exist yet: call again once it does). False with
// ERROR_SHARING_VIOLATION on a conflict.
bool ShareModeAcquire(const std::string& linux_path, DWORD access, DWORD share, int* lock_descriptor);

}  // namespace winsim
