// The Linux vsock socket address and its constants, declared here from the kernel's documented ABI.
#pragma once

#include <cstdint>

namespace vsock_emu {

constexpr int kAfVsock = 40;
constexpr uint32_t kCidAny = 0xFFFFFFFFu;
constexpr uint32_t kPortAny = 0xFFFFFFFFu;

// struct sockaddr_vm: 16 bytes on Linux.
struct VsockAddr {
    uint16_t family;
    uint16_t reserved1;
    uint32_t port;
    uint32_t cid;
    uint8_t flags;
    uint8_t zero[3];
};
static_assert(sizeof(VsockAddr) == 16, "sockaddr_vm is 16 bytes");

}  // namespace vsock_emu
