// Start-up: the common steps, then either the demo timer or the serial link's callbacks.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "protocol/serial_link.hpp"
#include "scope/chart_recorder.hpp"
#include "scope/link_inbox.hpp"
#include "scope/meter.hpp"
#include "scope/readout.hpp"
#include "scope/scope.hpp"
#include "scope/sweep.hpp"

namespace {

/// Runs fn with the Scope when it still exists; callbacks may outlive it.
template <class F>
void withScope(const std::weak_ptr<Scope*>& weak, F&& fn) {
    if (const std::shared_ptr<Scope*> s = weak.lock(); s && *s) fn(**s);
}

}  // namespace

std::optional<std::string> Scope::firmwareAdvice(const std::string& version) {
    const std::string want(Link::firmwareVersion);
    if (!version.starts_with("2."))
        return "The Mega runs firmware " + (version.empty() ? std::string("1.x") : version) +
               ": run firmware/upload to flash " + want + ".";
    // 2.0 speaks the same lines and packets: it keeps working as it did.
    if (version == "2.0")
        return "The Mega runs firmware 2.0, which works as before. " + want +
               " adds rail calibration (readings right on every board, not ±9 %), roll mode and recording (a "
               "continuous trace at 100 ms/div and slower), auto trigger that shows a trace at once at slow "
               "timebases, and outputs that switch off when asked for what they cannot make: run firmware/upload to "
               "flash it.";
    return std::nullopt;
}

void Scope::start(bool isDemo) {
    demo.set(isDemo);
    if (ports_.hasArg("--fa3")) fa3Preset();
    if (ports_.hasArg("--dmm")) view.set(Screen::multimeter);

    const std::weak_ptr<Scope*> weak = self_;
    if (isDemo) {
        port.set("demo (synthetic signals)");
        firmware.set(std::string(Link::firmwareVersion) + " demo");
        // Nothing is sent in demo mode, but the demo instrument streams as a board told to would.
        streamSent_ = streaming();
        if (streamSent_) resetRoll();
        if (!demoTimerStarted_ && ports_.every) {
            demoTimerStarted_ = true;
            ports_.every(1.0 / 30.0, [weak] { withScope(weak, [](Scope& s) { s.demoTick(); }); });
        }
        return;
    }

    // The link thread touches no model object: each callback hands its arguments to the main
    // thread through the inbox, which runs them in arrival order.
    const auto inbox = LinkInbox::make(
        [this](std::function<void()> fn) { return ports_.ringFor(std::move(fn)); },
        [weak](std::span<const std::uint8_t> bytes) { withScope(weak, [&](Scope& s) { s.ingest(bytes); }); });

    link->onPort = [weak, inbox](std::optional<std::string> path, BoardId id) {
        inbox->event([weak, path = std::move(path), id = std::move(id)] {
            withScope(weak, [&](Scope& s) {
                s.port.set(path);
                s.firmware.set(id.version);
                s.bandgapMv.set(id.bandgapMv);
                s.railCalibrated.set(id.railCalibrated);
                if (s.meter_) s.meter_->linkChanged(path.has_value());
                if (!path) {
                    // The recording goes on across the unplug, with a gap row where it broke.
                    if (s.recorder_) s.recorder_->gap(s.ports_.now ? s.ports_.now() : 0);
                    s.lastStreamSeq_.reset();
                    s.sweeper->boardGone();
                    return;
                }
                if (!s.diagnosis().empty()) s.diagnosis.set({});
                if (const auto advice = firmwareAdvice(id.version)) s.note.set(*advice);
                // After a sweep cut short by an unplug its restored settings are what the user
                // had, and the sweep or the analyser that holds the acquisition set it up: the
                // board gets them as they are.
                s.needAutoset_ = !s.held() && !s.keepOnConnect_;
                s.keepOnConnect_ = false;
                s.sendAll();
            });
        });
    };
    link->onBytes = [inbox](std::span<const std::uint8_t> bytes) { inbox->bytes(bytes); };
    link->onSearch = [weak, inbox](std::vector<std::string> lines) {
        inbox->event([weak, lines = std::move(lines)] {
            withScope(weak, [&](Scope& s) {
                if (s.diagnosis() != lines) s.diagnosis.set(lines);
            });
        });
    };
    link->start();
}
