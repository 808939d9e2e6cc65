// The port files of the listeners that this process bound. Only the binding process removes such a
// file: when it closes the descriptor or exits, and only while the file is still the one it bound.
// Lock-free, so that close() stays safe in a child between fork and exec.
#pragma once

namespace vsock_emu {

void remember_listener(int fd, const char* path);
void forget_listener(int fd);
void forget_all_listeners();

}  // namespace vsock_emu
