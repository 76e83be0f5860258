// The live readout: every refresh measures the recent frames again and publishes medians, so the
// numbers on screen stay steady while single frames jitter.
#include "scope/readout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scope/scope.hpp"

namespace {

/// A reading of 0 or of the converter's top code: the pin was at (or beyond) 0 V or the rail, so
/// the shape there is the converter's, not the signal's.
bool touchesRail(const Frame& f, int slot) {
    const double top = f.converterTop();
    const Trace pin = f.channel(slot);
    return std::any_of(pin.v.begin(), pin.v.end(), [top](double v) { return v <= 0 || v >= top; });
}

}  // namespace

Readout::Readout(Scope& s) : scope(s) {
    // Any written setting may change what the frames measure (a calibration, the hold).
    scopeListener_ = s.listen([this] { stale_ = true; });
    ownListener_ = listen([this] { stale_ = true; });
}

Readout::~Readout() { scope.unlisten(scopeListener_); }

std::optional<double> Readout::med(std::vector<double> xs) {
    // A NaN has no place in an order (and would break the selection's ordering contract); it is
    // not a measurement, so it is left out.
    std::erase_if(xs, [](double x) { return std::isnan(x); });
    if (xs.empty()) return std::nullopt;
    const std::size_t mid = xs.size() / 2;
    std::nth_element(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(mid), xs.end());
    const double upper = xs[mid];
    if (xs.size() % 2 == 1) return upper;
    const double lower = *std::max_element(xs.begin(), xs.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2;
}

std::optional<Stats> Readout::median(const std::vector<Stats>& list) {
    if (list.empty()) return std::nullopt;
    auto all = [&](double Stats::*field) {
        std::vector<double> xs;
        xs.reserve(list.size());
        for (const Stats& s : list) xs.push_back(s.*field);
        return med(std::move(xs)).value_or(std::numeric_limits<double>::quiet_NaN());
    };
    auto present = [&](std::optional<double> Stats::*field) {
        std::vector<double> xs;
        for (const Stats& s : list)
            if (s.*field) xs.push_back(*(s.*field));
        return med(std::move(xs));
    };
    Stats m;
    m.mean = all(&Stats::mean);
    m.min = all(&Stats::min);
    m.max = all(&Stats::max);
    m.rms = all(&Stats::rms);
    m.acRms = all(&Stats::acRms);
    m.freq = present(&Stats::freq);
    m.duty = present(&Stats::duty);
    m.rise = present(&Stats::rise);
    m.fall = present(&Stats::fall);
    m.fundPk = present(&Stats::fundPk);
    m.thd = present(&Stats::thd);
    // A median of angles near +-pi could land near 0; the newest frame's phase is shown instead.
    m.fundPhase = list.back().fundPhase;
    return m;
}

std::optional<double> Readout::medianPhase(std::vector<double> degrees) {
    // A phase that is not a number would poison every unwrapped sample if it came first.
    std::erase_if(degrees, [](double p) { return !std::isfinite(p); });
    if (degrees.empty()) return std::nullopt;
    const double p1 = degrees.front();
    for (double& p : degrees) p = p1 + std::remainder(p - p1, 360.0);
    const auto m = med(std::move(degrees));
    if (!m) return std::nullopt;
    return std::remainder(*m, 360.0);
}

void Readout::update() {
    if (hold() || !scope.frame) return;
    const Scope& s = scope;
    const std::uint64_t generation = s.acquisition.generation();
    if (generation == measured_ && !stale_) return;
    const std::vector<int>& pins = s.frame->pins;

    // Frames taken with another channel set measure other signals: leave them out.
    const auto& hist = s.history;
    const std::size_t from = hist.size() > framesMeasured ? hist.size() - framesMeasured : 0;
    std::vector<std::vector<Stats>> perFrame;
    std::array<SignalFacts, 4> seen{};
    for (std::size_t i = from; i < hist.size(); ++i) {
        const Frame& f = hist[i];
        if (f.pins != pins) continue;
        // Every channel is fitted at CH1's frequency over CH1's whole periods, so amplitudes and
        // phases of different channels compare.
        // A CH1 within its noise has noise crossings only: nothing to fit the others at.
        const Trace first = s.trace(f, 0);
        const auto [lo, hi] = std::minmax_element(first.v.begin(), first.v.end());
        const bool ch1Signal = lo != first.v.end() && Measure::aboveNoise(*hi - *lo, s.converterStep(f, 0));
        const auto w = ch1Signal ? Measure::window(first.t, first.v) : std::nullopt;
        std::vector<Stats> list;
        for (int j = 0; j < f.nch(); ++j) {
            const Trace tr = j == 0 ? first : s.trace(f, j);
            const Stats raw =
                w ? Measure::stats(tr.t, tr.v, w->f, std::pair{w->t0, w->t1}) : Measure::stats(tr.t, tr.v);
            const double step = s.converterStep(f, j);
            list.push_back(Measure::resolved(raw, step, !w));

            if (static_cast<std::size_t>(j) >= seen.size()) continue;
            SignalFacts& fact = seen[static_cast<std::size_t>(j)];
            fact.unresolved = fact.unresolved || (raw.fundPk && !list.back().fundPk);
            fact.clips = fact.clips || touchesRail(f, j);
            // The newest frame's timing and scale stand for the slot.
            fact.step = step;
            fact.ch1Window = w.has_value();
            if (tr.t.size() >= 2) {
                fact.span = tr.t.back() - tr.t.front();
                fact.sampleInterval = fact.span / static_cast<double>(tr.t.size() - 1);
            }
        }
        perFrame.push_back(std::move(list));
    }

    std::array<std::optional<Stats>, 4> slots{};
    const std::size_t shown = std::min<std::size_t>(pins.size(), slots.size());
    for (std::size_t j = 0; j < shown; ++j) {
        std::vector<Stats> column;
        for (const auto& list : perFrame)
            if (j < list.size()) column.push_back(list[j]);
        slots[j] = median(column);
    }

    std::vector<double> gains;
    std::vector<double> phases;
    for (const auto& list : perFrame) {
        if (list.size() < 2) continue;
        if (const auto g = Measure::gain(list[0], list[1])) gains.push_back(*g);
        if (const auto p = Measure::phase(list[0], list[1])) phases.push_back(*p);
    }

    std::array<std::optional<SignalFacts>, 4> known{};
    for (std::size_t j = 0; j < shown; ++j)
        if (slots[j]) known[j] = seen[j];

    facts.set(known);
    stats.set(slots);
    gain.set(med(gains));
    // Unwrapped around the first sample so that +179 and -179 stay neighbours (179 and 181) and
    // their median is 180, not 0.
    phase.set(medianPhase(std::move(phases)));
    // The writes above woke our own listener; what they published is measured already.
    measured_ = generation;
    stale_ = false;
}
