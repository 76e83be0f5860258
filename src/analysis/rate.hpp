#pragma once
#include <optional>

namespace Rate {

struct Timer {
    int tps = 1;
    int ttop = 0;
    bool operator==(const Timer&) const = default;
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
