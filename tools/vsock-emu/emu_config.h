// The stand-in's settings, read from the environment on every use so that a process may change them:
//   VSOCK_EMU_DIR          absolute folder that holds the Unix sockets (required)
//   VSOCK_EMU_CID          context identifier that connecting sockets present (default 2)
//   VSOCK_EMU_NO_PROVIDER  "1": creating an AF_VSOCK socket fails with EAFNOSUPPORT
#pragma once

#include <cstddef>
#include <cstdint>

namespace vsock_emu {

// The longest socket name under the folder is "/peer-" and four 32-bit numbers with separators
// (47 bytes with the terminator); sun_path holds 108.
constexpr size_t kMaxDirLen = 60;
constexpr uint32_t kDefaultCid = 2;

struct EmuConfig {
    char dir[kMaxDirLen + 1];
    size_t dir_len;
    uint32_t cid;
};

// Fills cfg for creating and naming sockets. On a missing or bad setting writes one line to the
// standard error stream and returns the errno value to fail with; 0 on success.
int load_config(EmuConfig* cfg);

// The folder alone, for recognising emulated descriptors; false when it is not usable (silently).
bool load_dir(EmuConfig* cfg);

bool no_provider();

// Writes "vsock-emu: " and the formatted text as one line to the standard error stream.
void report_problem(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vsock_emu
