// GLib 2.74 sockets over the vsock transport stand-in: the calls a GLib service and client make.
// The program runs itself again under LD_PRELOAD of the stand-in, with its own socket folder.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "vsock_addr.h"

namespace {

using vsock_emu::kAfVsock;
using vsock_emu::VsockAddr;

// RefusedWithoutListener uses kPort + 1, so that it finds no listener.
constexpr uint32_t kPort = 22222;

GSocket* new_vsock_socket() {
    int fd = socket(kAfVsock, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    GError* error = nullptr;
    GSocket* sock = g_socket_new_from_fd(fd, &error);
    EXPECT_NE(sock, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    return sock;
}

// Builds a raw sockaddr_vm and wraps its 16 bytes as a native GSocketAddress.
GSocketAddress* vsock_address(uint32_t cid, uint32_t port) {
    VsockAddr addr{};
    addr.svm_family = kAfVsock;
    addr.svm_cid = cid;
    addr.svm_port = port;
    return g_native_socket_address_new(&addr, sizeof addr);
}

VsockAddr native_of(GSocketAddress* address) {
    VsockAddr addr{};
    // A size of exactly 16 bytes shows that the address came back as vsock rather than as Unix.
    EXPECT_EQ(g_socket_address_get_native_size(address), static_cast<gssize>(sizeof addr));
    GError* error = nullptr;
    EXPECT_TRUE(g_socket_address_to_native(address, &addr, sizeof addr, &error));
    g_clear_error(&error);
    return addr;
}

GSocket* listen_on(uint32_t port) {
    GSocket* listener = new_vsock_socket();
    GSocketAddress* address = vsock_address(vsock_emu::kCidAny, port);
    GError* error = nullptr;
    EXPECT_TRUE(g_socket_bind(listener, address, FALSE, &error)) << (error ? error->message : "");
    g_clear_error(&error);
    // The backlog is set before g_socket_listen, which applies it.
    g_socket_set_listen_backlog(listener, 128);
    EXPECT_TRUE(g_socket_listen(listener, &error)) << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(address);
    return listener;
}

// The nonblocking connect a GLib client makes; false with the error code on failure.
bool connect_nonblocking(GSocket* sock, uint32_t port, int* code) {
    g_socket_set_blocking(sock, FALSE);
    GSocketAddress* address = vsock_address(3, port);
    GError* error = nullptr;
    bool ok = g_socket_connect(sock, address, nullptr, &error);
    // A nonblocking connect still in progress reports PENDING. Waiting for G_IO_OUT and then
    // checking the connect result gives the final outcome.
    if (!ok && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_PENDING)) {
        g_clear_error(&error);
        ok = g_socket_condition_wait(sock, G_IO_OUT, nullptr, &error) && g_socket_check_connect_result(sock, &error);
    }
    // The GError code, such as G_IO_ERROR_CONNECTION_REFUSED, goes back to the caller.
    if (!ok) *code = error->code;
    g_clear_error(&error);
    g_object_unref(address);
    return ok;
}

class GlibVsock : public testing::Test {
protected:
    void SetUp() override { g_setenv("VSOCK_EMU_CID", "2", TRUE); }
};

TEST_F(GlibVsock, AcceptsReadsPeerAndRelaysBothWays) {
    GSocket* listener = listen_on(kPort);
    // getsockname is translated to vsock, so GLib does not see a Unix family.
    EXPECT_NE(g_socket_get_family(listener), G_SOCKET_FAMILY_UNIX);
    GSocketAddress* local = g_socket_get_local_address(listener, nullptr);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(native_of(local).svm_port, kPort);
    g_object_unref(local);

    GSocket* client = new_vsock_socket();
    int code = 0;
    ASSERT_TRUE(connect_nonblocking(client, kPort, &code)) << code;
    GError* error = nullptr;
    GSocket* conn = g_socket_accept(listener, nullptr, &error);
    // The client is already connected, so accept does not block.
    ASSERT_NE(conn, nullptr) << error->message;

    GSocketAddress* peer = g_socket_get_remote_address(conn, &error);
    ASSERT_NE(peer, nullptr) << error->message;
    VsockAddr addr = native_of(peer);
    EXPECT_EQ(addr.svm_family, kAfVsock);
    // The accepted peer reports the context identifier set in SetUp.
    EXPECT_EQ(addr.svm_cid, 2u);
    g_object_unref(peer);

    // Nonblocking, so the second receive reports WOULD_BLOCK instead of waiting.
    g_socket_set_blocking(conn, FALSE);
    EXPECT_EQ(g_socket_send(client, "ping", 4, nullptr, &error), 4);
    ASSERT_TRUE(g_socket_condition_wait(conn, G_IO_IN, nullptr, &error));
    char buf[16];
    EXPECT_EQ(g_socket_receive(conn, buf, sizeof buf, nullptr, &error), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
    // The four bytes are used up, so nothing more can be read yet.
    EXPECT_EQ(g_socket_receive(conn, buf, sizeof buf, nullptr, &error), -1);
    EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK));
    g_clear_error(&error);

    // Half close, then full close: end of stream, then hangup.
    EXPECT_TRUE(g_socket_shutdown(client, FALSE, TRUE, &error));
    ASSERT_TRUE(g_socket_condition_wait(conn, G_IO_IN, nullptr, &error));
    // After the client's write shutdown, a read returns 0, the end of stream.
    EXPECT_EQ(g_socket_receive(conn, buf, sizeof buf, nullptr, &error), 0);
    // The client is still open, so there is no hangup yet.
    EXPECT_EQ(g_socket_condition_check(conn, G_IO_HUP), 0);
    g_object_unref(client);
    // Dropping the last reference closes the client, and only then does the connection report
    // G_IO_HUP.
    EXPECT_NE(g_socket_condition_check(conn, G_IO_HUP), 0);

    g_object_unref(conn);
    g_object_unref(listener);
}

TEST_F(GlibVsock, RefusedWithoutListener) {
    GSocket* client = new_vsock_socket();
    int code = 0;
    EXPECT_FALSE(connect_nonblocking(client, kPort + 1, &code));
    EXPECT_EQ(code, G_IO_ERROR_CONNECTION_REFUSED);
    g_object_unref(client);
}

TEST_F(GlibVsock, CancelledAcceptEnds) {
    GSocket* listener = listen_on(kPort);
    GCancellable* cancel = g_cancellable_new();
    // The thread cancels either before accept starts or while it waits. Either way accept must end
    // with CANCELLED.
    GThread* canceller = g_thread_new("cancel", [](gpointer data) -> gpointer {
        g_cancellable_cancel(G_CANCELLABLE(data));
        return nullptr;
    }, cancel);
    GError* error = nullptr;
    EXPECT_EQ(g_socket_accept(listener, cancel, &error), nullptr);
    EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED));
    g_clear_error(&error);
    g_thread_join(canceller);
    g_object_unref(cancel);
    g_object_unref(listener);
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("VSOCK_EMU_DIR") == nullptr) {
        char dir[] = "/tmp/veXXXXXX";
        if (mkdtemp(dir) == nullptr) return 2;
        setenv("VSOCK_EMU_DIR", dir, 1);
        // Marks the second run as owner of the folder, so that it removes the folder when it ends.
        setenv("GLIB_VSOCK_TEST_OWNS_DIR", "1", 1);
        setenv("LD_PRELOAD", VSOCK_EMU_LIB, 1);
        // A sanitized build would object to a preloaded library ahead of its runtime.
        std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
        // Keeps any existing ASAN_OPTIONS and appends the new option after a colon.
        setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
        // execv returns only on failure, and the run then ends with 2.
        execv("/proc/self/exe", argv);
        return 2;
    }
    testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    // rmdir removes the folder only if it is empty.
    if (std::getenv("GLIB_VSOCK_TEST_OWNS_DIR") != nullptr) rmdir(std::getenv("VSOCK_EMU_DIR"));
    return rc;
}
