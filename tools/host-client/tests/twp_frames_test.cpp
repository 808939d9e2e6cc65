// The protocol's byte layouts as tw-host and the service's tests build and read them.
#include <gtest/gtest.h>

#include <string>

#include "twp_frames.h"

namespace {

// Copies the characters of text as raw bytes, embedded NULs included.
twp::Bytes bytes(std::string_view text) { return twp::Bytes(text.begin(), text.end()); }

TEST(TwpStartup, LayoutFieldByField) {
    twp::Startup startup;
    startup.shell = true;
    startup.pty = true;
    startup.env = {{"A", "1"}, {"B", std::string("x\0y", 3)}};
    startup.argv = {"prog", ""};
    twp::Bytes payload;
    ASSERT_EQ(twp::encode_startup(startup, payload), twp::StartupError::none);
    // The 39 bytes break down as 9 fixed bytes, 6 for "A=1", 8 for "B" with its 3-byte value, 4
    // for argc, 8 for "prog" and 4 for the empty argument. Environment lengths take two bytes, and
    // argument lengths and argc take four.
    const std::string expected("\x03"                 // flags: shell, pty
                               "\x00\x00"             // reserved string: empty
                               "\x00\x00\x00\x00"     // reserved
                               "\x02\x00"             // envc
                               "\x01\x00" "A" "\x01\x00" "1"
                               "\x01\x00" "B" "\x03\x00" "x\0y"
                               "\x02\x00\x00\x00"     // argc
                               "\x04\x00\x00\x00" "prog"
                               "\x00\x00\x00\x00",
                               39);
    EXPECT_EQ(payload, bytes(expected));

    ASSERT_EQ(twp::encode_startup(twp::Startup{}, payload), twp::StartupError::none);
    // The 13 bytes are the fixed fields with zero counts: flags 1, reserved string 2, reserved 4,
    // envc 2 and argc 4.
    EXPECT_EQ(payload, bytes(std::string(13, '\0')));  // the smallest STARTUP: the interactive interpreter
}

TEST(TwpStartup, Limits) {
    struct Case {
        const char* name;
        twp::Startup startup;
        twp::StartupError expected;
    };
    // One argument costs 13 fixed bytes plus its 4-byte length, so 262144 - 17 bytes of text gives
    // a payload of exactly 262144, and one byte more is too large. 70000 empty arguments need 13 +
    // 280000 bytes. Names and values have two-byte lengths, so 65535 is the longest accepted.
    const Case cases[] = {
        {"payload of exactly 262144 bytes", {false, false, {}, {std::string(262144 - 17, 'a')}}, twp::StartupError::none},
        {"one byte more", {false, false, {}, {std::string(262144 - 16, 'a')}}, twp::StartupError::too_large},
        {"many arguments", {false, false, {}, std::vector<std::string>(70000, "")}, twp::StartupError::too_large},
        {"name of 65535 bytes", {false, false, {{std::string(65535, 'n'), "v"}}, {}}, twp::StartupError::none},
        {"name of 65536 bytes", {false, false, {{std::string(65536, 'n'), "v"}}, {}}, twp::StartupError::entry_too_long},
        {"value of 65536 bytes", {false, false, {{"n", std::string(65536, 'v')}}, {}}, twp::StartupError::entry_too_long},
    };
    for (const Case& c : cases) {
        twp::Bytes payload;
        EXPECT_EQ(twp::encode_startup(c.startup, payload), c.expected) << c.name;
    }
}

TEST(TwpHello, ServiceHelloTable) {
    struct Case {
        std::string received;
        twp::HelloResult expected;
    };
    // The service hello is 7 bytes. A prefix is need_more only while every byte received so far
    // matches; the first wrong byte gives bad, even before 7 have arrived.
    const Case cases[] = {
        {std::string("TWP1\x01\x00\x00", 7), twp::HelloResult::ok},
        {std::string("TWP1\x01\x00\xff", 7), twp::HelloResult::ok},  // last byte reserved
        {std::string("TWP1\x01\x00", 6), twp::HelloResult::need_more},
        {"TW", twp::HelloResult::need_more},
        {std::string("TWP1\x02\x00\x00", 7), twp::HelloResult::bad},
        {std::string("TWP1\x01\x01", 6), twp::HelloResult::bad},
        {"TWX", twp::HelloResult::bad},
    };
    for (const Case& c : cases) {
        twp::Bytes data = bytes(c.received);
        EXPECT_EQ(twp::check_service_hello(data.data(), data.size()), c.expected) << c.received.size();
    }
    twp::Bytes host;
    twp::append_host_hello(host);
    // The host's hello is 6 bytes, one fewer than the service's.
    EXPECT_EQ(host, bytes(std::string("TWP1\x01\x00", 6)));
}

TEST(TwpFrames, NextFrameTable) {
    struct Case {
        const char* name;
        twp::Bytes data;
        twp::FrameResult expected;
        uint32_t length;
    };
    auto header = [](uint8_t type, uint32_t length, size_t payload_bytes) {
        twp::Bytes b;
        twp::append_frame_header(b, type, length);
        b.resize(b.size() + payload_bytes, 'p');
        return b;
    };
    // The limit is inclusive: a header announcing 262144 bytes waits for its payload, while one
    // announcing 262145 is rejected from the header alone. frame.length is filled in all these
    // cases except a partial header.
    const Case cases[] = {
        {"partial header", {3, 1, 0, 0}, twp::FrameResult::need_more, 0},
        {"partial payload", header(3, 3, 2), twp::FrameResult::need_more, 3},
        {"empty payload", header(5, 0, 0), twp::FrameResult::frame, 0},
        {"whole frame", header(3, 3, 3), twp::FrameResult::frame, 3},
        {"largest, header only", header(2, 262144, 0), twp::FrameResult::need_more, 262144},
        {"over the largest, header only", header(2, 262145, 0), twp::FrameResult::too_large, 262145},
    };
    for (const Case& c : cases) {
        twp::Frame frame{};
        EXPECT_EQ(twp::next_frame(c.data.data(), c.data.size(), twp::kMaxPayload, &frame), c.expected) << c.name;
        // A partial header yields no length, so its length is not compared.
        if (c.data.size() >= twp::kHeaderSize) {
            EXPECT_EQ(frame.length, c.length) << c.name;
        }
    }
    twp::Bytes two;
    twp::append_frame(two, twp::kStdout, "ab");
    twp::append_frame(two, twp::kStderr, "c");
    twp::Frame frame{};
    ASSERT_EQ(twp::next_frame(two.data(), two.size(), twp::kMaxPayload, &frame), twp::FrameResult::frame);
    // With two frames in the buffer, next_frame returns only the first.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.payload), frame.length), "ab");
}

TEST(TwpFrames, ExitAndSignalTable) {
    struct Case {
        std::string frame;  // header and payload
        bool is_exit;
        bool valid;
        int32_t status;
        std::string name;
    };
    // Every case is a whole frame that next_frame accepts. valid says whether decode_exit or
    // decode_signal accepts its payload, and status or name is compared only when it does.
    const Case cases[] = {
        {std::string("\x07\x04\x00\x00\x00\x03\x00\x00\x00", 9), true, true, 3, ""},
        {std::string("\x07\x04\x00\x00\x00\x05\x00\x00\xc0", 9), true, true, static_cast<int32_t>(0xC0000005), ""},
        {std::string("\x07\x03\x00\x00\x00\x00\x00\x00", 8), true, false, 0, ""},
        {std::string("\x08\x06\x00\x00\x00\x04\x00" "SEGV", 11), false, true, 0, "SEGV"},
        {std::string("\x08\x05\x00\x00\x00\x04\x00" "SEG", 10), false, false, 0, ""},
        {std::string("\x08\x01\x00\x00\x00\x00", 6), false, false, 0, ""},
    };
    for (const Case& c : cases) {
        twp::Bytes data = bytes(c.frame);
        twp::Frame frame{};
        ASSERT_EQ(twp::next_frame(data.data(), data.size(), twp::kMaxPayload, &frame), twp::FrameResult::frame);
        int32_t status = 0;
        std::string name;
        bool ok = c.is_exit ? twp::decode_exit(frame, &status) : twp::decode_signal(frame, &name);
        EXPECT_EQ(ok, c.valid) << c.frame.size();
        if (ok) {
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(name, c.name);
        }
    }
    // signal_number gives 0 for a name outside this set, such as HUP or the empty name, and
    // host_session treats 0 as an unknown signal.
    const std::pair<const char*, int> signals[] = {{"INT", 2}, {"ILL", 4}, {"FPE", 8}, {"SEGV", 11},
                                                   {"TERM", 15}, {"ABRT", 22}, {"HUP", 0}, {"", 0}};
    for (const auto& [name, number] : signals) EXPECT_EQ(twp::signal_number(name), number) << name;
}

}  // namespace
