#include "protocol/utf8.hpp"

namespace Utf8 {
namespace {

/// Length of the well-formed sequence that starts at `at`, or 0 when the bytes there are not one.
/// A truncated or broken sequence reports how many bytes belong to the invalid run as a negative.
int sequence(std::span<const std::uint8_t> in, std::size_t at) {
    const std::uint8_t b = in[at];
    if (b < 0x80) return 1;
    int len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte, which rule out overlongs and surrogates
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    }
    if (len == 0) return -1;
    int k = 1;
    while (k < len && at + static_cast<std::size_t>(k) < in.size()) {
        const std::uint8_t c = in[at + static_cast<std::size_t>(k)];
        const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
        if (!ok) break;
        ++k;
    }
    return k == len ? len : -k;
}

}  // namespace

std::string sanitize(std::span<const std::uint8_t> in) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const int n = sequence(in, i);
        if (n > 0) {
            out.append(reinterpret_cast<const char*>(&in[i]), static_cast<std::size_t>(n));
            i += static_cast<std::size_t>(n);
        } else {
            out += replacement;
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

bool valid(std::string_view text) {
    const std::span<const std::uint8_t> in(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const int n = sequence(in, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace Utf8
