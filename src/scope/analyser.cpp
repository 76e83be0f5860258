// The spectrum analyser's model: its record, spectra of the displayed channels and figures that
// hold still.
#include "scope/analyser.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "analysis/units.hpp"
#include "protocol/frame_parser.hpp"
#include "scope/doubt.hpp"
#include "scope/readout.hpp"
#include "scope/scope.hpp"

namespace {

constexpr double narrowest = 100;  // hertz
constexpr std::size_t cacheSize = 48;

}  // namespace

std::vector<double> Analyser::spans(int nch) {
    const double widest = double(Rate::totalLimit) / std::max(nch, 1) / 2;
    std::vector<double> list;
    for (double s : Units::ladder(narrowest, widest))
        if (s < widest * (1 - 1e-9)) list.push_back(s);
    list.push_back(widest);
    return list;
}

double Analyser::spanFor(int nch) const {
    const auto list = spans(nch);
    // The widest offered span that is not wider than the chosen one; the narrowest below it.
    double use = list.front();
    for (double s : list)
        if (s <= span() * (1 + 1e-9)) use = s;
    return use;
}

Rate::Plan Analyser::plan(int nch) const {
    const int ch = std::max(nch, 1);
    return {2 * spanFor(ch), FrameParser::maxSamples / ch};
}

double Analyser::rbw(int nch) const {
    const Rate::Plan p = plan(nch);
    return p.perChannel / p.n * Spectrum::noiseBins(window());
}

void Analyser::acquisitionChanged() {
    // Only the analyser's own record changes; off its screen the board keeps the scope's.
    if (s_.view() == Screen::spectrum) s_.sendTimebase();
}

const Analyser::Entry& Analyser::entry(const Frame& f, std::size_t i) const {
    // Every frame that enters the history raises the generation by one, so the history's frame i
    // has a generation of its own; the rail joins it as a status update may move the current
    // frame's after the fact.
    const auto& hist = s_.history;
    const std::pair key{s_.acquisition.generation() - (hist.size() - 1 - i), f.vcc};
    if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    if (cache_.size() >= cacheSize) cache_.clear();

    Entry e;
    for (int j = 0; j < std::min(f.nch(), 4); ++j) {
        const auto k = static_cast<std::size_t>(j);
        const Trace tr = s_.trace(f, j);
        e.spectra[k] = Spectrum::analyse(tr.v, f.perChannelRate(), window());
        if (!e.spectra[k]) continue;
        const PinCal c = s_.calFor(f.pins[k]);
        e.outcomes[k] = Spectrum::figures(tr.v, *e.spectra[k], std::fabs(c.scale) * f.vcc / 2, s_.converterStep(f, j));
        // A reading of 0 or the converter's top is the clipped shape, not the signal.
        const auto nch = static_cast<std::size_t>(f.nch());
        bool clips = false;
        for (std::size_t r = k; r < f.raw.size() && !clips; r += nch)
            clips = f.raw[r] == 0 || f.raw[r] >= Frame::topCode;
        if (clips && e.outcomes[k]->figures)
            for (auto fig :
                 {Spectrum::Figure::level, Spectrum::Figure::thd5, Spectrum::Figure::thd10, Spectrum::Figure::thdN,
                  Spectrum::Figure::sinad, Spectrum::Figure::snr, Spectrum::Figure::sfdr, Spectrum::Figure::enob}) {
                auto& d = e.outcomes[k]->figures->doubt[static_cast<std::size_t>(fig)];
                if (d.empty()) d = Doubts::clips;
            }
    }
    return cache_.emplace(key, std::move(e)).first->second;
}

