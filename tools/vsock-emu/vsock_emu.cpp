// LD_PRELOAD stand-in for the vsock transport: AF_VSOCK stream sockets become Unix stream sockets in
// the folder VSOCK_EMU_DIR. Every socket carries a name under the folder from its creation on, so
// that any process (after dup, fork or exec) tells an emulated descriptor by its name alone.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "emu_config.h"
#include "emu_names.h"
#include "listener_files.h"
#include "real_calls.h"
#include "vsock_addr.h"

namespace vsock_emu {
namespace {

std::atomic<uint32_t> g_serial{0};

uint32_t next_serial() { return g_serial.fetch_add(1, std::memory_order_relaxed); }

// A port for sockets that did not ask for one; never the "any" port.
uint32_t ephemeral_port(uint32_t serial) {
    return 1024u + (static_cast<uint32_t>(getpid()) * 65536u + serial) % 0x7FFFFC00u;
}

NameKind local_name(int fd, const EmuConfig& cfg, VsockAddr* vsock) {
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (real().getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return NameKind::foreign;
    return classify(cfg, ss, len, vsock);
}

bool is_emulated_fd(int fd, EmuConfig* cfg) {
    VsockAddr unused;
    return load_dir(cfg) && is_emulated(local_name(fd, *cfg, &unused));
}

// Gives a new Unix socket its peer name and removes the file at once: the socket keeps the name.
int name_new_socket(int fd, const EmuConfig& cfg) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint32_t serial = next_serial();
        sockaddr_un un;
        socklen_t len;
        peer_path(cfg, cfg.cid, ephemeral_port(serial), serial, &un, &len);
        if (real().bind(fd, reinterpret_cast<sockaddr*>(&un), len) == 0) {
            unlink(un.sun_path);
            return 0;
        }
        int err = errno;
        if (err == EADDRINUSE) {  // left by a process that died between bind and unlink
            unlink(un.sun_path);
            continue;
        }
        report_problem("cannot create a socket in %s: %s", cfg.dir, std::strerror(err));
        return err;
    }
    return EADDRINUSE;
}

// A port file that no socket is bound to any more: a datagram connect is refused without
// disturbing a live listener (a live stream socket answers EPROTOTYPE).
bool is_stale(const sockaddr_un& un, socklen_t len) {
    int probe = real().socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return false;
    bool stale = real().connect(probe, reinterpret_cast<const sockaddr*>(&un), len) != 0 && errno == ECONNREFUSED;
    real().close(probe);
    return stale;
}

int bind_port_file(int fd, const EmuConfig& cfg, uint32_t port, sockaddr_un* un) {
    socklen_t len;
    port_path(cfg, port, un, &len);
    const auto* addr = reinterpret_cast<const sockaddr*>(un);
    if (real().bind(fd, addr, len) == 0) return 0;
    if (errno != EADDRINUSE) return errno;
    if (!is_stale(*un, len)) return EADDRINUSE;
    unlink(un->sun_path);
    return real().bind(fd, addr, len) == 0 ? 0 : errno;
}

// A Unix socket cannot be named twice, so binding a port puts a new socket, bound to the port
// file, in the place of the descriptor.
int bind_port(int fd, const EmuConfig& cfg, uint32_t port) {
    int status_flags = fcntl(fd, F_GETFL);
    int fd_flags = fcntl(fd, F_GETFD);
    if (status_flags < 0 || fd_flags < 0) return errno;
    int type = SOCK_STREAM | SOCK_CLOEXEC | ((status_flags & O_NONBLOCK) ? SOCK_NONBLOCK : 0);
    int replacement = real().socket(AF_UNIX, type, 0);
    if (replacement < 0) return errno;
    sockaddr_un un;
    int err;
    if (port == kPortAny) {
        err = EADDRINUSE;
        for (int attempt = 0; attempt < 64 && err == EADDRINUSE; ++attempt)
            err = bind_port_file(replacement, cfg, ephemeral_port(next_serial()), &un);
    } else {
        err = bind_port_file(replacement, cfg, port, &un);
    }
    if (err == 0 && dup3(replacement, fd, (fd_flags & FD_CLOEXEC) ? O_CLOEXEC : 0) < 0) {
        err = errno;
        unlink(un.sun_path);
    }
    real().close(replacement);
    if (err == 0) remember_listener(fd, un.sun_path);
    return err;
}

bool read_vsock_arg(const sockaddr* addr, socklen_t len, VsockAddr* vsock) {
    if (len < offsetof(VsockAddr, svm_flags)) return false;
    *vsock = VsockAddr{};
    std::memcpy(vsock, addr, len < sizeof *vsock ? len : sizeof *vsock);
    return true;
}

// Hands a peer address out: emulated peers as vsock addresses; a nameless peer of an emulated
// socket (a plain Unix client) as any context identifier and any port.
void peer_out(int local_fd, const sockaddr_storage& ss, socklen_t len, sockaddr* addr, socklen_t* addr_len) {
    EmuConfig cfg;
    VsockAddr vsock;
    NameKind kind = load_dir(&cfg) ? classify(cfg, ss, len, &vsock) : NameKind::foreign;
    if (kind == NameKind::unbound && is_emulated(local_name(local_fd, cfg, &vsock))) {
        vsock = make_vsock_addr(kCidAny, kPortAny);
        kind = NameKind::other;
    }
    if (is_emulated(kind))
        copy_out(&vsock, sizeof vsock, addr, addr_len);
    else
        copy_out(&ss, len, addr, addr_len);
}

int fail(int err) {
    errno = err;
    return -1;
}

}  // namespace
}  // namespace vsock_emu

