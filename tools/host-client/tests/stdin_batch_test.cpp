#include "stdin_batch.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <string>

namespace {

// Takes the batch's unsent bytes in steps of step bytes, as short sends would.
twp::Bytes drain(tw_host::StdinBatch& b, size_t step) {
    twp::Bytes out;
    while (tw_host::batch_pending(b) > 0) {
        iovec iov[2 * tw_host::kStdinSlots];
        int count = tw_host::batch_iov(b, iov);
        size_t want = step, taken = 0;
        for (int i = 0; i < count && taken < want; ++i) {
            size_t n = iov[i].iov_len < want - taken ? iov[i].iov_len : want - taken;
            const auto* p = static_cast<const uint8_t*>(iov[i].iov_base);
            out.insert(out.end(), p, p + n);
            taken += n;
        }
        tw_host::batch_consume(b, taken);
    }
    return out;
}

// Input read several frames at a time (a file fills every free slot) comes out as stdin frames of
// 65536 bytes, then the end frame, however short the sends that take it.
TEST(StdinBatch, FramesSurviveShortSends) {
    struct Case {
        size_t input;
        size_t step;
    } cases[] = {{0, 7}, {1, 1}, {65536, 5}, {65537, 4099}, {300000, 65541}, {600000, 1 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "input " << c.input << ", step " << c.step);
        std::string input(c.input, '\0');
        for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>(i * 7 + i / 251);
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
        std::fflush(file);
        std::rewind(file);
        twp::Bytes expected, got;
        for (size_t at = 0; at < input.size(); at += tw_host::kStdinChunk)
            twp::append_frame(expected, twp::kStdin, input.substr(at, tw_host::kStdinChunk));
        twp::append_frame(expected, twp::kStdinEnd, "");
        tw_host::StdinBatch b;
        tw_host::batch_init(b);
        while (tw_host::batch_read(b, fileno(file)) > 0) {
            if (tw_host::batch_has_room(b)) continue;
            twp::Bytes part = drain(b, c.step);
            got.insert(got.end(), part.begin(), part.end());
        }
        tw_host::batch_end(b);
        twp::Bytes part = drain(b, c.step);
        got.insert(got.end(), part.begin(), part.end());
        EXPECT_EQ(got, expected);
        EXPECT_EQ(b.filled, 0u);
        std::fclose(file);
        tw_host::batch_free(b);
    }
}

}  // namespace
