/*
 * Reads the emulation's settings from the environment: the socket folder, the context identifier
 * and the no-provider switch. It also holds the one-line reporter for standard error. load_config
 * validates both settings and reports the first problem it finds. load_dir runs the same folder
 * check without printing anything.
 */
#include "emu_config.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emu_names.h"

namespace vsock_emu {
namespace {

// 0 when the folder setting is usable, else the errno value; text explains it.
int read_dir(EmuConfig* cfg, char* text, size_t text_size) {
    // An unset or empty folder fails with EAFNOSUPPORT, the error for a missing address family.
    const char* dir = std::getenv("VSOCK_EMU_DIR");
    if (dir == nullptr || dir[0] == '\0') {
        std::snprintf(text, text_size, "VSOCK_EMU_DIR is not set; AF_VSOCK sockets need it");
        return EAFNOSUPPORT;
    }
    if (dir[0] != '/') {
        std::snprintf(text, text_size, "VSOCK_EMU_DIR must be an absolute path: %.150s", dir);
        return EINVAL;
    }
    // Trailing slashes are trimmed, keeping a lone "/", so "/a/b//" is stored as "/a/b" and names
    // join with exactly one slash.
    size_t len = std::strlen(dir);
    while (len > 1 && dir[len - 1] == '/') --len;
    // The limit applies to the trimmed length.
    if (len > kMaxDirLen) {
        std::snprintf(text, text_size, "VSOCK_EMU_DIR is %zu bytes long; socket paths allow at most %zu: %.100s",
                      len, kMaxDirLen, dir);
        return ENAMETOOLONG;
    }
    std::memcpy(cfg->dir, dir, len);
    cfg->dir[len] = '\0';
    cfg->dir_len = len;
    return 0;
}

}  // namespace

int load_config(EmuConfig* cfg) {
    char text[200];
    int err = read_dir(cfg, text, sizeof text);
    if (err != 0) {
        report_problem("%s", text);
        return err;
    }
    // The default is set before parsing, so an unset or empty VSOCK_EMU_CID leaves kDefaultCid.
    cfg->cid = kDefaultCid;
    const char* cid = std::getenv("VSOCK_EMU_CID");
    if (cid != nullptr && cid[0] != '\0' && !parse_u32(cid, std::strlen(cid), &cfg->cid)) {
        report_problem("VSOCK_EMU_CID is not a 32-bit unsigned number: %.100s", cid);
        return EINVAL;
    }
    return 0;
}

bool load_dir(EmuConfig* cfg) {
    char text[200];
    return read_dir(cfg, text, sizeof text) == 0;
}

bool no_provider() {
    const char* v = std::getenv("VSOCK_EMU_NO_PROVIDER");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

void report_problem(const char* format, ...) {
    char line[320] = "vsock-emu: ";
    size_t used = std::strlen(line);
    // The prefix "vsock-emu: " takes 11 bytes, which leaves room = 320 - 11 - 1 = 308.
    size_t room = sizeof line - used - 1;  // one byte kept for the line feed
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line + used, room, format, args);
    va_end(args);
    // On a formatting error nothing is written.
    if (n < 0) return;
    // vsnprintf returns the untruncated length. When the text is clipped, used advances only by
    // room-1, the characters actually written, and the line feed overwrites the terminator. With n
    // = 500, the line feed lands at index 318 and 319 bytes are written.
    used += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
    line[used++] = '\n';
    (void)!write(2, line, used);
}

}  // namespace vsock_emu
