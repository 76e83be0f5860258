#pragma once
// Reading a captured channel back as the signal that was injected: frequency from its crossings,
// offset and amplitude from a least-squares sine, in converter counts.
#include <cmath>
#include <optional>
#include <vector>

#include "protocol/frame.hpp"

namespace avrtest {

struct Series {
    std::vector<double> t;  // seconds, as the frame's header times them
    std::vector<double> v;  // converter counts
};

/// A channel slot's samples with their times, straight from the raw counts.
inline Series series(const Frame& f, int slot) {
    Series s;
    const double dt = static_cast<double>(f.tps) * (f.ttop + 1) / 16e6;
    for (std::size_t i = 0; i < f.raw.size(); ++i)
        if ((static_cast<std::size_t>(f.first) + i) % f.pins.size() == static_cast<std::size_t>(slot)) {
            s.t.push_back(dt * (static_cast<double>(i) - f.trigPos));
            s.v.push_back(f.raw[i]);
        }
    return s;
}

/// Rising crossings of `level` (the signal must first be `hyst` below it), linearly interpolated.
inline std::vector<double> risingCrossings(const Series& s, double level, double hyst) {
    std::vector<double> out;
    bool armed = false;
    for (std::size_t i = 1; i < s.v.size(); ++i) {
        if (s.v[i - 1] < level - hyst) armed = true;
        if (armed && s.v[i - 1] < level && s.v[i] >= level) {
            const double frac = (level - s.v[i - 1]) / (s.v[i] - s.v[i - 1]);
            out.push_back(s.t[i - 1] + frac * (s.t[i] - s.t[i - 1]));
            armed = false;
        }
    }
    return out;
}

/// Frequency from the first and last of several rising crossings of the mid level.
inline std::optional<double> crossingFrequency(const Series& s, double level, double hyst) {
    const auto c = risingCrossings(s, level, hyst);
    if (c.size() < 3) return std::nullopt;
    return static_cast<double>(c.size() - 1) / (c.back() - c.front());
}

struct SineFit {
    double offset = 0;
    double amplitude = 0;
};

/// Least-squares offset and amplitude of a sine of known frequency.
inline SineFit fitSine(const Series& s, double hz) {
    // Normal equations of v = a sin + b cos + c.
    double m[3][4] = {};
    for (std::size_t i = 0; i < s.t.size(); ++i) {
        const double w = 2 * M_PI * hz * s.t[i];
        const double x[3] = {std::sin(w), std::cos(w), 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m[r][c] += x[r] * x[c];
            m[r][3] += x[r] * s.v[i];
        }
    }
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 3; ++r) {
            if (r == p || m[p][p] == 0) continue;
            const double k = m[r][p] / m[p][p];
            for (int c = 0; c < 4; ++c) m[r][c] -= k * m[p][c];
        }
    const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], c = m[2][3] / m[2][2];
    return {c, std::hypot(a, b)};
}

/// The frequency in lo ... hi whose least-squares sine is the largest: the fundamental of a
/// periodic signal, where crossings are lost or added by ripple that rides on a small swing.
inline double strongestFrequency(const Series& s, double lo, double hi) {
    const auto amplitude = [&](double hz) { return fitSine(s, hz).amplitude; };
    constexpr int steps = 600;
    const double step = (hi - lo) / steps;
    double best = lo, most = -1;
    for (int i = 0; i <= steps; ++i) {
        const double hz = lo + step * i;
        if (const double a = amplitude(hz); a > most) most = a, best = hz;
    }
    // The peak is a few grid steps wide: a golden-section search inside the best one's neighbours.
    double a = best - step, b = best + step;
    for (int k = 0; k < 50; ++k) {
        const double m1 = a + (b - a) * 0.382, m2 = a + (b - a) * 0.618;
        if (amplitude(m1) < amplitude(m2))
            a = m1;
        else
            b = m2;
    }
    return (a + b) / 2;
}

/// The count the converter gives for `volts` on average: floor(V × 1024 / rail) sits half a
/// count below V × 1024 / rail when the signal moves across counts.
inline double meanCounts(double volts, double railVolts) { return volts * 1024 / railVolts - 0.5; }

}  // namespace avrtest
