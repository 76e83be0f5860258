#include "protocol/frame.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "analysis/rate.hpp"

std::array<std::uint8_t, 2> fletcher16(std::span<const std::uint8_t> bytes) {
    // Sums taken without a modulo inside the loop: up to 5802 bytes of 0xFF keep sum2 below 2^32, so
    // a block of 4096 is reduced once at its end. The result equals the byte-by-byte definition.
    std::uint32_t sum1 = 0, sum2 = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t end = std::min(bytes.size(), i + 4096);
        for (; i < end; ++i) {
            sum1 += bytes[i];
            sum2 += sum1;
        }
        sum1 %= 255;
        sum2 %= 255;
    }
    return {static_cast<std::uint8_t>(sum1), static_cast<std::uint8_t>(sum2)};
}

double Frame::samplePeriod() const {
    // The board's timer fires every tps * (ttop + 1) cycles of its clock, one sample per firing,
    // taking the slots in turn. The product is taken in 64 bits: a hand-made frame may hold any int.
    return static_cast<double>(static_cast<long long>(tps) * (static_cast<long long>(ttop) + 1)) / Rate::clockHz;
}

double Frame::perChannelRate() const { return Rate::clockHz / (double(tps) * (double(ttop) + 1) * nch()); }

Trace Frame::channel(int slot) const {
    Trace out;
    const int count = nch();
    if (raw.empty() || count <= 0 || slot < 0 || slot >= count) return out;
    // Sized from the readings, not from n: a hand-made frame's n need not match its block.
    const auto ucount = static_cast<std::size_t>(count);
    out.t.reserve((raw.size() + ucount - 1) / ucount);
    out.v.reserve((raw.size() + ucount - 1) / ucount);

    const double dt = samplePeriod();
    const double scale = converterStep();
    // The first block index that belongs to this slot; later ones follow every nch samples.
    // first is reduced on its own so that slot - first cannot overflow for any int.
    const int start = ((slot - first % count) % count + count) % count;
    for (std::size_t i = static_cast<std::size_t>(start); i < raw.size(); i += static_cast<std::size_t>(count)) {
        out.t.push_back(dt * (static_cast<double>(i) - trigPos));
        out.v.push_back(scale * raw[i]);
    }
    return out;
}

namespace {

void put16(std::vector<std::uint8_t>& out, long long value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

}  // namespace

std::vector<std::uint8_t> Frame::encode(std::uint16_t seq, std::uint8_t flags, const std::vector<int>& pins, int first,
                                        int tps, int ttop, int trigPos, int vccMv,
                                        const std::vector<std::uint16_t>& raw) {
    const std::size_t n = pins.empty() ? 0 : raw.size() / pins.size();
    std::vector<std::uint8_t> out;
    out.reserve(26 + 2 * raw.size());
    for (char c : {'T', 'V', '3', '7'}) out.push_back(static_cast<std::uint8_t>(c));
    put16(out, seq);
    out.push_back(flags);
    out.push_back(static_cast<std::uint8_t>(pins.size()));
    for (std::size_t k = 0; k < 4; ++k) out.push_back(k < pins.size() ? static_cast<std::uint8_t>(pins[k]) : 0);
    out.push_back(static_cast<std::uint8_t>(first));
    out.push_back(5);  // reserved; the board writes 5 here
    put16(out, tps);
    put16(out, ttop);
    put16(out, static_cast<long long>(n));
    put16(out, trigPos);
    put16(out, vccMv);
    for (std::uint16_t r : raw) put16(out, r);
    const auto sum = fletcher16(std::span<const std::uint8_t>(out).subspan(4));
    out.push_back(sum[0]);
    out.push_back(sum[1]);
    return out;
}

std::vector<std::uint8_t> DmmReading::encode(std::uint8_t mode, std::uint8_t range, std::uint8_t flags, float value,
                                             std::uint16_t raw, std::uint16_t vccMv, std::uint8_t reserved) {
    std::vector<std::uint8_t> out{'T', 'V', 'D', 'M', mode, range, flags, reserved};
    const auto bits = std::bit_cast<std::uint32_t>(value);
    put16(out, bits & 0xFFFF);
    put16(out, bits >> 16);
    put16(out, raw);
    put16(out, vccMv);
    const auto sum = fletcher16(std::span<const std::uint8_t>(out).subspan(4));
    out.push_back(sum[0]);
    out.push_back(sum[1]);
    return out;
}
