// Start-up: the common steps, then either the demo timer or the serial link's callbacks.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scope/meter.hpp"
#include "scope/readout.hpp"
#include "scope/scope.hpp"

namespace {

/// Runs fn with the Scope when it still exists; callbacks may outlive it.
template <class F>
void withScope(const std::weak_ptr<Scope*>& weak, F&& fn) {
    if (const std::shared_ptr<Scope*> s = weak.lock(); s && *s) fn(**s);
}

}  // namespace

void Scope::start(bool isDemo) {
    demo.set(isDemo);
    if (ports_.hasArg("--fa3")) fa3Preset();
    if (ports_.hasArg("--dmm")) view.set(Screen::multimeter);

    const std::weak_ptr<Scope*> weak = self_;
    if (isDemo) {
        port.set("demo (synthetic signals)");
        firmware.set(std::string(Link::firmwareVersion) + " demo");
        if (!demoTimerStarted_ && ports_.every) {
            demoTimerStarted_ = true;
            ports_.every(1.0 / 30.0, [weak] { withScope(weak, [](Scope& s) { s.demoTick(); }); });
        }
        return;
    }

    // The link thread touches no model object: each callback copies its arguments into work for
    // the main thread, which runs in arrival order.
    const auto post = ports_.post;

    link->onPort = [weak, post](std::optional<std::string> path, std::string version) {
        post([weak, path = std::move(path), version = std::move(version)] {
            withScope(weak, [&](Scope& s) {
                s.port.set(path);
                s.firmware.set(version);
                if (s.meter_) s.meter_->linkChanged(path.has_value());
                if (!path) return;
                if (!s.diagnosis().empty()) s.diagnosis.set({});
                const std::string_view expected = Link::firmwareVersion;
                if (!version.starts_with(expected.substr(0, expected.find('.') + 1)))
                    s.note.set("The Mega runs firmware " + (version.empty() ? std::string("1.x") : version) +
                               ": run firmware/upload to flash " + std::string(expected) + ".");
                s.needAutoset_ = true;
                s.sendAll();
            });
        });
    };
    link->onBytes = [weak, post](std::vector<std::uint8_t> bytes) {
        post([weak, bytes = std::move(bytes)] { withScope(weak, [&](Scope& s) { s.ingest(bytes); }); });
    };
    link->onSearch = [weak, post](std::vector<std::string> lines) {
        post([weak, lines = std::move(lines)] {
            withScope(weak, [&](Scope& s) {
                if (s.diagnosis() != lines) s.diagnosis.set(lines);
            });
        });
    };
    link->start();
}
