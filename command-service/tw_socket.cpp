// Native vsock sockets wrapped in GSocket objects, and the vsock socket address.
#include "tidewell.h"

#include <string.h>

#ifdef G_OS_WIN32
#include <gio/gnetworking.h>
#include <winsock2.h>
#else
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// The native vsock address: u16 family, u16 reserved, u32 port, u32 context identifier
// (12 bytes with the Windows provider; Linux adds flags and padding up to 16).
#ifdef G_OS_WIN32
const gsize vsock_addr_len = 12;
#else
const gsize vsock_addr_len = 16;
#endif

void put_le(guint8 *p, guint32 v, int width) {
  for (int i = 0; i < width; i++)
    p[i] = (guint8)(v >> (8 * i));
}

guint32 get_le(const guint8 *p, int width) {
  guint32 v = 0;
  for (int i = 0; i < width; i++)
    v |= (guint32)p[i] << (8 * i);
  return v;
}

} // namespace

namespace {

#ifdef G_OS_WIN32
typedef SOCKET native_socket;
const native_socket no_socket = INVALID_SOCKET;

void set_socket_error(GError **error) {
  int code = WSAGetLastError();
  gchar *text = g_win32_error_message(code);
  g_set_error_literal(error, G_IO_ERROR, g_io_error_from_win32_error(code), text);
  g_free(text);
}

native_socket open_native(int family, int type, int protocol) {
  g_networking_init();
  // Not inheritable: a command must not hold the listener or a host connection open.
  return WSASocketW(family, type, protocol, NULL, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void close_native(native_socket fd) { closesocket(fd); }

bool bind_native(native_socket fd, const void *native, gsize len) {
  return bind(fd, (const struct sockaddr *)native, (int)len) == 0;
}
#else
typedef int native_socket;
const native_socket no_socket = -1;

void set_socket_error(GError **error) {
  int code = errno;
  g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
}

native_socket open_native(int family, int type, int protocol) {
  return socket(family, type | SOCK_CLOEXEC, protocol); // commands must not inherit it
}

void close_native(native_socket fd) { close(fd); }

bool bind_native(native_socket fd, const void *native, gsize len) {
  return bind(fd, (const struct sockaddr *)native, (socklen_t)len) == 0;
}
#endif

} // namespace

// The socket is bound before it is wrapped: GLib asks a wrapped socket for its local address, which Windows
// answers only for a bound socket (WSAEINVAL before), so wrapping first would make every listener fail there.
TwSocketStep tw_socket_new_bound(int family, const void *native, gsize len, GSocket **out, GError **error) {
  *out = NULL;
  native_socket fd = open_native(family, SOCK_STREAM, 0);
  if (fd == no_socket) {
    set_socket_error(error);
    return TW_SOCKET_CREATE;
  }
  if (!bind_native(fd, native, len)) {
    set_socket_error(error);
    close_native(fd);
    return TW_SOCKET_BIND;
  }
  *out = g_socket_new_from_fd((gint)fd, error);
  if (*out == NULL) {
    close_native(fd);
    return TW_SOCKET_CREATE;
  }
  return TW_SOCKET_OK;
}

TwSocketStep tw_socket_new_vsock(guint32 port, guint32 cid, GSocket **out, GError **error) {
  guint8 native[16] = {0};
  put_le(native, TW_AF_VSOCK, 2);
  put_le(native + 4, port, 4);
  put_le(native + 8, cid, 4);
  return tw_socket_new_bound(TW_AF_VSOCK, native, vsock_addr_len, out, error);
}

// A TCP socket bound to 127.0.0.1: the test build's listener where there is no vsock provider.
TwSocketStep tw_socket_new_loopback(guint16 port, GSocket **out, GError **error) {
  struct sockaddr_storage native;
  GSocketAddress *addr = g_inet_socket_address_new_from_string("127.0.0.1", port);
  gsize len = (gsize)g_socket_address_get_native_size(addr);
  g_socket_address_to_native(addr, &native, sizeof native, NULL);
  g_object_unref(addr);
  return tw_socket_new_bound(AF_INET, &native, len, out, error);
}

// Reads the peer's family and context identifier. GLib has no vsock address type, so on Linux the
// address comes straight from getpeername.
gboolean tw_socket_peer_vsock(GSocket *sock, guint16 *family, guint32 *cid) {
  guint8 native[128] = {0};
#ifdef G_OS_WIN32
  GSocketAddress *addr = g_socket_get_remote_address(sock, NULL);
  if (addr == NULL)
    return FALSE;
  gboolean ok = g_socket_address_to_native(addr, native, 12, NULL);
  g_object_unref(addr);
  if (!ok)
    return FALSE;
#else
  socklen_t len = sizeof native;
  if (getpeername(g_socket_get_fd(sock), (struct sockaddr *)native, &len) != 0 || len < 12)
    return FALSE;
#endif
  *family = (guint16)get_le(native, 2);
  *cid = get_le(native + 8, 4);
  return TRUE;
}
