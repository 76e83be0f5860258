/*
 * Streams of frames, readings, text and damaged packets are fed to the parser in chunks of many
 * sizes, and the packets, the rejection count and the bytes left in the buffer are checked. Small
 * helpers build the pieces, and one of them feeds the chunks in order and checks the buffer's
 * bound after every feed. Fixed cases cover single rules, other tests vary the chunking of a known
 * stream, and the last compares the parser with a simple reference on random streams. A parser
 * carries its buffer and count from feed to feed, so each case or round starts with a new one.
 */
#include "protocol/frame_parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/packets.hpp"
#include "protocol/frame.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text(std::string_view s) { return {s.begin(), s.end()}; }

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A valid frame of 26 + 2 * nch * n bytes, so frame(2, 5) has 46. The readings depend on seq as
// well, so frames with different numbers differ in their bodies too.
Bytes frame(int nch, int n, std::uint16_t seq = 1, int first = 0) {
    std::vector<int> pins;
    for (int k = 0; k < nch; ++k) pins.push_back(k + 2);
    std::vector<std::uint16_t> raw;
    for (int k = 0; k < nch * n; ++k) raw.push_back(static_cast<std::uint16_t>((k * 37 + seq) % 1024));
    return Frame::encode(seq, 0, pins, first, 1, 532, n / 2, 5000, raw);
}

// The supply voltage is left at the fixture's default, which the field test below expects to be 5
// V.
Bytes dmm(std::uint8_t mode, float value, std::uint8_t flags = 0, std::uint8_t range = 1) {
    return Packets::reading({.mode = mode, .range = range, .flags = flags, .value = value, .raw = 0x1234});
}

/// A frame header alone, with whatever fields a test wants to break.
Bytes header(int nch, int n, int first) {
    // Multi-byte fields are low byte first: 20, 2 is 532 and 0x88, 0x13 is 5000. Four pin bytes
    // are present whatever nch says, so a bad channel count does not move the fields after it.
    Bytes p{'T',
            'V',
            '3',
            '7',
            1,
            0,
            0,
            static_cast<std::uint8_t>(nch),
            0,
            1,
            2,
            3,
            static_cast<std::uint8_t>(first),
            5,
            1,
            0,
            20,
            2,
            static_cast<std::uint8_t>(n & 0xFF),
            static_cast<std::uint8_t>(n >> 8),
            0,
            0,
            0x88,
            0x13};
    return p;
}

bool startsWithMagic(std::span<const std::uint8_t> b) {
    // The length test comes first, since the comparisons read four bytes.
    return b.size() >= 4 && (std::equal(b.begin(), b.begin() + 4, FrameParser::frameMagic.begin()) ||
                             std::equal(b.begin(), b.begin() + 4, FrameParser::dmmMagic.begin()));
}

/// The bound that holds after every feed: a short tail that may start a magic, or one incomplete
/// packet beginning with its magic.
void expectBufBound(const FrameParser& p) {
    const auto b = p.buf();
    if (b.size() <= 3) return;
    EXPECT_TRUE(startsWithMagic(b)) << "buf of " << b.size() << " bytes without a leading magic";
    // Strictly less: a candidate that has reached the largest size, 26 + 2 * 1600 = 3226 bytes, is
    // complete and must have been decoded or rejected.
    EXPECT_LT(b.size(), FrameParser::maxFrameSize);
}

/// Packet kinds in order: 'F' for a frame, 'D' for a reading.
std::string kinds(const std::vector<Packet>& packets) {
    std::string out;
    for (const auto& p : packets) out += std::holds_alternative<Frame>(p) ? 'F' : 'D';
    return out;
}

// Feeds the chunks in order to a parser the caller keeps, so its count and buffer can be examined
// afterwards.
std::vector<Packet> feedAll(FrameParser& parser, const std::vector<Bytes>& chunks) {
    std::vector<Packet> out;
    for (const auto& c : chunks) {
        auto got = parser.feed(c);
        out.insert(out.end(), got.begin(), got.end());
        expectBufBound(parser);
    }
    return out;
}

