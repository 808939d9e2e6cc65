/*
 * Looks up the next definitions of the socket calls behind this library with dlsym(RTLD_NEXT) and
 * keeps them in one RealCalls table. real() fills the table once through pthread_once and returns
 * it.
 */
#include "real_calls.h"

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>

namespace vsock_emu {
namespace {

RealCalls g_real;
pthread_once_t g_once = PTHREAD_ONCE_INIT;

template <typename Fn>
void resolve(Fn*& slot, const char* name) {
    slot = reinterpret_cast<Fn*>(dlsym(RTLD_NEXT, name));
    if (slot == nullptr) {
        // With a symbol missing, no call can be forwarded. The message goes out through raw write
        // calls, and _exit(127) ends the process at once.
        static const char kPrefix[] = "vsock-emu: cannot find the C library's ";
        (void)!write(2, kPrefix, sizeof kPrefix - 1);
        (void)!write(2, name, std::strlen(name));
        (void)!write(2, "\n", 1);
        _exit(127);
    }
}

void resolve_all() {
    resolve(g_real.socket, "socket");
    resolve(g_real.bind, "bind");
    resolve(g_real.connect, "connect");
    resolve(g_real.accept4, "accept4");
    resolve(g_real.getsockname, "getsockname");
    resolve(g_real.getpeername, "getpeername");
    resolve(g_real.close, "close");
}

}  // namespace

const RealCalls& real() {
    // Concurrent first callers wait here until all seven pointers are set.
    pthread_once(&g_once, resolve_all);
    return g_real;
}

}  // namespace vsock_emu
