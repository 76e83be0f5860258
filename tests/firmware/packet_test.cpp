/*
 * Packets built by the firmware's C functions are read back with the program's parser and compared
 * byte for byte with the program's own encoders, which holds both ends of the link to one format.
 * Frames come from a helper that sums header and body separately and then joins the sums, while a
 * reading comes from one encoding call. The join is also checked alone, against a single run over
 * the same bytes and against the modular formula. The tests share no state.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/tv_packet.h"
#include "protocol/frame.hpp"
#include "protocol/frame_parser.hpp"

namespace {

/// A frame as the firmware builds it: header, readings summed apart, checksums joined.
std::vector<std::uint8_t> firmwareFrame(const tv_frame_info_t& info, const std::vector<std::uint16_t>& raw) {
    std::vector<std::uint8_t> out(TV_FRAME_HEADER);
    tv_fletcher_t head{};
    tv_frame_header(out.data(), &info, &head);
    tv_fletcher_t body{0, 0};
    // Low byte first, the order in which the parser puts each reading together again.
    for (std::uint16_t v : raw) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    // The body sum starts from zero and knows nothing of the header, so the join needs the body's
    // length in bytes, two per reading, to account for what came before. The arguments of the join
    // are ordered: header first, then body.
    tv_fletcher_run(&body, out.data() + TV_FRAME_HEADER, static_cast<std::uint16_t>(2 * raw.size()));
    const tv_fletcher_t sum = tv_fletcher_join(head, body, static_cast<std::uint16_t>(2 * raw.size()));
    out.push_back(sum.sum1);
    out.push_back(sum.sum2);
    return out;
}

TEST(FirmwarePackets, FramesDecodeWithTheProgramsParser) {
    struct Case {
        std::uint8_t nch;
        std::uint16_t n;
        std::uint8_t flags;
    };
    // The first four fill the 1600-reading limit as far as the channels divide it: 3 * 533 = 1599.
    // A frame with n 0 is header and checksum alone and must still decode.
    const Case cases[] = {{1, 1600, 0x02}, {2, 800, 0x05}, {3, 533, 0x00}, {4, 400, 0x04}, {2, 0, 0x08}, {4, 16, 0x01}};
    std::uint16_t seq = 65534;  // wraps on the way
    for (const auto& c : cases) {
        tv_frame_info_t info{};
        info.seq = seq++;
        info.flags = c.flags;
        info.nch = c.nch;
        const std::uint8_t pins[4] = {15, 0, 9, 2};
        std::memcpy(info.pins, pins, 4);
        info.tps = 8;
        info.ttop = 12499;
        info.n = c.n;
        // The trigger position counts readings of the whole interleaved block, not samples of one
        // channel.
        info.trig_pos = static_cast<std::uint16_t>(c.nch * c.n / 2);
        info.vcc_mv = 4987;
        std::vector<std::uint16_t> raw(static_cast<std::size_t>(c.nch) * c.n);
        // 37 is odd, so the values run through all 1024 readings before repeating, and a block
        // shifted by one reading would not compare equal.
        for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint16_t>((i * 37) % 1024);

        FrameParser parser;
        const auto packets = parser.feed(firmwareFrame(info, raw));
        ASSERT_EQ(packets.size(), 1u) << int(c.nch) << " ch, n " << c.n;
        EXPECT_EQ(parser.rejected(), 0);
        const auto& f = std::get<Frame>(packets[0]);
        EXPECT_EQ(f.seq, info.seq);
        EXPECT_EQ(f.flags, c.flags);
        // All four pin bytes are filled above, but the decoded list must end after the channels in
        // use.
        EXPECT_EQ(f.pins, std::vector<int>(pins, pins + c.nch));
        EXPECT_EQ(f.first, 0);
        EXPECT_EQ(f.tps, 8);
        EXPECT_EQ(f.ttop, 12499);
        EXPECT_EQ(f.n, c.n);
        EXPECT_EQ(f.trigPos, info.trig_pos);
        EXPECT_DOUBLE_EQ(f.vcc, 4.987);
        EXPECT_EQ(f.raw, raw);
    }
}

TEST(FirmwarePackets, FramesMatchTheProgramsEncoderByteForByte) {
    tv_frame_info_t info{};
    info.seq = 7;
    info.flags = 0x04;
    info.nch = 2;
    info.pins[0] = 3;
    info.pins[1] = 1;
    info.first = 0;
    info.tps = 1;
    info.ttop = 532;
    info.n = 3;
    info.trig_pos = 3;
    info.vcc_mv = 5012;
    const std::vector<std::uint16_t> raw{0, 1023, 512, 7, 1000, 3};
    // The encoder takes no n: six readings over two pins give the 3 set above. The two unused pin
    // bytes must be zero on both sides for the bytes to agree.
    EXPECT_EQ(firmwareFrame(info, raw), Frame::encode(7, 0x04, {3, 1}, 0, 1, 532, 3, 5012, raw));
}

TEST(FirmwarePackets, JoinedChecksumEqualsOneRun) {
    std::vector<std::uint8_t> bytes(3300);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const auto whole = fletcher16(bytes);
    // Cuts at 0 and 3300 leave one part empty; 254, 255 and 256 lie around the modulus of the
    // sums.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{20}, std::size_t{254}, std::size_t{255},
                            std::size_t{256}, std::size_t{3299}, std::size_t{3300}}) {
        tv_fletcher_t a{0, 0}, b{0, 0};
        tv_fletcher_run(&a, bytes.data(), static_cast<std::uint16_t>(cut));
        tv_fletcher_run(&b, bytes.data() + cut, static_cast<std::uint16_t>(bytes.size() - cut));
        const auto j = tv_fletcher_join(a, b, static_cast<std::uint16_t>(bytes.size() - cut));
        EXPECT_EQ(j.sum1, whole[0]) << "cut at " << cut;
        EXPECT_EQ(j.sum2, whole[1]) << "cut at " << cut;
    }
}

// The join folds its sums instead of dividing: every corner of the sums and of the length.
TEST(FirmwarePackets, JoinMatchesTheModularSumsAtTheirExtremes) {
    const std::uint8_t sums[] = {0, 1, 127, 253, 254};
    // Lengths count modulo 255 in the join: 255, 510 and 65535 = 257 * 255 add nothing, while
    // 65534 leaves 254, the largest remainder.
    const std::uint16_t lens[] = {0, 1, 254, 255, 256, 509, 510, 3300, 65534, 65535};
    for (std::uint8_t a1 : sums)
        for (std::uint8_t a2 : sums)
            for (std::uint8_t b1 : sums)
                for (std::uint8_t b2 : sums)
                    for (std::uint16_t len : lens) {
                        const auto j = tv_fletcher_join({a1, a2}, {b1, b2}, len);
                        EXPECT_EQ(j.sum1, (a1 + b1) % 255);
                        // Each byte of the second part adds the first part's sum1 to sum2 once
                        // more, hence len * a1. The product reaches 65535 * 254, so it is taken in
                        // 32 bits.
                        EXPECT_EQ(j.sum2, (a2 + b2 + static_cast<std::uint32_t>(len) * a1) % 255)
                            << int(a1) << " " << int(a2) << " " << int(b2) << " " << len;
                    }
}

TEST(FirmwarePackets, ReadingsDecodeWithTheProgramsParser) {
    struct Case {
        char mode;
        std::uint8_t range, flags;
        float value;
        std::uint16_t raw, vcc;
    };
    const Case cases[] = {{'V', 2, 0, 3.3f, 676, 5000},   {'R', 1, 0, 1234.5f, 40000, 4890},
                          {'R', 2, 1, 0.0f, 1023, 5000},  {'D', 0, 0, 0.612f, 125, 5001},
                          {'C', 0, 4, 0.0f, 0, 5000},     {'C', 1, 0, 4.7e-7f, 65535, 5000},
                          {'F', 0, 2, 0.0f, 0, 4999},     {'F', 0, 0, 1e6f, 16960, 5000}};
    // One parser takes all packets in one stream, so a packet of the wrong length would also spoil
    // the ones after it.
    FrameParser parser;
    std::vector<std::uint8_t> stream;
    for (const auto& c : cases) {
        std::uint8_t packet[TV_DMM_SIZE];
        tv_dmm_encode(packet, c.mode, c.range, c.flags, c.value, c.raw, c.vcc);
        stream.insert(stream.end(), packet, packet + TV_DMM_SIZE);
        stream.push_back('\n');  // text between packets is skipped
    }
    const auto packets = parser.feed(stream);
    // The loop below pairs packets with cases by index, so the counts must agree first.
    ASSERT_EQ(packets.size(), std::size(cases));
    EXPECT_EQ(parser.rejected(), 0);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const auto& r = std::get<DmmReading>(packets[i]);
        const auto& c = cases[i];
        EXPECT_EQ(r.mode, static_cast<char32_t>(c.mode));
        EXPECT_EQ(r.range, c.range);
        EXPECT_EQ(r.flags, c.flags);
        // Widening a float to double is exact, so plain equality holds even for 3.3f, provided the
        // expected value passes through float too.
        EXPECT_EQ(r.value, static_cast<double>(c.value));
        EXPECT_EQ(r.raw, c.raw);
        EXPECT_DOUBLE_EQ(r.vcc, c.vcc / 1000.0);
        // The program's encoder, which the tests and the board simulator use, writes the same bytes.
        std::uint8_t packet[TV_DMM_SIZE];
        tv_dmm_encode(packet, c.mode, c.range, c.flags, c.value, c.raw, c.vcc);
        EXPECT_EQ(DmmReading::encode(static_cast<std::uint8_t>(c.mode), c.range, c.flags, c.value, c.raw, c.vcc),
                  std::vector<std::uint8_t>(packet, packet + TV_DMM_SIZE));
    }
}

}  // namespace
