// The spectrum analyser's model: spectra of the displayed channels and figures that hold still.
#include "scope/analyser.hpp"

#include <cmath>
#include <vector>

#include "scope/readout.hpp"
#include "scope/scope.hpp"

std::optional<Spectrum::Result> Analyser::spectrum(int ch) const {
    const auto tr = s_.displayTrace(ch);
    if (!tr || !s_.frame) return std::nullopt;
    return Spectrum::analyse(tr->v, s_.frame->perChannelRate(), window());
}

double Analyser::fullScale(int ch) const {
    const auto& pins = s_.frame ? s_.frame->pins : s_.pins();
    if (ch < 0 || ch >= static_cast<int>(pins.size())) return 0;
    const double rail = s_.frame ? s_.frame->vcc : 5.0;
    return std::fabs(s_.calFor(pins[static_cast<std::size_t>(ch)]).scale) * rail / 2;
}

Analyser::Analyser(Scope& s) : s_(s) {
    scopeListener_ = s.listen([this] { stale_ = true; });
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
    for (std::size_t i = from; i < hist.size(); ++i) {
        const Frame& f = hist[i];
        // Another channel set, length or rate is another spectrum: its figures would not compare.
        if (f.pins != now.pins || f.n != now.n || f.tps != now.tps || f.ttop != now.ttop) continue;
        for (int j = 0; j < std::min(f.nch(), 4); ++j) {
            const Trace tr = s_.trace(f, j);
            const auto r = Spectrum::analyse(tr.v, f.perChannelRate(), window());
            if (!r) continue;
            if (auto fig = Spectrum::figures(*r, fullScale(j))) perCh[static_cast<std::size_t>(j)].push_back(*fig);
        }
    }
    std::array<std::optional<Spectrum::Figures>, 4> out{};
    for (std::size_t j = 0; j < out.size(); ++j) {
        const auto& list = perCh[j];
        if (list.empty()) continue;
        auto med = [&](double Spectrum::Figures::*field) {
            std::vector<double> xs;
            for (const auto& fig : list) xs.push_back(fig.*field);
            return Readout::med(std::move(xs)).value_or(NAN);
        };
        Spectrum::Figures m = list.back();  // the newest frame's lines mark the plot
        for (auto field : {&Spectrum::Figures::fundHz, &Spectrum::Figures::fundPk, &Spectrum::Figures::thd5,
                           &Spectrum::Figures::thd10, &Spectrum::Figures::thdN, &Spectrum::Figures::sinad,
                           &Spectrum::Figures::snr, &Spectrum::Figures::sfdr, &Spectrum::Figures::enob})
            m.*field = med(field);
        out[j] = m;
    }
    figures.set(out);
    measured_ = generation;
    stale_ = false;
}
