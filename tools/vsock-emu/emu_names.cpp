/*
 * Maps between vsock addresses and the Unix socket paths that represent them. port_path and
 * peer_path build names under the configured folder, and classify reads such a name back into a
 * context identifier and a port. parse_u32 is the number parser shared with the configuration
 * code. copy_out hands addresses back to callers, truncating them the way the kernel does.
 */
#include "emu_names.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace vsock_emu {
namespace {

// The length covers the family, the path and one terminating zero, which the memset has already
// placed.
void set_path(const char* path, size_t len, sockaddr_un* addr, socklen_t* addr_len) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path, len);
    *addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len + 1);
}

// Splits "a-b-c" fields of decimal numbers; true when exactly count numbers fill the text.
bool parse_fields(const char* text, size_t len, uint32_t* values, size_t count) {
    size_t field = 0;
    size_t start = 0;
    // i runs up to and including len, so the end of the text closes the last field. "5-6" with a
    // count of 2 gives 5 and 6; "5--6" fails on its empty field; "5-6-7" fails when field equals
    // count.
    for (size_t i = 0; i <= len; ++i) {
        if (i < len && text[i] != '-') continue;
        if (field == count || !parse_u32(text + start, i - start, &values[field])) return false;
        ++field;
        start = i + 1;
    }
    return field == count;
}

}  // namespace

bool parse_u32(const char* text, size_t len, uint32_t* value) {
    // Ten digits fit in 64 bits without overflow, so the range check after the loop is exact:
    // "4294967295" passes and "4294967296" fails.
    if (len == 0 || len > 10) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

void port_path(const EmuConfig& cfg, uint32_t port, sockaddr_un* addr, socklen_t* len) {
    char path[sizeof addr->sun_path];
    int n = std::snprintf(path, sizeof path, "%s/port-%u", cfg.dir, port);
    set_path(path, static_cast<size_t>(n), addr, len);
}

void peer_path(const EmuConfig& cfg, uint32_t cid, uint32_t port, uint32_t serial, sockaddr_un* addr,
               socklen_t* len) {
    char path[sizeof addr->sun_path];
    // The process id keeps names from different processes apart, and serial keeps apart the
    // sockets of one process.
    int n = std::snprintf(path, sizeof path, "%s/peer-%u-%u-%u-%u", cfg.dir, cid, port,
                          static_cast<unsigned>(getpid()), serial);
    set_path(path, static_cast<size_t>(n), addr, len);
}

VsockAddr make_vsock_addr(uint32_t cid, uint32_t port) {
    VsockAddr a{};
    a.svm_family = kAfVsock;
    a.svm_port = port;
    a.svm_cid = cid;
    return a;
}

NameKind classify(const EmuConfig& cfg, const sockaddr_storage& ss, socklen_t len, VsockAddr* vsock) {
    constexpr size_t kPathOffset = offsetof(sockaddr_un, sun_path);
    if (ss.ss_family != AF_UNIX) return NameKind::foreign;
    const auto& un = reinterpret_cast<const sockaddr_un&>(ss);
    // The path length is taken from len, clamped to sun_path and cut at the first zero, so names
    // are read correctly with or without a terminator.
    size_t path_len = len > kPathOffset ? len - kPathOffset : 0;
    if (path_len > sizeof un.sun_path) path_len = sizeof un.sun_path;
    path_len = strnlen(un.sun_path, path_len);
    if (path_len == 0) return NameKind::unbound;
    const char* path = un.sun_path;
    // The path must be the folder, then '/', then at least one more character.
    if (path_len <= cfg.dir_len + 1 || std::memcmp(path, cfg.dir, cfg.dir_len) != 0 ||
        path[cfg.dir_len] != '/')
        return NameKind::foreign;
    const char* name = path + cfg.dir_len + 1;
    size_t name_len = path_len - cfg.dir_len - 1;
    uint32_t fields[4];
    *vsock = make_vsock_addr(kCidAny, kPortAny);
    // "port-12" gives port 12 and keeps the context identifier as any; "port-" alone fails the
    // length test.
    if (name_len > 5 && std::memcmp(name, "port-", 5) == 0 && parse_fields(name + 5, name_len - 5, fields, 1)) {
        vsock->svm_port = fields[0];
        return NameKind::port;
    }
    // Only the first two of the four fields become the address; the process id and the counter are
    // dropped.
    if (name_len > 5 && std::memcmp(name, "peer-", 5) == 0 && parse_fields(name + 5, name_len - 5, fields, 4)) {
        *vsock = make_vsock_addr(fields[0], fields[1]);
        return NameKind::peer;
    }
    return NameKind::other;
}

void copy_out(const void* src, socklen_t src_len, sockaddr* dst, socklen_t* dst_len) {
    // Copies no more than the caller has room for but reports the full size, so a returned
    // *dst_len larger than the one passed in shows the address was cut.
    socklen_t n = *dst_len < src_len ? *dst_len : src_len;
    std::memcpy(dst, src, n);
    *dst_len = src_len;
}

}  // namespace vsock_emu
