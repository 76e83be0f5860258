#pragma once
#include <cstdint>
#include <optional>

namespace Rate {

/// The board's 16 MHz timer clock: a timer's prescaler (tps) and top (ttop) count its cycles.
inline constexpr std::uint32_t clockHz = 16'000'000;
/// Samples per second over all channels that the board's converter keeps up with.
inline constexpr int totalLimit = 30000;

struct Timer {
    int tps = 1;
    int ttop = 0;
    bool operator==(const Timer&) const = default;
    /// Seconds between two samples of the interleaved block: the timer fires every tps * (ttop + 1)
    /// clock cycles and takes one sample per firing.
    double period() const { return tps * (ttop + 1.0) / clockHz; }
};

struct Plan {
    double perChannel = 0;
    int n = 0;
    bool operator==(const Plan&) const = default;
};

/// Prescaler and top with which the board's timer realises a per-channel rate; absent for a rate
/// whose total is not a finite number that fits 64 bits.
std::optional<Timer> timer(double perChannel, int nch);

/// Samples per channel and per-channel rate for a channel count and a timebase in s/div.
Plan plannedRate(int nch, double tdiv);

}  // namespace Rate