Bytes flipped(Bytes b, std::size_t at) {
    // Flipping the lowest bit changes the byte by one, which always shows in sums modulo 255. Only
    // a change between 0x00 and 0xFF would leave them equal.
    b[at] ^= 0x01;
    return b;
}

// One stream cut into chunks, with the packets expected over all of them and the parser's count
// and buffer size after the last.
struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    std::string kinds;
    long long rejected;
    std::size_t bufSize;
};

TEST(FrameParser, EdgeCases) {
    const Bytes f = frame(2, 5);
    const Bytes d = dmm('V', 3.3f);
    const Bytes noise = text("ID Tavrel 1.3\r\nrate ok\r\n");
    Bytes swapped = d;
    // Exchanges the two checksum bytes, which breaks the packet only because this reading's sums
    // differ.
    std::swap(swapped[16], swapped[17]);
    // A body of zeros up to its last byte b has sum1 = sum2 = b, so swapping changes nothing.
    const Bytes sameSums{'T', 'V', 'D', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x13, 0x13, 0x13};
    const Bytes largest = frame(4, 400);
    ASSERT_EQ(largest.size(), FrameParser::maxFrameSize);
    Bytes truncated(f.begin(), f.begin() + 30);  // header promises 20 readings, only 3 follow

    // A rejection drops just the four magic bytes and the search goes on behind them. So a lone
    // bad packet ends with its last three bytes in the buffer, as they might start a magic, and a
    // frame inside a rejected body is still found. Header fields out of range are rejected without
    // waiting for the body, while 4 * 400 = 1600 readings is allowed and leaves all 24 header
    // bytes waiting.
    const std::vector<Case> cases{
        {"nothing", {{}}, "", 0, 0},
        {"text only keeps three bytes", {noise}, "", 0, 3},
        {"frame then reading in one chunk", {cat({f, d})}, "FD", 0, 0},
        {"reading then frame", {cat({d, f})}, "DF", 0, 0},
        {"noise between packets is not counted", {cat({noise, f, noise, d, noise})}, "FD", 0, 3},
        {"magic split after noise",
         {cat({text("xy"), Bytes(f.begin(), f.begin() + 2)}), Bytes(f.begin() + 2, f.end())},
         "F",
         0,
         0},
        {"magic split inside the third byte",
         {cat({noise, Bytes(f.begin(), f.begin() + 3)}), Bytes(f.begin() + 3, f.end())},
         "F",
         0,
         0},
        {"partial magics before a frame", {cat({text("TTVTV3TVDTV"), f})}, "F", 0, 0},
        {"flipped sample bit, then good frame", {cat({flipped(f, 30), f})}, "F", 1, 0},
        {"flipped checksum byte", {flipped(f, f.size() - 1)}, "", 1, 3},
        {"corrupt reading before good one", {cat({flipped(d, 9), d})}, "D", 1, 0},
        {"swapped reading checksum", {swapped}, "", 1, 3},
        {"swapped equal sums still match", {sameSums}, "D", 0, 0},
        {"nch 0 rejected at once", {header(0, 10, 0)}, "", 1, 3},
        {"nch 5 rejected at once", {header(5, 10, 0)}, "", 1, 3},
        {"first 4 rejected at once", {header(1, 10, 4)}, "", 1, 3},
        {"nch*n 1601 rejected at once", {header(1, 1601, 0)}, "", 1, 3},
        {"nch*n 1600 waits for its body", {header(4, 400, 3)}, "", 0, 24},
        {"largest frame accepted", {largest}, "F", 0, 0},
        {"largest frame split",
         {Bytes(largest.begin(), largest.begin() + 3225), Bytes(largest.end() - 1, largest.end())},
         "F",
         0,
         0},
        {"frame starting inside a rejected body", {cat({truncated, f})}, "F", 1, 0},
        {"header waits for 24 bytes", {Bytes(f.begin(), f.begin() + 23)}, "", 0, 23},
        {"reading waits for 18 bytes", {Bytes(d.begin(), d.begin() + 17)}, "", 0, 17},
        {"empty chunks change nothing", {{}, f, {}, {}}, "F", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameParser parser;
        const auto out = feedAll(parser, c.chunks);
        EXPECT_EQ(kinds(out), c.kinds);
        EXPECT_EQ(parser.rejected(), c.rejected);
        EXPECT_EQ(parser.buf().size(), c.bufSize);
    }
}

TEST(FrameParser, DecodesReadingFields) {
    FrameParser parser;
    Bytes d = dmm(0xB5, -1.25e-6f, 0x05, 2);
    const auto out = parser.feed(d);
    ASSERT_EQ(out.size(), 1u);
    const auto& r = std::get<DmmReading>(out[0]);
    EXPECT_EQ(r.mode, U'\u00B5');  // the byte read as a code point, not as UTF-8
    EXPECT_EQ(r.range, 2);
    EXPECT_EQ(r.flags, 0x05);
    // The value travels as a float, so the expected number is rounded to float before it is
    // widened.
    EXPECT_EQ(r.value, static_cast<double>(-1.25e-6f));
    EXPECT_EQ(r.raw, 0x1234);
    EXPECT_DOUBLE_EQ(r.vcc, 5.0);
}

TEST(FrameParser, FrameFedOneByteAtATime) {
    const Bytes f = frame(3, 17);
    FrameParser parser;
    for (std::size_t i = 0; i < f.size(); ++i) {
        // Each feed sees one byte, so the magic, the header and the checksum must all be put
        // together from what the parser kept.
        const auto out = parser.feed(std::span<const std::uint8_t>(&f[i], 1));
        expectBufBound(parser);
        if (i + 1 < f.size()) {
            ASSERT_TRUE(out.empty()) << "packet before the last byte, at " << i;
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(std::get<Frame>(out[0]).n, 17);
    }
    EXPECT_TRUE(parser.buf().empty());
}

TEST(FrameParser, EverySplitOfTwoPackets) {
    const Bytes f = frame(2, 9, 77, 1);
    const Bytes d = dmm('R', 2200.0f, 0, 1);
    // 2 + 62 + 18 + 2 = 84 bytes. The text at each end puts some splits outside the packets.
    const Bytes both = cat({text("\r\n"), f, d, text("ok")});
    FrameParser whole;
    const auto want = whole.feed(both);
    ASSERT_EQ(kinds(want), "FD");
    // Both ends are included, so the first and last splits feed one empty chunk.
    for (std::size_t split = 0; split <= both.size(); ++split) {
        SCOPED_TRACE(split);
        FrameParser parser;
        const auto out = feedAll(parser, {Bytes(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(split)),
                                          Bytes(both.begin() + static_cast<std::ptrdiff_t>(split), both.end())});
        ASSERT_EQ(kinds(out), "FD");
        EXPECT_EQ(std::get<Frame>(out[0]).raw, std::get<Frame>(want[0]).raw);
        EXPECT_EQ(std::get<Frame>(out[0]).seq, 77);
        EXPECT_EQ(std::get<DmmReading>(out[1]).value, 2200.0);
        EXPECT_EQ(parser.rejected(), 0);
    }
}

TEST(FrameParser, GarbageInFrontIsNeverCounted) {
    std::mt19937 rng(7);
    Bytes garbage;
    while (garbage.size() < 5000) {
        const auto b = static_cast<std::uint8_t>(rng());
        // Both magics begin with 'T', so without that byte no candidate can start in the garbage
        // and nothing can be rejected. The three bytes kept from its end must not hide the frame
        // that follows.
        if (b != 'T') garbage.push_back(b);
    }
    FrameParser parser;
    const auto out = feedAll(parser, {garbage, frame(1, 100)});
    EXPECT_EQ(kinds(out), "F");
    EXPECT_EQ(parser.rejected(), 0);
}

TEST(FrameParser, ChainOfOverlappingRejectedFrames) {
    // Big frames cut short so that each begins inside the previous one's body; only the last is
    // whole. Every candidate that starts inside a rejected body is checked from the running sums,
    // and the result must not depend on how the stream is chunked.
    const Bytes a = frame(1, 1600, 1);
    // The starts are at 0, 100 and 1100, and the whole frame is at 1140. Each cut frame claims
    // bytes far beyond its own piece, so the next one lies in its body.
    const Bytes b = frame(2, 700, 2);
    const Bytes c = frame(4, 400, 3);
    const Bytes good = frame(1, 8, 4);
    // The 4000 filler bytes let every false frame reach its claimed size: the third ends at 1100 +
    // 3226 = 4326, before the last good frame at 5182. Without them it would still be waiting for
    // bytes.
    const Bytes stream = cat({Bytes(a.begin(), a.begin() + 100), Bytes(b.begin(), b.begin() + 1000),
                              Bytes(c.begin(), c.begin() + 40), good, Bytes(4000, 'x'), good});
    // From single bytes to the whole stream. A chunk of 3000 stops short of the 3226 bytes the
    // first frame claims, so that candidate has to wait across a feed.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{3000}, stream.size()}) {
        SCOPED_TRACE(chunk);
        FrameParser parser;
        std::vector<Bytes> chunks;
        for (std::size_t at = 0; at < stream.size(); at += chunk)
            chunks.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + chunk)));
        const auto out = feedAll(parser, chunks);
        ASSERT_EQ(kinds(out), "FF");
        EXPECT_EQ(std::get<Frame>(out[0]).seq, 4);
        EXPECT_EQ(std::get<Frame>(out[1]).seq, 4);
        // One for each cut frame, however often the parser had to wait for more bytes.
        EXPECT_EQ(parser.rejected(), 3);
    }
}

