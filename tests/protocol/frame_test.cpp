#include "protocol/frame.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "protocol/frame_parser.hpp"

namespace {

std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Fletcher16, KnownValues) {
    EXPECT_EQ(fletcher16(bytesOf("abc")), (std::array<std::uint8_t, 2>{0x27, 0x4C}));
    EXPECT_EQ(fletcher16({}), (std::array<std::uint8_t, 2>{0, 0}));
}

TEST(Fletcher16, LongRunMatchesByteByByteDefinition) {
    // Longer than one reduction block, all 0xFF: the worst case for the intermediate sums.
    for (std::uint8_t fill : {std::uint8_t{0xFF}, std::uint8_t{0x7B}}) {
        std::vector<std::uint8_t> data(10000, fill);
        data[77] = 3;
        unsigned s1 = 0, s2 = 0;
        for (auto b : data) {
            s1 = (s1 + b) % 255;
            s2 = (s2 + s1) % 255;
        }
        EXPECT_EQ(fletcher16(data), (std::array<std::uint8_t, 2>{std::uint8_t(s1), std::uint8_t(s2)}));
    }
}

TEST(FrameChannel, InterleavedSlotsFollowFirst) {
    Frame f;
    f.pins = {0, 1};
    f.first = 1;
    f.n = 2;
    f.tps = 8;
    f.ttop = 99;  // 8 * 100 / 16 MHz = 50 us per sample
    f.trigPos = 2;
    f.vcc = 5.12;
    f.raw = {10, 20, 1023, 0};
    // Block index i belongs to slot (first + i) mod nch: slot 0 takes 1 and 3, slot 1 takes 0 and 2.
    const Trace s0 = f.channel(0);
    const Trace s1 = f.channel(1);
    const double dt = 50e-6;
    ASSERT_EQ(s0.t.size(), 2u);
    ASSERT_EQ(s1.t.size(), 2u);
    EXPECT_DOUBLE_EQ(s0.t[0], -1 * dt);
    EXPECT_DOUBLE_EQ(s0.t[1], 1 * dt);
    EXPECT_DOUBLE_EQ(s1.t[0], -2 * dt);
    EXPECT_DOUBLE_EQ(s1.t[1], 0.0);
    EXPECT_DOUBLE_EQ(s0.v[0], 20 * 0.005);
    EXPECT_DOUBLE_EQ(s0.v[1], 0.0);
    EXPECT_DOUBLE_EQ(s1.v[0], 10 * 0.005);
    // A reading of 1023 is 1023/1024 of the rail, never the rail itself.
    EXPECT_DOUBLE_EQ(s1.v[1], 5.12 * 1023 / 1024);
}

TEST(FrameChannel, LargeTimerDoesNotOverflow) {
    Frame f;
    f.pins = {3};
    f.n = 2;
    f.tps = 1024;
    f.ttop = 65535;  // 1024 * 65536 cycles, more than an int holds after scaling by 16
    f.raw = {1, 2};
    EXPECT_DOUBLE_EQ(f.channel(0).t[1], 1024.0 * 65536.0 / 16e6);
}

TEST(FrameChannel, HandMadeFieldsAtTheirLimits) {
    // Frames built in code need not hold the parser's ranges: first far outside 0 ... 3 must not
    // overflow the slot arithmetic, and an n that disagrees with the block must not size it.
    Frame f;
    f.pins = {0, 1, 2};
    f.first = std::numeric_limits<int>::min();  // = 1 mod 3, so slot 0 takes block indices 2 and 5
    f.n = std::numeric_limits<int>::max();
    f.vcc = 1.024;
    f.raw = {10, 11, 12, 13, 14, 15};
    const Trace s0 = f.channel(0);
    ASSERT_EQ(s0.v.size(), 2u);
    EXPECT_DOUBLE_EQ(s0.v[0], 0.012);
    EXPECT_DOUBLE_EQ(s0.v[1], 0.015);
    f.first = std::numeric_limits<int>::max();  // = 1 mod 3 as well
    EXPECT_EQ(f.channel(0).v, s0.v);
}

TEST(FrameChannel, EmptyOrOutOfRange) {
    Frame f;
    f.pins = {0, 1};
    EXPECT_TRUE(f.channel(0).t.empty());
    f.raw = {1, 2};
    f.n = 1;
    EXPECT_TRUE(f.channel(2).t.empty());
    EXPECT_TRUE(f.channel(-1).v.empty());
    Frame none;
    none.raw = {1};
    EXPECT_TRUE(none.channel(0).t.empty());
}

TEST(FrameEncode, Layout) {
    const auto p = Frame::encode(0x1234, 0x05, {7, 9}, 1, 8, 0x1ABCD, 3, 4987, {0x0201, 0xFFFF, 5, 6});
    ASSERT_EQ(p.size(), 26u + 8u);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(p.data()), 4), "TV37");
    const std::vector<std::uint8_t> header(p.begin() + 4, p.begin() + 24);
    const std::vector<std::uint8_t> want{0x34, 0x12, 0x05, 2,    7, 9, 0, 0, 1,    5,
                                         8,    0,    0xCD, 0xAB, 2, 0, 3, 0, 0x7B, 0x13};
    EXPECT_EQ(header, want);  // ttop keeps its low 16 bits; n = 4 readings / 2 pins
    EXPECT_EQ(p[24], 0x01);
    EXPECT_EQ(p[25], 0x02);
    const auto sum = fletcher16(std::span<const std::uint8_t>(p).subspan(4, p.size() - 6));
    EXPECT_EQ(p[p.size() - 2], sum[0]);
    EXPECT_EQ(p[p.size() - 1], sum[1]);
}

TEST(FrameEncode, NoPinsWritesZeroSamplesPerChannel) {
    const auto p = Frame::encode(0, 0, {}, 0, 1, 0, 0, 5000, {1, 2});
    EXPECT_EQ(p[7], 0);
    EXPECT_EQ(p[18], 0);
    EXPECT_EQ(p[19], 0);
}

TEST(FrameEncode, RoundTripsThroughTheParser) {
    std::vector<std::uint16_t> raw;
    for (int k = 0; k < 3 * 7; ++k) raw.push_back(static_cast<std::uint16_t>(k * 331 % 1024));
    raw[4] = 0xFFFF;  // top six bits are not part of the reading
    const auto bytes = Frame::encode(65535, 0x0F, {15, 0, 8}, 2, 256, 62499, 9, 5123, raw);
    FrameParser parser;
    const auto out = parser.feed(bytes);
    ASSERT_EQ(out.size(), 1u);
    const auto& f = std::get<Frame>(out[0]);
    EXPECT_EQ(f.seq, 65535);
    EXPECT_EQ(f.flags, 0x0F);
    EXPECT_EQ(f.pins, (std::vector<int>{15, 0, 8}));
    EXPECT_EQ(f.first, 2);
    EXPECT_EQ(f.tps, 256);
    EXPECT_EQ(f.ttop, 62499);
    EXPECT_EQ(f.n, 7);
    EXPECT_EQ(f.trigPos, 9);
    EXPECT_DOUBLE_EQ(f.vcc, 5.123);
    raw[4] = 1023;
    EXPECT_EQ(f.raw, raw);
    EXPECT_EQ(parser.rejected(), 0);
    EXPECT_TRUE(parser.buf().empty());
}

}  // namespace
