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

GSocket *tw_socket_new(int family, int type, int protocol, GError **error) {
#ifdef G_OS_WIN32
  g_networking_init();
  // Not inheritable: a command must not hold the listener or a host connection open.
  SOCKET fd = WSASocketW(family, type, protocol, NULL, 0,
                         WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET) {
    int code = WSAGetLastError();
    gchar *text = g_win32_error_message(code);
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_win32_error(code), text);
    g_free(text);
    return NULL;
  }
  GSocket *sock = g_socket_new_from_fd((gint)fd, error);
  if (sock == NULL)
    closesocket(fd);
  return sock;
#else
  int fd = socket(family, type | SOCK_CLOEXEC, protocol); // commands must not inherit it
  if (fd < 0) {
    int code = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
    return NULL;
  }
  GSocket *sock = g_socket_new_from_fd(fd, error);
  if (sock == NULL)
    close(fd);
  return sock;
#endif
}

gboolean tw_socket_bind_vsock(GSocket *sock, guint32 port, guint32 cid, GError **error) {
  guint8 native[16] = {0};
  put_le(native, TW_AF_VSOCK, 2);
  put_le(native + 4, port, 4);
  put_le(native + 8, cid, 4);
  GSocketAddress *addr = g_native_socket_address_new(native, vsock_addr_len);
  gboolean ok = g_socket_bind(sock, addr, FALSE, error);
  g_object_unref(addr);
  return ok;
}

// A TCP socket bound to 127.0.0.1: the test build's listener where there is no vsock provider. It is bound
// before it is wrapped, since the wrapping asks for the local address, which Windows has only once bound.
GSocket *tw_socket_new_loopback(guint16 port, GError **error) {
  struct sockaddr_storage native;
  GSocketAddress *addr = g_inet_socket_address_new_from_string("127.0.0.1", port);
  gsize len = (gsize)g_socket_address_get_native_size(addr);
  g_socket_address_to_native(addr, &native, sizeof native, NULL);
  g_object_unref(addr);
#ifdef G_OS_WIN32
  g_networking_init();
  SOCKET fd = WSASocketW(AF_INET, SOCK_STREAM, 0, NULL, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (fd == INVALID_SOCKET || bind(fd, (struct sockaddr *)&native, (int)len) != 0) {
    int code = WSAGetLastError();
    gchar *text = g_win32_error_message(code);
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_win32_error(code), text);
    g_free(text);
    if (fd != INVALID_SOCKET)
      closesocket(fd);
    return NULL;
  }
  GSocket *sock = g_socket_new_from_fd((gint)fd, error);
  if (sock == NULL)
    closesocket(fd);
#else
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, (struct sockaddr *)&native, (socklen_t)len) != 0) {
    int code = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
    if (fd >= 0)
      close(fd);
    return NULL;
  }
  GSocket *sock = g_socket_new_from_fd(fd, error);
  if (sock == NULL)
    close(fd);
#endif
  return sock;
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
