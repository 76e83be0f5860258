#include "protocol/frame.hpp"

std::array<std::uint8_t, 2> fletcher16(std::span<const std::uint8_t> bytes) {
    unsigned sum1 = 0, sum2 = 0;
    for (std::uint8_t b : bytes) {
        sum1 = (sum1 + b) % 255;
        sum2 = (sum2 + sum1) % 255;
    }
    return {static_cast<std::uint8_t>(sum1), static_cast<std::uint8_t>(sum2)};
}

Trace Frame::channel(int) const { return {}; }

std::vector<std::uint8_t> Frame::encode(std::uint16_t, std::uint8_t, const std::vector<int>&, int, int, int, int, int,
                                        const std::vector<std::uint16_t>&) {
    return {};
}
