// Autoset: a few passes over incoming frames choose the timebase, each channel's vertical scale,
// offset and AC display, and the trigger. Each pass's settings are sent at once, so later passes
// see frames captured with them.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "analysis/measure.hpp"
#include "analysis/units.hpp"
#include "scope/autoset_note.hpp"
#include "scope/scope.hpp"

namespace {

constexpr int passesPerRequest = 3;
constexpr int skipBeforeFirst = 1;
constexpr int skipBetween = 2;
constexpr double minHeightSteps = 2;
constexpr double periodsOnScreen = 3;
constexpr double divisionsAcross = 10;
constexpr double listTolerance = 0.999;  // a list value is taken when it reaches 0.999 x the target

/// The first list value that is at least (nearly) the target, or the last one.
double pick(const std::vector<double>& list, double target) {
    for (double x : list)
        if (x >= listTolerance * target) return x;
    return list.back();
}

}  // namespace

void Scope::autoset() {
    // The sweep and the analyser own the timebase and trigger while they run.
    if (held()) return;
    if (trigMode() == "S") trigMode.set("A");
    running.set(true);
    autosetPasses_ = passesPerRequest;
    autosetSkip_ = skipBeforeFirst;
}

void Scope::autosetStep(const Frame& f) {
    --autosetPasses_;
    autosetSkip_ = skipBetween;

    const int nch = f.nch();
    if (nch < 1) return;
    std::vector<Stats> s;
    for (int i = 0; i < nch; ++i) {
        const Trace tr = trace(f, i);
        s.push_back(Measure::stats(tr.t, tr.v));
    }
    // One converter step of a slot in shown volts.
    const auto lsb = [&](int slot) { return converterStep(f, slot); };

    int e = 0;
    for (int i = 1; i < nch; ++i)
        if (s[i].max - s[i].min > s[e].max - s[e].min) e = i;
    const Stats& best = s[static_cast<std::size_t>(e)];

    if (Measure::aboveNoise(best.max - best.min, lsb(e))) {
        std::optional<double> target;
        if (!best.freq) {
            target = tdiv() * 5;  // no period in view: zoom out
        } else {
            if (f.perChannelRate() * 0.25 > *best.freq)
                tdiv.set(pick(timebases(), periodsOnScreen / *best.freq / divisionsAcross));
            else
                target = tdiv() / 10;  // four samples per period or fewer: too fast for this rate
        }
        if (target) {
            const double g = pick(timebases(), *target);
            if (g != tdiv()) {
                tdiv.set(g);
                // One more pass looks at frames taken with the new timebase.
                autosetPasses_ = std::max(autosetPasses_, 1);
            }
        }
    }

    auto newVdiv = vdiv();
    auto newOffset = offset();
    auto newAc = ac();
    for (int i = 0; i < std::min<int>(nch, static_cast<int>(newVdiv.size())); ++i) {
        const Stats& x = s[static_cast<std::size_t>(i)];
        const double pp = x.max - x.min;
        const double l = lsb(i);
        const auto k = static_cast<std::size_t>(i);
        if (2 * pp < std::fabs(x.mean) && Measure::aboveNoise(pp, l)) {
            // A visible signal small against its level: show it AC over six divisions.
            newAc[k] = true;
            newOffset[k] = 0;
            newVdiv[k] = pick(vdivs(), pp / 6);
        } else if (x.min > -minHeightSteps * l) {
            // Never below zero: zero three divisions below centre, the top at 6.5 divisions.
            newAc[k] = false;
            newOffset[k] = -3;
            newVdiv[k] = pick(vdivs(), std::max(x.max, minHeightSteps * l) / 6.5);
        } else {
            // Bipolar: the largest magnitude 3.5 divisions from the centre line.
            newAc[k] = false;
            newOffset[k] = 0;
            const double top = std::max({std::fabs(x.max), std::fabs(x.min), minHeightSteps * l});
            newVdiv[k] = pick(vdivs(), top / 3.5);
        }
    }
    vdiv.set(newVdiv);
    offset.set(newOffset);
    ac.set(newAc);

    trigCh.set(e);
    trigRising.set(true);
    if (const auto mid = midLevel(f, e)) trigLevel.set(*mid);

    if (autosetPasses_ > 0) return;
    note.set(AutosetNote::text(best.freq, e));
}

void Scope::cancelAutoset() {
    needAutoset_ = false;
    autosetPasses_ = 0;
    autosetSkip_ = 0;
}

std::optional<double> Scope::midLevel(const Frame& f, int ch) const {
    if (ch < 0 || ch >= f.nch()) return std::nullopt;
    const Trace raw = f.channel(ch);
    if (raw.v.empty()) return std::nullopt;
    const auto [lo, hi] = std::minmax_element(raw.v.begin(), raw.v.end());
    return (*lo + *hi) / 2;
}

namespace AutosetNote {

namespace {
constexpr std::string_view lead = "Auto-set: ";
constexpr std::string_view on = " on CH";
}  // namespace

std::string text(std::optional<double> freq, int slot) {
    if (!freq) return std::string(lead) + "DC levels";
    return std::string(lead) + Units::eng(freq, "Hz", 3) + std::string(on) + std::to_string(slot + 1);
}

std::optional<int> slot(const std::string& note) {
    const auto at = note.rfind(on);
    if (!note.starts_with(lead) || at == std::string::npos) return std::nullopt;
    const char* end = note.data() + note.size();
    int ch = 0;
    const auto r = std::from_chars(note.data() + at + on.size(), end, ch);
    if (r.ec != std::errc() || r.ptr != end || ch < 1) return std::nullopt;
    return ch - 1;
}

}  // namespace AutosetNote
