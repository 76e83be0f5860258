#include "scope/anim.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "scope/scope.hpp"

namespace {

// The approach has a time constant of 1/14 s whatever the refresh rate.
constexpr double rate = 14;
// A long pause between redraws moves no further than a 0.1 s step would: 1 - e^-1.4.
constexpr double maxDt = 0.1;
constexpr double maxK = 0.7534030360583935;

double clockNow(const Scope& s) {
    if (s.ports().now) return s.ports().now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

void Anim::step(const Scope& s, bool settle) {
    step(Target{s.vdiv(), s.offset(), s.xy()}, settle ? 0 : clockNow(s), settle);
}

void Anim::step(const Target& target, double now, bool settle) {
    const double xyTarget = target.xy ? 1 : 0;
    if (settle) {
        vdiv = target.vdiv;
        offset = target.offset;
        xy = xyTarget;
        return;
    }
    // A clock that stepped back counts as no time passing.
    const double dt = std::max(0.0, now - last);
    last = now;
    const double k = dt < maxDt ? 1 - std::exp(-rate * dt) : maxK;
    for (std::size_t i = 0; i < vdiv.size(); ++i) {
        // Geometric, so 1 V -> 10 V per division takes as long as 10 mV -> 100 mV.
        if (vdiv[i] > 0 && target.vdiv[i] > 0)
            vdiv[i] = std::exp(std::log(vdiv[i]) + k * (std::log(target.vdiv[i]) - std::log(vdiv[i])));
        else
            vdiv[i] = target.vdiv[i];
        offset[i] += k * (target.offset[i] - offset[i]);
    }
    xy += k * (xyTarget - xy);
}
