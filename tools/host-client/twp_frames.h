// The command protocol's byte layouts: the two hellos, frames and the STARTUP payload.
// All integers are little-endian; strings carry their length in front and no terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twp {

using Bytes = std::vector<uint8_t>;

constexpr char kMagic[4] = {'T', 'W', 'P', '1'};
constexpr uint16_t kVersion = 1;
constexpr size_t kHostHelloSize = 6;
constexpr size_t kServiceHelloSize = 7;
constexpr size_t kHeaderSize = 5;
constexpr uint32_t kMaxPayload = 262144;  // largest payload the service accepts
constexpr uint32_t kDefaultPort = 22222;

enum FrameType : uint8_t {
    kStartup = 1,   // host to service
    kStdin = 2,     // host to service
    kStdout = 3,    // service to host
    kStderr = 4,    // service to host
    kStdinEnd = 5,  // host to service
    kExit = 7,      // service to host: i32 status
    kSignal = 8,    // service to host: u16 n, n bytes of the signal's name
};

void put_u16(Bytes& out, uint16_t value);
void put_u32(Bytes& out, uint32_t value);
uint16_t get_u16(const uint8_t* p);
uint32_t get_u32(const uint8_t* p);

void append_host_hello(Bytes& out, uint16_t version = kVersion);
// A header alone, with any length: lets tests announce more than they send.
void append_frame_header(Bytes& out, uint8_t type, uint32_t length);
// Writes a header into the kHeaderSize bytes at out.
void write_frame_header(uint8_t* out, uint8_t type, uint32_t length);
void append_frame(Bytes& out, uint8_t type, const void* payload, size_t length);
void append_frame(Bytes& out, uint8_t type, std::string_view payload);

// What a STARTUP frame asks for. Without arguments the service starts its interactive interpreter.
struct Startup {
    bool shell = false;
    bool pty = false;
    std::vector<std::pair<std::string, std::string>> env;  // name, value
    std::vector<std::string> argv;
};

enum class StartupError {
    none,
    entry_too_long,  // an environment name or value over 65535 bytes
    too_large,       // the payload would exceed kMaxPayload
};

// Encodes the STARTUP payload (without the frame header) into payload.
StartupError encode_startup(const Startup& startup, Bytes& payload);

enum class HelloResult { need_more, ok, bad };
HelloResult check_service_hello(const uint8_t* data, size_t length);

struct Frame {
    uint8_t type;
    uint32_t length;
    const uint8_t* payload;  // points into the parsed buffer
};

enum class FrameResult {
    need_more,  // the header or the payload is not complete yet
    frame,      // *frame is set; it takes kHeaderSize + frame->length bytes
    too_large,  // the header announces more than max_payload bytes; frame->type and length are set
};
FrameResult next_frame(const uint8_t* data, size_t length, uint32_t max_payload, Frame* frame);

bool decode_exit(const Frame& frame, int32_t* status);
bool decode_signal(const Frame& frame, std::string* name);
// The signal number of a name in the protocol's table, 0 for any other name.
int signal_number(std::string_view name);

}  // namespace twp