/// The plain reading of the packet rules, erasing from the front of one vector: slow but obvious.
struct ReferenceParser {
    Bytes buf;
    long long rejected = 0;

    // Returns the packets completed by this feed as text, a kind letter and the byte after the
    // magic, such as "F9" for a frame with seq 9. Unfinished bytes stay in buf for the next call.
    std::string feed(const Bytes& bytes) {
        std::string out;
        buf.insert(buf.end(), bytes.begin(), bytes.end());
        while (true) {
            // The buffer's size stands for "no magic found".
            std::size_t at = buf.size();
            for (std::size_t i = 0; i + 4 <= buf.size(); ++i)
                if (startsWithMagic(std::span<const std::uint8_t>(buf).subspan(i))) {
                    at = i;
                    break;
                }
            if (at == buf.size()) {
                // A four-byte magic can have at most three bytes here without being found, so
                // three are enough to keep.
                if (buf.size() > 3) buf.erase(buf.begin(), buf.end() - 3);
                return out;
            }
            buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(at));
            // A reading has a fixed size; a frame's size is worked out below from its header.
            std::size_t size = 18;
            if (buf[2] != 'D') {
                // The fields read next reach up to byte 19, and the header is judged only once all
                // 24 bytes are there.
                if (buf.size() < 24) return out;
                const int nch = buf[7], n = buf[18] | buf[19] << 8;
                // Checked before the body arrives, so a false header cannot hold up the stream.
                // The product is at most 4 * 65535 and fits an int.
                if (nch < 1 || nch > 4 || nch * n > 1600 || buf[12] > 3) {
                    ++rejected;
                    // Only the magic goes, because a real packet may begin in the bytes behind it.
                    buf.erase(buf.begin(), buf.begin() + 4);
                    continue;
                }
                // 24 header bytes, two per reading and two of checksum.
                size = 26 + 2 * static_cast<std::size_t>(nch * n);
            }
            if (buf.size() < size) return out;
            // The sums leave out the four magic bytes and the two checksum bytes, so a reading of
            // 18 bytes is summed over 12.
            const auto sum = fletcher16(std::span<const std::uint8_t>(buf).subspan(4, size - 6));
            if (sum[0] == buf[size - 2] && sum[1] == buf[size - 1]) {
                out += buf[2] == 'D' ? 'D' : 'F';
                // Byte 4 is the low byte of a frame's number or the mode of a reading.
                out += std::to_string(buf[4]);
                buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(size));
            } else {
                ++rejected;
                buf.erase(buf.begin(), buf.begin() + 4);
            }
        }
    }
};

