#pragma once
// Frames as the board would send them for given analog signals: the timer the board would pick
// for a per-channel rate, slots sampled in turn, pin volts quantised to 10 bits against the rail.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/rate.hpp"
#include "fixtures/packets.hpp"
#include "protocol/frame.hpp"
#include "scope/scope.hpp"

/// pinVolts(slot, t) with t in seconds from the trigger sample.
inline Frame boardFrame(const std::vector<int>& pins, int n, double perChannel,
                        const std::function<double(int, double)>& pinVolts, double vcc = 5.0) {
    Frame f;
    f.pins = pins;
    f.n = n;
    const auto timer = Rate::timer(perChannel, f.nch());
    f.tps = timer->tps;
    f.ttop = timer->ttop;
    f.trigPos = n * f.nch() / 2;
    f.vcc = vcc;
    const double dt = f.samplePeriod();
    for (int i = 0; i < n * f.nch(); ++i) {
        const double v = pinVolts(i % f.nch(), dt * (i - f.trigPos));
        const long reading = std::lround(v / vcc * 1024);
        f.raw.push_back(static_cast<std::uint16_t>(std::clamp<long>(reading, 0, 1023)));
    }
    return f;
}

/// Sends a frame through the Scope's byte intake, as the link would.
inline void ingestFrame(Scope& s, const Frame& f) {
    s.ingest(Packets::frame(f));
}
