// The vsock connection to the command service.
#pragma once

#include <cstdint>

namespace tw_host {

// Connects a non-blocking vsock stream socket to cid:port into *fd. Returns 0, or the tw-host exit
// code after writing the reason to the standard error stream.
int connect_vsock(uint32_t cid, uint32_t port, int* fd);

}  // namespace tw_host