TEST(FrameParser, AgreesWithThePlainRulesOnRandomStreams) {
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(2024);
    // Gives 0 to k - 1; k must not be zero.
    auto pick = [&](int k) { return static_cast<int>(rng() % static_cast<unsigned>(k)); };
    for (int round = 0; round < 300; ++round) {
        Bytes stream;
        for (int piece = 0, count = 1 + pick(12); piece < count; ++piece) {
            Bytes p;
            switch (pick(7)) {
                case 0:
                    // Always valid: at most 4 * 400 readings, possibly none. The numbers stay
                    // below 256 because only their low byte is compared.
                    p = frame(1 + pick(4), pick(3) == 0 ? 400 : pick(30), static_cast<std::uint16_t>(pick(256)),
                              pick(4));
                    break;
                case 1:
                    p = dmm(static_cast<std::uint8_t>('A' + pick(26)), static_cast<float>(pick(1000)));
                    break;
                case 2:
                    // The ranges pass each limit: nch 0 to 5, up to 1699 samples, first 0 to 4. A
                    // header that is within them claims the pieces after it as its body.
                    p = header(pick(6), pick(1700), pick(5));
                    break;
                case 3:
                    p = text("TVTV3TVD");
                    // One to eight characters of broken magics; none is complete, though the bytes
                    // that follow may complete one.
                    p.resize(1 + static_cast<std::size_t>(pick(8)));
                    break;
                default:
                    // Three of the seven picks land here and give a packet with one bit flipped
                    // anywhere, the magic included, or cut short, possibly to nothing.
                    p = pick(2) ? frame(1 + pick(4), pick(4) == 0 ? 400 : pick(60), 9) : dmm('F', 50.0f);
                    if (pick(2))
                        p[static_cast<std::size_t>(pick(static_cast<int>(p.size())))] ^= 0x10;
                    else
                        p.resize(static_cast<std::size_t>(pick(static_cast<int>(p.size()))));
            }
            stream.insert(stream.end(), p.begin(), p.end());
            // Up to three random bytes shift the next piece or get into a body still being waited
            // for.
            for (int k = pick(4); k > 0; --k) stream.push_back(static_cast<std::uint8_t>(rng()));
        }
        FrameParser parser;
        ReferenceParser ref;
        std::string got, want;
        for (std::size_t at = 0; at < stream.size();) {
            // A third of the chunks have 0 to 3 bytes and the others up to 699, so packets are cut
            // at many places. An empty chunk does not advance, but the loop goes on until the
            // stream is used up.
            const std::size_t len =
                std::min(stream.size() - at, static_cast<std::size_t>(pick(3) == 0 ? pick(4) : pick(700)));
            const Bytes chunk(stream.begin() + static_cast<std::ptrdiff_t>(at),
                              stream.begin() + static_cast<std::ptrdiff_t>(at + len));
            // Written in the same form as the reference's output: kind letter, then the low byte
            // of the number or the mode as a decimal.
            for (const auto& pk : parser.feed(chunk))
                got += std::holds_alternative<Frame>(pk) ? 'F' + std::to_string(std::get<Frame>(pk).seq & 0xFF)
                                                         : 'D' + std::to_string(std::get<DmmReading>(pk).mode);
            want += ref.feed(chunk);
            expectBufBound(parser);
            at += len;
        }
        ASSERT_EQ(got, want) << "round " << round;
        ASSERT_EQ(parser.rejected(), ref.rejected) << "round " << round;
        // The leftover bytes must agree too, as a difference there would show only in a later
        // feed.
        ASSERT_TRUE(std::ranges::equal(parser.buf(), ref.buf)) << "round " << round;
    }
}

}  // namespace
