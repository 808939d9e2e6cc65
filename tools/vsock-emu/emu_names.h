// Unix socket names of emulated vsock sockets, all directly in the folder:
//   port-P             the listener bound to port P
//   peer-C-P-PID-N     any other socket: context identifier C, port P, the creating process and a
//                      per-process counter (the file is unlinked at once; the name stays on the socket)
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>

#include "emu_config.h"
#include "vsock_addr.h"

namespace vsock_emu {

// Decimal digits only, at most 0xFFFFFFFF.
bool parse_u32(const char* text, size_t len, uint32_t* value);

void port_path(const EmuConfig& cfg, uint32_t port, sockaddr_un* addr, socklen_t* len);
void peer_path(const EmuConfig& cfg, uint32_t cid, uint32_t port, uint32_t serial, sockaddr_un* addr,
               socklen_t* len);

enum class NameKind {
    foreign,  // not a Unix name under the folder
    unbound,  // a Unix socket without a name
    port,     // a listener's port-P name
    peer,     // a peer-C-P-PID-N name
    other,    // another name under the folder (address: any context identifier, any port)
};

inline bool is_emulated(NameKind kind) { return kind == NameKind::port || kind == NameKind::peer || kind == NameKind::other; }

// Classifies a Unix address as returned by getsockname, getpeername or accept.
NameKind classify(const EmuConfig& cfg, const sockaddr_storage& ss, socklen_t len, VsockAddr* vsock);

VsockAddr make_vsock_addr(uint32_t cid, uint32_t port);

// Copies an address out as the kernel does: at most *dst_len bytes, *dst_len set to the full size.
void copy_out(const void* src, socklen_t src_len, sockaddr* dst, socklen_t* dst_len);

}  // namespace vsock_emu
