// The Linux vsock address (struct sockaddr_vm, 16 bytes) and the constants the stand-in uses.
#pragma once

#include <sys/socket.h>
#include <linux/vm_sockets.h>

#include <cstdint>

namespace vsock_emu {

constexpr int kAfVsock = AF_VSOCK;
constexpr uint32_t kCidAny = VMADDR_CID_ANY;
constexpr uint32_t kPortAny = VMADDR_PORT_ANY;

using VsockAddr = sockaddr_vm;
static_assert(sizeof(VsockAddr) == 16, "sockaddr_vm is 16 bytes");

}  // namespace vsock_emu