using namespace vsock_emu;

extern "C" {

int socket(int domain, int type, int protocol) {
    if (domain != kAfVsock) return real().socket(domain, type, protocol);
    if (no_provider()) return fail(EAFNOSUPPORT);
    if ((type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC)) != SOCK_STREAM) return fail(ESOCKTNOSUPPORT);
    if (protocol != 0) return fail(EPROTONOSUPPORT);
    EmuConfig cfg;
    int err = load_config(&cfg);
    if (err != 0) return fail(err);
    int fd = real().socket(AF_UNIX, type, 0);
    if (fd < 0) return -1;
    err = name_new_socket(fd, cfg);
    if (err != 0) {
        real().close(fd);
        return fail(err);
    }
    return fd;
}

int bind(int fd, const sockaddr* addr, socklen_t len) {
    EmuConfig cfg;
    if (addr == nullptr || len < sizeof(sa_family_t) || addr->sa_family != kAfVsock || !is_emulated_fd(fd, &cfg))
        return real().bind(fd, addr, len);
    VsockAddr vsock;
    if (!read_vsock_arg(addr, len, &vsock)) return fail(EINVAL);
    VsockAddr current;
    sockaddr_storage peer;
    socklen_t peer_len = sizeof peer;
    if (local_name(fd, cfg, &current) == NameKind::port ||
        real().getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0)
        return fail(EINVAL);  // already bound or connected
    int err = bind_port(fd, cfg, vsock.svm_port);
    return err == 0 ? 0 : fail(err);
}

int connect(int fd, const sockaddr* addr, socklen_t len) {
    EmuConfig cfg;
    if (addr == nullptr || len < sizeof(sa_family_t) || addr->sa_family != kAfVsock || !is_emulated_fd(fd, &cfg))
        return real().connect(fd, addr, len);
    VsockAddr vsock;
    if (!read_vsock_arg(addr, len, &vsock)) return fail(EINVAL);
    sockaddr_un un;
    socklen_t un_len;
    port_path(cfg, vsock.svm_port, &un, &un_len);
    if (real().connect(fd, reinterpret_cast<sockaddr*>(&un), un_len) == 0) return 0;
    return fail(errno == ENOENT ? ECONNREFUSED : errno);  // no port file: nobody listens
}

int accept4(int fd, sockaddr* addr, socklen_t* addr_len, int flags) {
    if (addr == nullptr || addr_len == nullptr) return real().accept4(fd, addr, addr_len, flags);
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    int conn = real().accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, flags);
    if (conn < 0) return conn;
    int saved = errno;
    peer_out(fd, ss, len, addr, addr_len);
    errno = saved;
    return conn;
}

int accept(int fd, sockaddr* addr, socklen_t* addr_len) { return accept4(fd, addr, addr_len, 0); }

int getsockname(int fd, sockaddr* addr, socklen_t* addr_len) {
    if (addr == nullptr || addr_len == nullptr) return real().getsockname(fd, addr, addr_len);
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (real().getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
    EmuConfig cfg;
    VsockAddr vsock;
    if (load_dir(&cfg) && is_emulated(classify(cfg, ss, len, &vsock)))
        copy_out(&vsock, sizeof vsock, addr, addr_len);
    else
        copy_out(&ss, len, addr, addr_len);
    return 0;
}

int getpeername(int fd, sockaddr* addr, socklen_t* addr_len) {
    if (addr == nullptr || addr_len == nullptr) return real().getpeername(fd, addr, addr_len);
    sockaddr_storage ss;
    socklen_t len = sizeof ss;
    if (real().getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
    int saved = errno;
    peer_out(fd, ss, len, addr, addr_len);
    errno = saved;
    return 0;
}

int close(int fd) {
    int saved = errno;
    forget_listener(fd);
    errno = saved;
    return real().close(fd);
}

}  // extern "C"

__attribute__((destructor)) static void vsock_emu_unload() { forget_all_listeners(); }
