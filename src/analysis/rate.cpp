#include "analysis/rate.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Rate {
namespace {

constexpr int sampleBudget = 1600;  // samples per capture over all channels
constexpr int minSamples = 16;
constexpr std::uint64_t timerClock = clockHz;

}  // namespace

std::optional<Timer> timer(double perChannel, int nch) {
    const double total = perChannel * nch + 0.5;
    // 2^63 is exact in a double; anything at or beyond it (or not a number) has no int64 value.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(total) || total >= limit || total < -limit) return std::nullopt;
    const auto rounded = static_cast<std::int64_t>(total);
    const auto r = static_cast<std::uint64_t>(std::clamp<std::int64_t>(rounded, 1, totalLimit));

    for (std::uint64_t p : {1u, 8u, 64u, 256u}) {
        // r / 2 rounds the ideal tick count to the nearest integer.
        const std::uint64_t k = (r / 2 + timerClock / p) / r;
        if (k >= 2 && k <= 65536) return Timer{static_cast<int>(p), static_cast<int>(k - 1)};
    }
    // Unreachable while r stays within 1 ... totalLimit: prescaler 256 always fits.
    const std::uint64_t k = (r / 2 + timerClock / 1024) / r;
    return Timer{1024, k < 2 ? 65535 : static_cast<int>(k - 1)};
}

Plan plannedRate(int nch, double tdiv) {
    const int perCh = sampleBudget / std::max(nch, 1);
    const double window = 10 * tdiv;  // ten divisions across the screen
    const double rate = std::min(perCh / window, double(totalLimit) / nch);
    const double need = std::ceil(window * rate);
    const int n = need >= minSamples ? static_cast<int>(std::min<double>(perCh, need)) : std::min(perCh, minSamples);
    return {rate, n};
}

}  // namespace Rate
