// Frequency-response sweeps: stepping the generator, reading gain and phase from the harmonic fit
// of the input and output channels, and the band in which a step can be trusted.
#include "scope/sweep.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>

#include "analysis/measure.hpp"
#include "analysis/units.hpp"
#include "scope/file_write.hpp"
#include "scope/readout.hpp"
#include "scope/scope.hpp"

namespace Sweep {

namespace {

constexpr double mostPeriods = 10;
constexpr std::size_t mostSteps = 2001;
// Two 220 ohm / 470 nF sections, the filter the generator panel suggests behind D10.
constexpr double filterRc = 220 * 470e-9;
// Fewer samples per period than this leave the fit at the mercy of the converter's timing.
constexpr double nyquistShare = 5;
constexpr double totalRate = Rate::totalLimit;
// Gains of one step's frames that differ by more than this are not one steady reading.
constexpr double steadySpread = 0.2;

std::string channelName(int slot) { return fmt::format("CH{}", slot + 1); }

}  // namespace

std::vector<double> frequencies(double start, double stop, int perDecade) {
    if (!(start > 0) || !(stop >= start) || !std::isfinite(stop) || perDecade < 1) return {};
    std::vector<double> out;
    // Steps sit on the grid start x 10^(k / perDecade), so two sweeps from the same start share
    // their frequencies; the stop frequency ends the list even off the grid.
    for (int k = 0;; ++k) {
        const double f = start * std::pow(10.0, double(k) / perDecade);
        if (f >= stop * (1 - 1e-9) || out.size() + 1 >= mostSteps) break;
        out.push_back(f);
    }
    out.push_back(stop);
    return out;
}

Step stepFor(double f, int nch) {
    const auto& ladder = Scope::timebases();
    std::optional<Step> best;
    double bestPeriods = 0;
    Step fastest{ladder.front(), Rate::plannedRate(nch, ladder.front())};
    for (double tdiv : ladder) {
        const Step s{tdiv, Rate::plannedRate(nch, tdiv)};
        const double periods = s.span() * f;
        if (periods <= mostPeriods * (1 + 1e-9) && periods > bestPeriods) {
            best = s;
            bestPeriods = periods;
        }
    }
    // Above the ladder's reach even the shortest capture holds more than ten periods.
    return best ? *best : fastest;
}

double filterGain(double f) {
    const double x = 2 * std::numbers::pi * f * filterRc;
    // Two equal RC sections in a row: 1 / (1 - x^2 + 3jx).
    return 1 / std::hypot(1 - x * x, 3 * x);
}

Band band(int nch, Stimulus s) {
    const int ch = std::max(nch, 1);
    const auto& ladder = Scope::timebases();
    const Step longest{ladder.back(), Rate::plannedRate(ch, ladder.back())};
    Band b;
    b.low = longest.span() > 0 ? 1 / longest.span() : 0;
    b.high = totalRate / ch / 2 / nyquistShare;
    if (s == Stimulus::generator) {
        // |H| = 0.1: (1 - x^2)^2 + 9 x^2 = 100, a quadratic in x^2.
        const double x2 = (-7 + std::sqrt(49 + 4 * 99.0)) / 2;
        b.filter = std::sqrt(x2) / (2 * std::numbers::pi * filterRc);
    } else {
        b.filter = std::numeric_limits<double>::infinity();
    }
    return b;
}

std::optional<std::string> outside(double f, int nch, Stimulus s) {
    const Band b = band(nch, s);
    std::string why;
    const auto add = [&why](const std::string& line) { why += (why.empty() ? "" : "\n") + line; };
    if (f < b.low) add(fmt::format("Below {}: one period does not fit the longest capture.", Units::eng(b.low, "Hz")));
    if (f > b.high)
        add(fmt::format("Above {}: fewer than 10 samples per period (Nyquist / 5 at {} per channel).",
                        Units::eng(b.high, "Hz"), Units::eng(totalRate / std::max(nch, 1), "S/s")));
    if (f > b.filter)
        add(fmt::format("Above {}: the D10 filter takes more than 20 dB off the stimulus.", Units::eng(b.filter, "Hz")));
    if (why.empty()) return std::nullopt;
    return why;
}

std::optional<Reading> reading(const Trace& in, const Trace& out, double f) {
    if (!(f > 0) || in.t.size() < 3 || out.t.size() < 3 || in.v.size() != in.t.size() ||
        out.v.size() != out.t.size())
        return std::nullopt;
    // The channels are sampled in turn, so their times differ by a sample; the fit takes absolute
    // times, and a common span of whole periods makes the two fits comparable.
    const double t0 = std::max(in.t.front(), out.t.front());
    const double end = std::min(in.t.back(), out.t.back());
    const double periods = std::floor(f * (end - t0) + 1e-9);
    if (periods < 1) return std::nullopt;
    const double t1 = t0 + periods / f;
    const double dt = (in.t.back() - in.t.front()) / double(in.t.size() - 1);
    const int harmonics = static_cast<int>(std::clamp(std::trunc(0.45 / (dt * f)), 1.0, 5.0));
    const auto a = Measure::fit(in.t, in.v, f, t0, t1, harmonics);
    const auto b = Measure::fit(out.t, out.v, f, t0, t1, harmonics);
    if (!a || !b || !((*a)[0].pk > 0)) return std::nullopt;
    Reading r;
    r.inPk = (*a)[0].pk;
    r.gain = (*b)[0].pk / (*a)[0].pk;
    r.phase = std::remainder(((*b)[0].phase - (*a)[0].phase) * 180 / std::numbers::pi, 360.0);
    return r;
}

double squarePk(double rail, double duty) {
    return 2 / std::numbers::pi * rail * std::sin(std::numbers::pi * std::clamp(duty, 0.0, 1.0));
}

Corners corners(const std::vector<Point>& points) {
    std::vector<const Point*> valid;
    for (const Point& p : points)
        if (p.valid && p.gain && *p.gain > 0 && p.phase && p.f > 0) valid.push_back(&p);
    Corners c;
    if (valid.empty()) return c;
    double ref = -std::numeric_limits<double>::infinity();
    for (const Point* p : valid) ref = std::max(ref, 20 * std::log10(*p->gain));
    c.refDb = ref;
    const double level = ref - 3;
    for (std::size_t i = 1; i < valid.size(); ++i) {
        const Point& a = *valid[i - 1];
        const Point& b = *valid[i];
        const double da = 20 * std::log10(*a.gain) - level;
        const double db = 20 * std::log10(*b.gain) - level;
        if (da == db || (da > 0) == (db > 0) || (da < 0 && db == 0)) continue;
        const double k = da / (da - db);
        Corner corner;
        corner.f = std::exp(std::log(a.f) + k * (std::log(b.f) - std::log(a.f)));
        // Phases are unwrapped against each other first, so +179 and -179 interpolate across 180.
        const double pb = *a.phase + std::remainder(*b.phase - *a.phase, 360.0);
        corner.phase = std::remainder(*a.phase + k * (pb - *a.phase), 360.0);
        corner.rising = db > da;
        c.at.push_back(corner);
    }
    return c;
}

std::string csv(const std::vector<Point>& points, const Settings& st, std::chrono::system_clock::time_point when) {
    const std::tm utc = FileWrite::brokenDown(when, false);
    std::string out;
    auto it = std::back_inserter(out);
    fmt::format_to(it, "# Tavrel frequency response, {:04}-{:02}-{:02} {:02}:{:02}:{:02} +0000\n", utc.tm_year + 1900,
                   utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    fmt::format_to(it, "# stimulus {}, input {}, output {}, {} points per decade, settle {:.3f} s, median of {} frames\n",
                   st.stimulus == Stimulus::generator ? "D10 sine" : "D6 square", channelName(st.in),
                   channelName(st.out), st.perDecade, st.settle, st.frames);
    out += "freq_Hz,gain,gain_dB,phase_deg,valid,reason\n";
    for (const Point& p : points) {
        fmt::format_to(it, "{:.4f},", p.f);
        if (p.gain && *p.gain > 0)
            fmt::format_to(it, "{:.6g},{:.3f},", *p.gain, 20 * std::log10(*p.gain));
        else
            out += ",,";
        if (p.phase) fmt::format_to(it, "{:.2f}", *p.phase);
        fmt::format_to(it, ",{},", p.valid ? 1 : 0);
        // A reason of several lines becomes one field: its lines joined by "; ", quoted when it
        // holds a comma or a quote, with quotes doubled.
        std::string why;
        for (char c : p.reason) why += c == '\n' ? std::string("; ") : std::string(1, c);
        if (why.find_first_of(",\"") != std::string::npos) {
            std::string quoted = "\"";
            for (char c : why) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            why = quoted + "\"";
        }
        out += why + "\n";
    }
    return out;
}

}  // namespace Sweep

void Sweeper::start() {
    if (active()) return;
    if (!s_.demo() && !s_.port()) {
        s_.note.set("A sweep needs the Mega: plug it in over USB (or start with --demo).");
        return;
    }
    const Sweep::Settings st = settings();
    const int nch = static_cast<int>(s_.pins().size());
    if (st.in < 0 || st.out < 0 || st.in >= nch || st.out >= nch || st.in == st.out) {
        s_.note.set(fmt::format("A sweep needs {} on the input and {} on the output: add channels first.",
                                Sweep::channelName(std::max(st.in, 0)), Sweep::channelName(std::max(st.out, 0))));
        return;
    }
    freqs_ = Sweep::frequencies(st.start, st.stop, st.perDecade);
    if (freqs_.empty()) {
        s_.note.set("A sweep needs a start frequency above 0 Hz and not above the stop frequency.");
        return;
    }
    saved_ = {s_.tdiv(), s_.trigMode(), s_.trigCh(), s_.running(), s_.genOn(),
              s_.genShape(), s_.genFreq(), s_.sqOn(), s_.sqFreq()};
    // Autoset would fight the sweep over the timebase.
    s_.cancelAutoset();
    s_.sweeping = true;
    // Free-running auto trigger: every capture comes back whether or not it finds an edge.
    if (s_.trigMode() != "A") s_.trigMode.set("A");
    if (s_.trigCh() != st.in) s_.trigCh.set(st.in);
    if (!s_.running()) s_.running.set(true);
    if (st.stimulus == Sweep::Stimulus::generator && s_.genShape() != "S") s_.genShape.set("S");

    if (!timerStarted_ && s_.ports().every) {
        timerStarted_ = true;
        std::weak_ptr<Sweeper*> weak = self_;
        s_.ports().every(tickSeconds, [weak] {
            if (const auto sw = weak.lock(); sw && *sw) (*sw)->tick();
        });
    }
    step_ = 0;
    points.set({});
    planned.set(static_cast<int>(freqs_.size()));
    active.set(true);
    beginStep();
}

void Sweeper::stop() {
    if (active()) end();
}

void Sweeper::boardGone() {
    if (!active()) return;
    const std::size_t done = points().size();
    end();
    s_.keepSettingsOnConnect();
    s_.note.set(fmt::format("The Mega went away: the sweep stopped after {} of {} points. The oscilloscope's "
                            "settings return to it when it is back.",
                            done, freqs_.size()));
}

void Sweeper::end() {
    s_.sweeping = false;
    if (s_.tdiv() != saved_.tdiv) s_.tdiv.set(saved_.tdiv);
    if (s_.trigMode() != saved_.trigMode) s_.trigMode.set(saved_.trigMode);
    if (s_.trigCh() != saved_.trigCh) s_.trigCh.set(saved_.trigCh);
    if (s_.genShape() != saved_.genShape) s_.genShape.set(saved_.genShape);
    if (s_.genFreq() != saved_.genFreq) s_.genFreq.set(saved_.genFreq);
    if (s_.genOn() != saved_.genOn) s_.genOn.set(saved_.genOn);
    if (s_.sqFreq() != saved_.sqFreq) s_.sqFreq.set(saved_.sqFreq);
    if (s_.sqOn() != saved_.sqOn) s_.sqOn.set(saved_.sqOn);
    if (s_.running() != saved_.running) s_.running.set(saved_.running);
    active.set(false);
}

void Sweeper::beginStep() {
    // The board is told the frequency to the hundredth of a hertz; the fit uses what it was told.
    freqs_[step_] = std::max(std::round(freqs_[step_] * 100) / 100, 0.01);
    const double f = freqs_[step_];
    const int nch = static_cast<int>(s_.pins().size());
    plan_ = Sweep::stepFor(f, nch);
    if (settings().stimulus == Sweep::Stimulus::generator) {
        s_.genFreq.set(f);
        if (!s_.genOn()) s_.genOn.set(true);
    } else {
        s_.sqFreq.set(f);
        if (!s_.sqOn()) s_.sqOn.set(true);
    }
    if (s_.tdiv() != plan_.tdiv) s_.tdiv.set(plan_.tdiv);
    stepAt_ = s_.ports().now ? s_.ports().now() : 0.0;
    got_.clear();
    clipped_ = tooSmall_ = framesSeen_ = 0;
    generationSeen_ = s_.acquisition.generation();
}

void Sweeper::tick() {
    if (!active()) return;
    const double now = s_.ports().now ? s_.ports().now() : 0.0;
    const Sweep::Settings& st = settings();
    // A frame counts only when all of its samples were taken after the settle time: it may have
    // begun before the step and been sent after it.
    const double ready = stepAt_ + st.settle + plan_.span();
    const std::span<const Frame> fresh = s_.acquisition.since(generationSeen_);
    generationSeen_ = s_.acquisition.generation();
    if (now < ready) return;

    const int frames = std::max(st.frames, 1);
    for (std::size_t i = 0; i < fresh.size() && static_cast<int>(got_.size()) < frames; ++i) {
        const Frame& f = fresh[i];
        if (f.pins != s_.pins() || std::max(st.in, st.out) >= f.nch()) continue;
        // A frame of the step's plan: its per-channel rate and length match what was asked for.
        const double rate = f.perChannelRate();
        if (f.n != plan_.plan.n || std::fabs(rate / plan_.plan.perChannel - 1) > 0.01) continue;
        ++framesSeen_;
        const auto nch = static_cast<std::size_t>(f.nch());
        const bool square = st.stimulus == Sweep::Stimulus::square;
        bool atEnds = false;
        for (std::size_t k = 0; k < f.raw.size() && !atEnds; ++k) {
            const auto slot = static_cast<int>(k % nch);
            if (slot != st.out && (square || slot != st.in)) continue;
            atEnds = f.raw[k] == 0 || f.raw[k] >= Frame::topCode;
        }
        auto r = Sweep::reading(s_.trace(f, st.in), s_.trace(f, st.out), freqs_[step_]);
        const double scale = std::fabs(s_.calFor(f.pins[static_cast<std::size_t>(st.in)]).scale);
        if (r && square) {
            // The sampled square's own fundamental is pulled by its harmonics folding near it;
            // the wave's known fundamental is not. The phase still comes from the fit's edges.
            const double known = Sweep::squarePk(f.vcc, s_.sqDuty()) * scale;
            r->gain = r->gain * r->inPk / known;
            r->inPk = known;
        }
        // The D6 wave reads 0 and the converter's top by nature, and a device without gain that
        // it drives reaches them too without leaving the range (a low-pass settles on them): so
        // with the square only an output that gains on its input can have been cut. The board's
        // clip flag speaks of all channels and is left aside then.
        const bool clip = square ? atEnds && r && r->gain > 1 : atEnds || (f.flags & Frame::flagClip) != 0;
        if (clip) ++clipped_;
        if (!r) continue;
        if (!square && r->inPk < 2 * s_.converterStep(f, st.in)) {
            // Under two converter steps of the input's pin, in the channel's shown volts.
            ++tooSmall_;
        }
        got_.push_back(*r);
    }
    const double timeout = std::max(2.0, 3 * frames * (plan_.span() + 0.05));
    if (static_cast<int>(got_.size()) >= frames || now >= ready + timeout) finishStep();
}

void Sweeper::finishStep() {
    const Sweep::Settings& st = settings();
    const int nch = static_cast<int>(s_.pins().size());
    Sweep::Point p;
    p.f = freqs_[step_];
    std::vector<std::string> why;
    if (auto out = Sweep::outside(p.f, nch, st.stimulus)) why.push_back(*out);
    if (!got_.empty()) {
        std::vector<double> gains, phases;
        for (const auto& r : got_) {
            gains.push_back(r.gain);
            phases.push_back(r.phase);
        }
        p.gain = Readout::med(gains);
        // Unwrapped around the first, as the live readout does, so +179 and -179 stay together.
        const double p1 = phases.front();
        for (double& x : phases) x = p1 + std::remainder(x - p1, 360.0);
        p.phase = std::remainder(*Readout::med(phases), 360.0);
        const auto [lo, hi] = std::minmax_element(gains.begin(), gains.end());
        if (*p.gain > 0 && (*hi - *lo) / *p.gain > Sweep::steadySpread)
            why.push_back("The frames disagree by more than 20 %: the signal is not steady.");
    }
    const int frames = std::max(st.frames, 1);
    if (got_.empty())
        why.push_back(framesSeen_ == 0 ? "No frame arrived in time." : "No frame gave a fit at this frequency.");
    else if (static_cast<int>(got_.size()) < frames)
        why.push_back(fmt::format("Only {} of {} frames gave a fit.", got_.size(), frames));
    if (clipped_ > 0 && st.stimulus == Sweep::Stimulus::square)
        why.push_back(fmt::format("{} hit 0 V or 5 V in {} of {} frames.", Sweep::channelName(st.out), clipped_,
                                  framesSeen_));
    else if (clipped_ > 0)
        why.push_back(fmt::format("{} or {} hit 0 V or 5 V in {} of {} frames.", Sweep::channelName(st.in),
                                  Sweep::channelName(st.out), clipped_, framesSeen_));
    if (tooSmall_ > 0)
        why.push_back(fmt::format("The stimulus on {} is below two converter steps.", Sweep::channelName(st.in)));
    p.valid = why.empty();
    for (const auto& w : why) {
        if (!p.reason.empty()) p.reason += '\n';
        p.reason += w;
    }
    points.update([&](auto& list) { list.push_back(p); });

    if (++step_ >= freqs_.size())
        end();
    else
        beginStep();
}

std::optional<std::string> Sweeper::exportSweep(const std::optional<std::vector<std::uint8_t>>& png) {
    if (points().empty()) {
        s_.note.set("Nothing swept yet.");
        return std::nullopt;
    }
    const auto when = s_.ports().wallClock ? s_.ports().wallClock() : std::chrono::system_clock::now();
    const std::string base = FileWrite::stampedName("sweep", when);
    const FileWrite::Folder where = FileWrite::exportFolder(s_.capturesFolder());
    if (!where.path) {
        s_.note.set(fmt::format("Could not save {}.csv: {}", base, where.why));
        return std::nullopt;
    }
    const std::string stem = (*where.path / base).string();
    if (auto why = FileWrite::atomically(stem + ".csv", Sweep::csv(points(), settings(), when))) {
        s_.note.set(fmt::format("Could not save {}.csv: {}", base, *why));
        return std::nullopt;
    }
    if (png && !png->empty()) {
        const std::string_view bytes(reinterpret_cast<const char*>(png->data()), png->size());
        if (auto why = FileWrite::atomically(stem + ".png", bytes)) {
            s_.note.set(fmt::format("Saved {}.csv; could not save {}.png: {}", base, base, *why));
            return stem;
        }
    }
    s_.note.set(fmt::format("Saved {}.csv + .png in {}", base, s_.capturesFolderText()));
    return stem;
}
