/*
 * Opens a vsock stream to cid:port. The connect runs in blocking mode, and only afterwards is the
 * socket switched to non-blocking, so the connection is complete or has failed before the function
 * returns. Each failure writes one tw-host line to stderr, closes the socket and returns an exit
 * code.
 */
#include "vsock_connect.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <linux/vm_sockets.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host_options.h"

namespace tw_host {

int connect_vsock(uint32_t cid, uint32_t port, int* fd) {
    // SOCK_CLOEXEC keeps the descriptor out of programs this process executes.
    int sock = socket(AF_VSOCK, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        if (errno == EAFNOSUPPORT)
            std::fprintf(stderr, "tw-host: vsock is not available on this machine (%s)\n", std::strerror(errno));
        else
            std::fprintf(stderr, "tw-host: cannot create a vsock socket: %s\n", std::strerror(errno));
        return kExitUnavailable;
    }
    sockaddr_vm addr{};
    addr.svm_family = AF_VSOCK;
    addr.svm_port = port;
    addr.svm_cid = cid;
    if (connect(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, "tw-host: cannot connect to cid %u port %u: %s\n", cid, port, std::strerror(errno));
        close(sock);
        return kExitUnavailable;
    }
    int flags = fcntl(sock, F_GETFL);
    // The current flags are read first, so that adding O_NONBLOCK keeps the others.
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) < 0) {
        std::fprintf(stderr, "tw-host: cannot make the socket non-blocking: %s\n", std::strerror(errno));
        close(sock);
        return kExitIoError;
    }
    *fd = sock;
    return 0;
}

}  // namespace tw_host
