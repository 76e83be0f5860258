#include "scope/scope.hpp"

#include <utility>

#include "analysis/units.hpp"
#include "scope/analyser.hpp"
#include "scope/anim.hpp"
#include "scope/chart_recorder.hpp"
#include "scope/meter.hpp"
#include "scope/readout.hpp"
#include "scope/sweep.hpp"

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
      readout(std::make_unique<Readout>(*this)),
      sweeper(std::make_unique<Sweeper>(*this)),
      analyser(std::make_unique<Analyser>(*this)),
      link(lnk ? std::move(lnk) : std::make_unique<NullLink>()),
      ports_(std::move(ports)),
      self_(std::make_shared<Scope*>(this)) {
    cal.init(loadCal(ports_.prefs.get()));
    calKept_ = cal();
    acquisition.onReading = [this](const DmmReading& r) {
        railSeen_ = r.vcc;
        if (meter_) meter_->accept(r);
    };
    acquisition.intercept = [this](const Frame& f) { return intercept(f); };
    // Registered before any view or the multimeter: the autoset and the single shot act on a
    // frame before anyone else looks at it.
    acquisition.listen([this] { frameArrived(); });
    if (ports_.every) {
        const std::weak_ptr<Scope*> weak = self_;
        // One refresh of the steady figures; each measures again only when it has something new.
        ports_.every(Readout::refreshSeconds, [weak] {
            if (const auto s = weak.lock(); s && *s) {
                (*s)->readout->update();
                (*s)->analyser->update();
            }
        });
        // A recording's rows reach the file at least once a second, so a crash loses less than that.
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
    const int was = std::exchange(lastView_, view());
    if (meter_) meter_->viewChanged(view());
    if ((was == Screen::spectrum) == (view() == Screen::spectrum)) return;
    // The analyser's screen takes the acquisition over: its own record, free-running, no autoset.
    // Leaving it gives the oscilloscope back exactly what it had.
    if (view() == Screen::spectrum) {
        cancelAutoset();
        spectrumStarted_ = !running();
        if (spectrumStarted_) running.set(true);
    } else if (spectrumStarted_) {
        spectrumStarted_ = false;
        if (running()) running.set(false);
    }
    if (streaming() != streamSent_) {
        sendAll();
        return;
    }
    sendTimebase();
    sendTrigger();
}
