#include "scope/doubt.hpp"

#include <cmath>
#include <string_view>
#include <vector>

namespace Doubts {
namespace {

Doubt blank(std::string reason) { return {std::move(reason), true}; }
Doubt shaky(std::string reason) { return {std::move(reason), false}; }

/// What the level and the timing of one channel allow, worked out once per cell.
struct Shape {
    bool flat = false;         // no swing at all
    bool small = false;        // under two converter steps of swing
    bool noise = false;        // a swing within the converter's noise: crossings time nothing
    bool fewSamples = false;   // fewer than 8 samples in a period
    bool fewPeriods = false;   // fewer than two periods in the newest frame
};

Shape shapeOf(const Stats& s, const SignalFacts& f) {
    Shape sh;
    const double pp = s.max - s.min;
    sh.flat = !(pp > 0);
    sh.small = f.step > 0 && pp < smallSteps * f.step;
    sh.noise = !sh.flat && f.step > 0 && !Measure::aboveNoise(pp, f.step);
    if (s.freq && *s.freq > 0) {
        sh.fewSamples = f.sampleInterval > 0 && 1 / (*s.freq * f.sampleInterval) < 8;
        sh.fewPeriods = f.span > 0 && *s.freq * f.span < 2;
    }
    return sh;
}

/// Why a channel shows no period: no swing, too little swing, or too few periods.
Doubt noPeriod(const Shape& sh) {
    if (sh.flat) return blank(flat);
    if (sh.noise) return blank(noise);
    if (sh.small) return blank(smallSignal);
    return blank(fewPeriods);
}

/// The first doubt that applies to a value that rests on the signal's period.
Doubt timing(const Shape& sh) {
    if (sh.fewPeriods) return shaky(fewPeriods);
    if (sh.fewSamples) return shaky(fewSamples);
    if (sh.small) return shaky(smallSignal);
    return {};
}

Doubt fundamental(bool thd, const Stats& s, const SignalFacts& f, const Shape& sh) {
    if (!s.fundPk) {
        // Fitted at its own frequency, a noise channel was fitted at a noise crossing's.
        if (sh.noise && !f.ch1Window) return blank(noise);
        if (f.unresolved) return blank(belowStep);
        if (sh.flat) return blank(flat);
        // Without CH1's periods a channel is fitted on its own crossings; it has none either.
        if (!f.ch1Window && !s.freq) return blank(noFitFreq);
        return noPeriod(sh);
    }
    // A fit with fewer than about 9 samples a period has room for the fundamental alone.
    if (thd && !s.thd) return blank(fewSamples);
    if (f.clips) return shaky(clips);
    return timing(sh);
}

/// A reason about CH1 or CH2 names the channel, since the gain line speaks of both.
Doubt named(const char* channel, Doubt d) {
    if (d) d.reason = std::string(channel) + ": " + d.reason;
    return d;
}

Doubt pair(int channels, const std::optional<Stats>& ch1, const std::optional<SignalFacts>& f1,
           const std::optional<Stats>& ch2, const std::optional<SignalFacts>& f2, bool present) {
    if (channels < 2) return blank(oneChannel);
    if (!ch1 || !ch2) return blank(noFrames);
    const SignalFacts a = f1.value_or(SignalFacts{});
    const SignalFacts b = f2.value_or(SignalFacts{});
    const Shape s1 = shapeOf(*ch1, a);
    const Shape s2 = shapeOf(*ch2, b);
    if (!present) {
        if (!ch1->fundPk && s1.noise) return named("CH1", blank(noise));
        if (!ch1->fundPk && (s1.flat || s1.small || a.unresolved)) return blank(gainUndefined);
        if (!a.ch1Window) return blank(noFitFreq);
        if (!ch2->fundPk) return named("CH2", fundamental(false, *ch2, b, s2));
        return blank(fewPeriods);
    }
    if (a.clips) return named("CH1", shaky(clips));
    if (b.clips) return named("CH2", shaky(clips));
    if (Doubt d = named("CH1", timing(s1))) return d;
    return named("CH2", timing(s2));
}

Doubt missing(const std::map<std::string, double>& cap, std::initializer_list<std::pair<const char*, const char*>> keys) {
    std::string names;
    for (const auto& [key, button] : keys)
        if (!cap.contains(key)) names += std::string(names.empty() ? "" : ", ") + "\u201C" + button + "\u201D";
    if (names.empty()) return {};
    return blank("amplifier captures missing: " + names);
}

}  // namespace

Doubt cell(Quantity q, const std::optional<Stats>& stats, const std::optional<SignalFacts>& facts) {
    if (!stats) return blank(noFrames);
    const Stats& s = *stats;
    const SignalFacts f = facts.value_or(SignalFacts{});
    const Shape sh = shapeOf(s, f);
    switch (q) {
        case Quantity::mean:
        case Quantity::minMax:
        case Quantity::pp:
        case Quantity::rms:
        case Quantity::acRms:
            // Levels of a clipped signal are those of the clipped shape, not of the signal.
            return f.clips ? shaky(clips) : Doubt{};
        case Quantity::freq:
        case Quantity::period:
            // Noise crosses its mean at random: whatever was timed is not the signal's.
            if (sh.noise) return blank(noise);
            return s.freq ? timing(sh) : noPeriod(sh);
        case Quantity::duty:
            if (sh.noise) return blank(noise);
            return s.duty ? timing(sh) : noPeriod(sh);
        case Quantity::riseFall: {
            if (sh.noise) return blank(noise);
            if (!s.rise || !s.fall) return sh.flat ? blank(flat) : sh.small ? blank(smallSignal) : blank(noEdge);
            if (f.clips) return shaky(clips);
            // An edge within two sample intervals is mostly the interpolation between two samples.
            if (f.sampleInterval > 0 && std::min(*s.rise, *s.fall) < 2 * f.sampleInterval)
                return shaky("edge faster than two sample intervals");
            return sh.small ? shaky(smallSignal) : Doubt{};
        }
        case Quantity::fundPk:
        case Quantity::thd:
            return fundamental(q == Quantity::thd, s, f, sh);
    }
    return {};
}

Doubt gain(int channels, const std::optional<Stats>& ch1, const std::optional<SignalFacts>& f1,
           const std::optional<Stats>& ch2, const std::optional<SignalFacts>& f2, std::optional<double> g) {
    if (g && !(std::isfinite(*g) && *g > 0)) return blank(gainUndefined);
    return pair(channels, ch1, f1, ch2, f2, g.has_value());
}

Doubt phase(int channels, const std::optional<Stats>& ch1, const std::optional<SignalFacts>& f1,
            const std::optional<Stats>& ch2, const std::optional<SignalFacts>& f2, std::optional<double> p) {
    return pair(channels, ch1, f1, ch2, f2, p.has_value());
}

Doubt rin(const std::map<std::string, double>& cap, std::optional<double> value) {
    if (Doubt d = missing(cap, {{"rin0", "Without Rs"}, {"rin1", "With Rs"}})) return d;
    if (value) return {};
    return blank("the capture with Rs is not below the one without");
}

Doubt rout(const std::map<std::string, double>& cap, std::optional<double> value) {
    if (Doubt d = missing(cap, {{"rl1", "With RL1"}, {"rl2", "With RL2"}})) return d;
    if (value) return {};
    return blank("the captures give no positive output resistance: the output must sag more under RL2");
}

}  // namespace Doubts
