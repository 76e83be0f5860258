/*
 * Turns a byte stream cut at arbitrary points into checked packets. For each chunk feed appends to
 * store_ and then loops: findMagic moves head_ to the next candidate, its kind or header gives the
 * length, and the checksum decides between decoding it and skipping just its magic. An incomplete
 * candidate ends the loop and waits in store_ for the next call. Plain indexes count from the
 * front of store_, whereas base_, resyncEnd_ and sumsFrom_ count from the start of the stream;
 * compact shifts the front, so it runs before feed takes an index or pointer.
 */
#include "protocol/frame_parser.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Low byte first, put together bytewise, so p needs no alignment and the host's byte order does
// not matter: 0x45 0x04 gives 0x0445 = 1093.
unsigned get16(const std::uint8_t* p) { return static_cast<unsigned>(p[0]) | static_cast<unsigned>(p[1]) << 8; }

DmmReading decodeDmm(const std::uint8_t* p) {
    DmmReading d;
    d.mode = static_cast<char32_t>(p[4]);
    d.range = p[5];
    d.flags = p[6];
    const std::uint32_t bits = static_cast<std::uint32_t>(get16(p + 8)) | static_cast<std::uint32_t>(get16(p + 10))
                                                                              << 16;
    d.value = static_cast<double>(std::bit_cast<float>(bits));
    d.raw = static_cast<int>(get16(p + 12));
    d.vcc = get16(p + 14) / 1000.0;
    return d;
}

// Checks nothing itself. feed has already limited nch to 1..4, without which the pin copy would
// run past the four pin bytes, and has seen that all nch * n readings have arrived.
Frame decodeFrame(const std::uint8_t* p) {
    Frame f;
    const int nch = p[7];
    f.seq = static_cast<std::uint16_t>(get16(p + 4));
    f.flags = p[6];
    f.pins.assign(p + 8, p + 8 + nch);
    f.first = p[12];
    f.tps = static_cast<int>(get16(p + 14));
    f.ttop = static_cast<int>(get16(p + 16));
    f.n = static_cast<int>(get16(p + 18));
    f.trigPos = static_cast<int>(get16(p + 20));
    f.vcc = get16(p + 22) / 1000.0;
    const std::size_t count = static_cast<std::size_t>(nch) * static_cast<std::size_t>(f.n);
    f.raw.resize(count);
    const std::uint8_t* s = p + FrameParser::frameHeaderSize;
    // Only the low 10 bits are a reading; the board may set the top 6.
    for (std::size_t k = 0; k < count; ++k)
        f.raw[k] = static_cast<std::uint16_t>(s[2 * k] | (s[2 * k + 1] & 0x03) << 8);
    return f;
}

}  // namespace

std::span<const std::uint8_t> FrameParser::buf() const { return std::span<const std::uint8_t>(store_).subspan(head_); }

std::size_t FrameParser::findMagic(std::size_t from) const {
    const std::size_t size = store_.size();
    const std::uint8_t* data = store_.data();
    while (from + 4 <= size) {
        // Leaves the last 3 bytes out of the search, so the tests at at + 1 to at + 3 stay inside:
        // with 10 bytes from 0 it looks at indexes 0 to 6.
        const void* hit = std::memchr(data + from, 'T', size - from - 3);
        if (hit == nullptr) break;
        const std::size_t at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
        if (data[at + 1] == 'V' &&
            ((data[at + 2] == '3' && data[at + 3] == '7') || (data[at + 2] == 'D' && data[at + 3] == 'M')))
            return at;
        // Goes on right after this T, not 4 bytes later, so "TTV37" is still found at its second
        // T.
        from = at + 1;
    }
    return size;
}

std::array<std::uint8_t, 2> FrameParser::rangeChecksum(std::size_t from, std::size_t to) {
    const std::uint64_t a = base_ + from;
    const std::uint64_t b = base_ + to;
    // Starts the sums afresh when a lies outside what they cover. Entry k stands before stream
    // byte sumsFrom_ + k, so there is one entry more than bytes summed.
    if (sums1_.empty() || a < sumsFrom_ || a > sumsFrom_ + sums1_.size() - 1) {
        sumsFrom_ = a;
        sums1_.assign(1, 0);
        sums2_.assign(1, 0);
    }
    // Adds just the bytes not yet summed; overlapping candidates share the rest.
    for (std::uint64_t pos = sumsFrom_ + sums1_.size() - 1; pos < b; ++pos) {
        const std::uint32_t s1 = sums1_.back() + store_[static_cast<std::size_t>(pos - base_)];
        sums1_.push_back(s1);
        sums2_.push_back(sums2_.back() + s1);
    }
    // With s1, s2 the running sums before a and b: sum1 = s1(b) - s1(a) and
    // sum2 = s2(b) - s2(a) - (b - a) * s1(a). Both true values stay far below 2^32 for the
    // largest frame, so the wrapping differences are exact.
    const std::size_t ia = static_cast<std::size_t>(a - sumsFrom_);
    const std::size_t ib = static_cast<std::size_t>(b - sumsFrom_);
    const std::uint32_t sum1 = sums1_[ib] - sums1_[ia];
    // For bytes 1, 2, 3 the sums are 0, 1, 3, 6 and 0, 1, 4, 10. The range of the last two gives
    // sum1 = 6 - 1 = 5 and sum2 = 10 - 1 - 2 * 1 = 7, the same as adding 2 and then 3 directly.
    const std::uint32_t sum2 = sums2_[ib] - sums2_[ia] - static_cast<std::uint32_t>(ib - ia) * sums1_[ia];
    return {static_cast<std::uint8_t>(sum1 % 255), static_cast<std::uint8_t>(sum2 % 255)};
}

