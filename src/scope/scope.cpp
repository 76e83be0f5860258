#include "scope/scope.hpp"

#include "analysis/units.hpp"
#include "scope/analyser.hpp"
#include "scope/anim.hpp"
#include "scope/chart_recorder.hpp"
#include "scope/meter.hpp"
#include "scope/readout.hpp"
#include "scope/sweep.hpp"

const std::array<Rgb, 4> Scope::colors{{{1, 0.85, 0.2}, {0.25, 0.9, 1}, {1, 0.35, 0.8}, {0.4, 1, 0.45}}};

const std::vector<double>& Scope::timebases() {
    static const std::vector<double> list = Units::ladder(5e-5, 1);
    return list;
}

const std::vector<double>& Scope::vdivs() {
    static const std::vector<double> list = Units::ladder(0.001, 10);
    return list;
}

Scope::Scope(Ports ports, std::unique_ptr<Link> lnk)
    : anim(std::make_unique<Anim>(ports.now ? ports.now() : 0.0)),
      readout(std::make_unique<Readout>()),
      sweeper(std::make_unique<Sweeper>(*this)),
      analyser(std::make_unique<Analyser>(*this)),
      link(lnk ? std::move(lnk) : std::make_unique<NullLink>()),
      ports_(std::move(ports)),
      self_(std::make_shared<Scope*>(this)) {
    cal.init(loadCal(ports_.prefs.get()));
    calKept_ = cal();
    readout->startTimer(ports_.every);
    analyser->startTimer(ports_.every);
    // A recording's rows reach the file at least once a second, so a crash loses less than that.
    if (ports_.every) {
        const std::weak_ptr<Scope*> weak = self_;
        ports_.every(0.5, [weak] {
            if (const auto s = weak.lock(); s && *s) (*s)->flushRecording();
        });
    }
}

Scope::~Scope() {
    *self_ = nullptr;
    if (recorder_) recorder_->close();
    if (meter_) meter_->scopeGone();
}

void Scope::viewWritten() {
    if (meter_) meter_->viewChanged(view());
}
