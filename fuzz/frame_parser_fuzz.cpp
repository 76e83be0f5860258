// Feeds every input to the stream parser twice, whole and cut into pseudo-random chunks derived
// from the input itself, and checks what must hold for any byte stream:
// - no crash, leak or undefined behaviour (the sanitizers);
// - after every feed, buf holds at most 3 bytes, or one incomplete packet starting with its magic;
// - the chunking changes nothing: same packets, same rejected count, same leftover bytes;
// - every decoded packet re-encodes to the bytes it came from, found in stream order. Frames are
//   rebuilt with Frame::encode; the bytes the parser does not read (the reserved byte, pin bytes
//   beyond nch and the top 6 bits of each sample word) are compared as the encoder writes them.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "fixtures/packets.hpp"
#include "protocol/frame.hpp"
#include "protocol/frame_parser.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

void check(bool ok) {
    if (!ok) std::abort();
}

bool hasMagicAt(std::span<const std::uint8_t> b) {
    return b.size() >= 4 && (std::equal(b.begin(), b.begin() + 4, FrameParser::frameMagic.begin()) ||
                             std::equal(b.begin(), b.begin() + 4, FrameParser::dmmMagic.begin()));
}

void checkBound(const FrameParser& p) {
    const auto b = p.buf();
    if (b.size() <= 3) return;
    check(hasMagicAt(b));
    check(b.size() < FrameParser::maxFrameSize);
    // An incomplete packet that is still waiting must not have a complete body behind it.
    if (b[2] == 'D') check(b.size() < FrameParser::dmmSize);
}

int mv(double volts) { return static_cast<int>(std::lround(volts * 1000.0)); }

Bytes encodeReading(const DmmReading& d, std::uint8_t reserved) {
    return Packets::reading({static_cast<std::uint8_t>(d.mode), static_cast<std::uint8_t>(d.range), d.flags, reserved,
                             static_cast<float>(d.value), static_cast<std::uint16_t>(d.raw),
                             static_cast<std::uint16_t>(mv(d.vcc))});
}

/// The source bytes as the encoder would have written them, checksum recomputed.
Bytes normalisedFrame(std::span<const std::uint8_t> src) {
    Bytes p(src.begin(), src.end());
    const int nch = p[7];
    for (int k = nch; k < 4; ++k) p[8 + static_cast<std::size_t>(k)] = 0;
    p[13] = 5;
    for (std::size_t k = 25; k + 2 < p.size(); k += 2) p[k] &= 0x03;
    const auto sum = fletcher16(std::span<const std::uint8_t>(p).subspan(4, p.size() - 6));
    p[p.size() - 2] = sum[0];
    p[p.size() - 1] = sum[1];
    return p;
}

bool sourceChecksumOk(std::span<const std::uint8_t> src) {
    const auto sum = fletcher16(src.subspan(4, src.size() - 6));
    return sum[0] == src[src.size() - 2] && sum[1] == src[src.size() - 1];
}

/// Finds, at or after `from`, the bytes a packet was decoded from; returns the position after it.
std::size_t matchSource(const Packet& packet, std::span<const std::uint8_t> stream, std::size_t from) {
    Bytes mine;
    if (const auto* f = std::get_if<Frame>(&packet))
        mine = Frame::encode(f->seq, f->flags, f->pins, f->first, f->tps, f->ttop, f->trigPos, mv(f->vcc), f->raw);
    else
        mine = encodeReading(std::get<DmmReading>(packet), 0);
    const bool isFrame = std::holds_alternative<Frame>(packet);
    const bool nanValue = !isFrame && std::isnan(std::get<DmmReading>(packet).value);
    for (std::size_t at = from; at + mine.size() <= stream.size(); ++at) {
        if (!hasMagicAt(stream.subspan(at))) continue;
        const auto src = stream.subspan(at, mine.size());
        if (!sourceChecksumOk(src)) continue;
        if (isFrame) {
            if (normalisedFrame(src) == mine) return at + mine.size();
            continue;
        }
        // The reserved byte is not decoded; a signalling NaN comes back quiet after the trip
        // through double, so a NaN value is compared as "any NaN".
        Bytes want(src.begin(), src.end());
        want[7] = 0;
        if (nanValue) {
            std::uint32_t bits = 0;
            for (int k = 0; k < 4; ++k)
                bits |= static_cast<std::uint32_t>(src[8 + static_cast<std::size_t>(k)]) << (8 * k);
            if (!std::isnan(std::bit_cast<float>(bits))) continue;
            std::copy(mine.begin() + 8, mine.begin() + 12, want.begin() + 8);
        }
        if (std::equal(want.begin(), want.end() - 2, mine.begin())) return at + mine.size();
    }
    std::abort();  // a packet that no bytes of the stream encode
}

std::uint64_t seedOf(std::span<const std::uint8_t> data) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (auto b : data) h = (h ^ b) * 1099511628211ull;
    return h | 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> stream(data, size);

    FrameParser whole;
    const auto all = whole.feed(stream);
    checkBound(whole);

    FrameParser parser;
    std::vector<Packet> chunked;
    std::uint64_t x = seedOf(stream);
    long long lastRejected = 0;
    for (std::size_t at = 0; at < size;) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Mostly short chunks, sometimes a single byte or an empty one, now and then a long one.
        const std::size_t limit = (x >> 60) == 0 ? 4096 : ((x >> 58) & 1) ? 2 : 48;
        const std::size_t len = std::min<std::size_t>(size - at, (x >> 8) % limit);
        auto out = parser.feed(stream.subspan(at, len));
        chunked.insert(chunked.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
        checkBound(parser);
        check(parser.rejected() >= lastRejected);
        lastRejected = parser.rejected();
        at += len;
    }

    check(all.size() == chunked.size());
    check(whole.rejected() == parser.rejected());
    check(std::ranges::equal(whole.buf(), parser.buf()));

    std::size_t from = 0;
    for (std::size_t k = 0; k < all.size(); ++k) {
        const std::size_t next = matchSource(all[k], stream, from);
        // The chunked run decoded the very same packet.
        check(all[k].index() == chunked[k].index());
        if (const auto* f = std::get_if<Frame>(&all[k])) {
            const auto& g = std::get<Frame>(chunked[k]);
            check(f->raw == g.raw && f->pins == g.pins && f->seq == g.seq && f->trigPos == g.trigPos);
            // The slots share the block out between them, every reading once, at finite times
            // and at most 1023/1024 of the rail.
            std::size_t samples = 0;
            for (int slot = 0; slot < f->nch(); ++slot) {
                const Trace tr = f->channel(slot);
                check(tr.t.size() == tr.v.size());
                for (std::size_t i = 0; i < tr.t.size(); ++i)
                    check(std::isfinite(tr.t[i]) && tr.v[i] >= 0 && tr.v[i] < f->vcc + 1e-12);
                samples += tr.t.size();
            }
            check(samples == f->raw.size());
        } else {
            check(matchSource(chunked[k], stream, from) == next);
        }
        from = next;
    }
    return 0;
}