std::optional<Spectrum::Result> Analyser::spectrum(int ch) const {
    if (!s_.frame || ch < 0 || ch >= std::min(s_.frame->nch(), 4)) return std::nullopt;
    const Frame& now = *s_.frame;
    const auto k = static_cast<std::size_t>(ch);
    const auto& hist = s_.history;
    if (hist.empty()) return std::nullopt;
    std::optional<Spectrum::Result> sum = entry(now, hist.size() - 1).spectra[k];
    if (!sum || averaging() < 2) return sum;
    // Power averaging: the mean of the squared spectra of the same record, newest first, so the
    // noise floor smooths without a free-running signal's phase cancelling its lines.
    int count = 1;
    std::vector<double> pk2(sum->pk.size());
    for (std::size_t i = 0; i < pk2.size(); ++i) pk2[i] = sum->pk[i] * sum->pk[i];
    for (std::size_t i = hist.size(); i-- > 0 && count < averaging();) {
        const Frame& f = hist[i];
        if (f.seq == now.seq && f.raw == now.raw) continue;
        if (f.pins != now.pins || f.n != now.n || f.tps != now.tps || f.ttop != now.ttop) continue;
        const auto& other = entry(f, i).spectra[k];
        if (!other || other->pk.size() != pk2.size()) continue;
        for (std::size_t b = 0; b < pk2.size(); ++b) {
            pk2[b] += other->pk[b] * other->pk[b];
            sum->power[b] += other->power[b];
        }
        ++count;
    }
    for (std::size_t b = 0; b < pk2.size(); ++b) {
        sum->pk[b] = std::sqrt(pk2[b] / count);
        sum->power[b] /= count;
    }
    return sum;
}

double Analyser::fullScale(int ch) const {
    const auto& pins = s_.frame ? s_.frame->pins : s_.pins();
    if (ch < 0 || ch >= static_cast<int>(pins.size())) return 0;
    const double rail = s_.frame ? s_.frame->vcc : 5.0;
    return std::fabs(s_.calFor(pins[static_cast<std::size_t>(ch)]).scale) * rail / 2;
}

Analyser::Analyser(Scope& s) : s_(s) {
    scopeListener_ = s.listen([this] {
        stale_ = true;
        cache_.clear();
    });
    listen([this] { stale_ = true; });
}

Analyser::~Analyser() { s_.unlisten(scopeListener_); }

void Analyser::update() {
    // Only the analyser screen shows the figures; elsewhere they would cost CPU for nothing.
    if (s_.view() != Screen::spectrum || !s_.frame) return;
    const std::uint64_t generation = s_.acquisition.generation();
    if (generation == measured_ && !stale_) return;
    const Frame& now = *s_.frame;
    const auto& hist = s_.history;
    const std::size_t from = hist.size() > Readout::framesMeasured ? hist.size() - Readout::framesMeasured : 0;
    std::array<std::vector<Spectrum::Figures>, 4> perCh;
    std::array<std::string, 4> blank;
    std::size_t frames = 0;
    for (std::size_t i = from; i < hist.size(); ++i) {
        const Frame& f = hist[i];
        // Another channel set, length or rate is another spectrum: its figures would not compare.
        if (f.pins != now.pins || f.n != now.n || f.tps != now.tps || f.ttop != now.ttop) continue;
        ++frames;
        const Entry& e = entry(f, i);
        for (std::size_t j = 0; j < 4; ++j) {
            const auto& out = e.outcomes[j];
            if (!out) continue;
            if (out->figures)
                perCh[j].push_back(*out->figures);
            else
                blank[j] = out->why;  // the newest frame's reason
        }
    }
    std::array<std::optional<Spectrum::Figures>, 4> out{};
    std::array<std::string, 4> reasons{};
    for (std::size_t j = 0; j < out.size(); ++j) {
        const auto& list = perCh[j];
        if (static_cast<int>(j) >= std::min(now.nch(), 4)) continue;
        // Most of the frames must give figures; a channel that gives them now and then is noise
        // or a signal at the edge of what the record holds, and its figures would flicker.
        if (list.empty() || 2 * list.size() < frames) {
            reasons[j] = blank[j].empty() ? std::string(Doubts::noFrames) : blank[j];
            continue;
        }
        auto med = [&](double Spectrum::Figures::*field) {
            std::vector<double> xs;
            for (const auto& fig : list) xs.push_back(fig.*field);
            return Readout::med(std::move(xs)).value_or(NAN);
        };
        Spectrum::Figures m = list.back();  // the newest frame's lines and reasons mark the plot and the table
        for (auto field :
             {&Spectrum::Figures::fundHz, &Spectrum::Figures::fundPk, &Spectrum::Figures::thd5,
              &Spectrum::Figures::thd10, &Spectrum::Figures::thdN, &Spectrum::Figures::sinad, &Spectrum::Figures::snr,
              &Spectrum::Figures::sfdr, &Spectrum::Figures::enob, &Spectrum::Figures::periods})
            m.*field = med(field);
        out[j] = m;
    }
    figures.set(out);
    if (why() != reasons) why.set(reasons);
    measured_ = generation;
    stale_ = false;
}
