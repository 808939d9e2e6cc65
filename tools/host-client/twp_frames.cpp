/*
 * Builds and parses the command protocol's byte layouts: the host hello, the service hello check,
 * five-byte frame headers, the STARTUP payload and the EXIT and SIGNAL payloads. Writers append
 * little-endian integers and length-prefixed bytes to a growing Bytes vector. Readers work in
 * place on a caller's buffer, so a parsed Frame's payload pointer stays valid only while that
 * buffer does. check_service_hello and next_frame report need_more on a short buffer, so they can
 * be called again as bytes arrive.
 */
#include "twp_frames.h"

#include <cstring>

namespace twp {
namespace {

// Appends length raw bytes; a length of 0 appends nothing.
void put_bytes(Bytes& out, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    out.insert(out.end(), p, p + length);
}

struct SignalName {
    int number;
    const char* name;
};

constexpr SignalName kSignalNames[] = {
    {2, "INT"}, {4, "ILL"}, {8, "FPE"}, {11, "SEGV"}, {15, "TERM"}, {22, "ABRT"},
};

}  // namespace

// Low byte first: 0x1234 appends 0x34 and then 0x12.
void put_u16(Bytes& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(Bytes& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// The caller must make sure both bytes at p are readable.
uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The four magic bytes and then the version, kHostHelloSize bytes in all.
void append_host_hello(Bytes& out, uint16_t version) {
    put_bytes(out, kMagic, sizeof kMagic);
    put_u16(out, version);
}

// out must have room for kHeaderSize bytes: the type, then the length low byte first.
void write_frame_header(uint8_t* out, uint8_t type, uint32_t length) {
    out[0] = type;
    for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(length >> (8 * i));
}

void append_frame_header(Bytes& out, uint8_t type, uint32_t length) {
    uint8_t header[kHeaderSize];
    write_frame_header(header, type, length);
    put_bytes(out, header, sizeof header);
}

// The header and the payload go into out one after the other, so the frame is contiguous.
void append_frame(Bytes& out, uint8_t type, const void* payload, size_t length) {
    append_frame_header(out, type, static_cast<uint32_t>(length));
    put_bytes(out, payload, length);
}

void append_frame(Bytes& out, uint8_t type, std::string_view payload) {
    append_frame(out, type, payload.data(), payload.size());
}

StartupError encode_startup(const Startup& startup, Bytes& payload) {
    payload.clear();
    // Bit 0 asks for the shell and bit 1 for a pty, so both together give 3.
    payload.push_back(static_cast<uint8_t>((startup.shell ? 1 : 0) | (startup.pty ? 2 : 0)));
    put_u16(payload, 0);  // reserved string: empty
    put_u32(payload, 0);  // reserved
    // The entry count is a u16, so more than 65535 entries cannot be written.
    if (startup.env.size() > 0xFFFF) return StartupError::too_large;
    put_u16(payload, static_cast<uint16_t>(startup.env.size()));
    for (const auto& [name, value] : startup.env) {
        if (name.size() > 0xFFFF || value.size() > 0xFFFF) return StartupError::entry_too_long;
        put_u16(payload, static_cast<uint16_t>(name.size()));
        put_bytes(payload, name.data(), name.size());
        put_u16(payload, static_cast<uint16_t>(value.size()));
        put_bytes(payload, value.data(), value.size());
        // Checked after each entry, so an oversized environment stops early and leaves payload
        // partly filled; only the returned error tells the caller whether payload is usable.
        if (payload.size() > kMaxPayload) return StartupError::too_large;
    }
    // The argument count and argument lengths are u32, unlike the u16 fields of the environment.
    put_u32(payload, static_cast<uint32_t>(startup.argv.size()));
    for (const std::string& arg : startup.argv) {
        // Rejects an argument before its length is cast to 32 bits.
        if (arg.size() > kMaxPayload) return StartupError::too_large;
        put_u32(payload, static_cast<uint32_t>(arg.size()));
        put_bytes(payload, arg.data(), arg.size());
        if (payload.size() > kMaxPayload) return StartupError::too_large;
    }
    // With no environment and no arguments the payload is 1+2+4+2+4 = 13 bytes.
    return payload.size() > kMaxPayload ? StartupError::too_large : StartupError::none;
}

HelloResult check_service_hello(const uint8_t* data, size_t length) {
    // Compares only the bytes that have arrived, at most the six hello bytes, so a wrong prefix is
    // reported as bad before the whole hello is in.
    size_t checked = length < kHostHelloSize ? length : kHostHelloSize;
    Bytes expected;
    append_host_hello(expected);  // the service hello starts with the same six bytes
    if (std::memcmp(data, expected.data(), checked) != 0) return HelloResult::bad;
    // The seventh byte is not inspected. Three matching bytes give need_more; seven give ok.
    return length < kServiceHelloSize ? HelloResult::need_more : HelloResult::ok;
}

FrameResult next_frame(const uint8_t* data, size_t length, uint32_t max_payload, Frame* frame) {
    if (length < kHeaderSize) return FrameResult::need_more;
    frame->type = data[0];
    frame->length = get_u32(data + 1);
    frame->payload = data + kHeaderSize;
    // frame is filled before this check, so a too_large result still carries the type and the
    // length.
    if (frame->length > max_payload) return FrameResult::too_large;
    // A header announcing 10 bytes with 12 bytes buffered leaves 12-5 = 7, which is fewer than 10,
    // so the result is need_more.
    return length - kHeaderSize < frame->length ? FrameResult::need_more : FrameResult::frame;
}

bool decode_exit(const Frame& frame, int32_t* status) {
    // An EXIT payload must be exactly four bytes.
    if (frame.type != kExit || frame.length != 4) return false;
    *status = static_cast<int32_t>(get_u32(frame.payload));
    return true;
}

bool decode_signal(const Frame& frame, std::string* name) {
    if (frame.type != kSignal || frame.length < 2) return false;
    uint16_t n = get_u16(frame.payload);
    // The name must fill the rest of the payload exactly: "TERM" makes a length of 6.
    if (frame.length != 2u + n) return false;
    name->assign(reinterpret_cast<const char*>(frame.payload + 2), n);
    return true;
}

// A linear scan of the table; unknown names and the empty name give 0.
int signal_number(std::string_view name) {
    for (const SignalName& entry : kSignalNames)
        if (name == entry.name) return entry.number;
    return 0;
}

}  // namespace twp