bool FrameParser::frameChecksumOk(std::size_t at, std::size_t size) {
    const std::uint8_t* p = store_.data() + at;
    const bool overlapsRejected = base_ + at < resyncEnd_;
    const auto sum = overlapsRejected ? rangeChecksum(at + 4, at + size - 2)
                                      : fletcher16(std::span<const std::uint8_t>(p + 4, size - 6));
    const bool ok = sum[0] == p[size - 2] && sum[1] == p[size - 1];
    // The maximum matters because a short candidate inside a long rejected frame may end before
    // that frame does.
    if (!ok) resyncEnd_ = std::max(resyncEnd_, base_ + at + size);
    return ok;
}

void FrameParser::compact() {
    // Erase the consumed front only once it is at least as large as what is left, so every byte
    // is moved a bounded number of times however the stream is chunked.
    if (head_ == 0 || head_ < store_.size() - head_) return;
    store_.erase(store_.begin(), store_.begin() + static_cast<std::ptrdiff_t>(head_));
    // Grows by exactly what was erased, so base_ + index still names the same stream byte.
    base_ += head_;
    head_ = 0;
    // True when even the last sum stands at or before the new front; none of them can serve a
    // later range.
    if (sumsFrom_ + sums1_.size() <= base_ + 1) {
        sums1_.clear();
        sums2_.clear();
    } else if (sumsFrom_ < base_) {
        const auto drop = static_cast<std::ptrdiff_t>(base_ - sumsFrom_);
        sums1_.erase(sums1_.begin(), sums1_.begin() + drop);
        sums2_.erase(sums2_.begin(), sums2_.begin() + drop);
        sumsFrom_ = base_;
    }
}

std::vector<Packet> FrameParser::feed(std::span<const std::uint8_t> bytes) {
    std::vector<Packet> out;
    compact();
    store_.insert(store_.end(), bytes.begin(), bytes.end());

    while (true) {
        const std::size_t at = findMagic(head_);
        if (at == store_.size()) {
            // No magic: keep the last 3 bytes, which may be the start of one.
            head_ = std::max(head_, store_.size() - std::min<std::size_t>(store_.size(), 3));
            break;
        }
        head_ = at;
        const std::size_t have = store_.size() - head_;
        const std::uint8_t* p = store_.data() + head_;

        if (p[2] == 'D') {
            // Leaves head_ on the magic, so the next call finds this packet again with more bytes
            // behind it.
            if (have < dmmSize) break;
            const auto sum = fletcher16(std::span<const std::uint8_t>(p + 4, 12));
            if (sum[0] == p[16] && sum[1] == p[17]) {
                out.emplace_back(decodeDmm(p));
                head_ += dmmSize;
            } else {
                ++rejected_;
                head_ += 4;
            }
            continue;
        }

        if (have < frameHeaderSize) break;
        const int nch = p[7];
        const int n = static_cast<int>(get16(p + 18));
        // The test of nch comes first and keeps the product small: at most 4 * 65535, which fits
        // an int.
        if (nch < 1 || nch > 4 || nch * n > maxSamples || p[12] > 3) {
            // An impossible header is thrown away at once, without waiting for a body.
            ++rejected_;
            head_ += 4;
            continue;
        }
        // 24 header bytes, 2 per reading and 2 of checksum: two channels of 75 samples make 326,
        // and maxSamples gives maxFrameSize, 3226.
        const std::size_t size = 26 + 2 * static_cast<std::size_t>(nch * n);
        if (have < size) break;
        if (frameChecksumOk(head_, size)) {
            out.emplace_back(decodeFrame(p));
            head_ += size;
        } else {
            ++rejected_;
            // Skips the magic alone, because a false or damaged header may have a real packet
            // inside its supposed body.
            head_ += 4;
        }
    }
    return out;
}
