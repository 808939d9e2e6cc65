// The C library's own socket calls, found behind this library with dlsym(RTLD_NEXT).
#pragma once

#include <sys/socket.h>

namespace vsock_emu {

struct RealCalls {
    int (*socket)(int, int, int);
    int (*bind)(int, const sockaddr*, socklen_t);
    int (*connect)(int, const sockaddr*, socklen_t);
    int (*accept4)(int, sockaddr*, socklen_t*, int);
    int (*getsockname)(int, sockaddr*, socklen_t*);
    int (*getpeername)(int, sockaddr*, socklen_t*);
    int (*close)(int);
};

// Resolved once, on first use, from any thread.
const RealCalls& real();

}  // namespace vsock_emu
