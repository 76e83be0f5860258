// What the Scope does with the acquisition's frames, and the conversions by its own channel list.
#include <algorithm>

#include "scope/scope.hpp"

void Scope::ingest(std::span<const std::uint8_t> bytes) {
    acquisition.ingest(bytes);
    // Written only on change, so the views do not wake for every chunk.
    if (rejected() != acquisition.rejected()) rejected.set(acquisition.rejected());
}

void Scope::frameArrived() {
    if (acquisition.generation() == framesSeen_) return;
    framesSeen_ = acquisition.generation();
    const Frame& f = *frame;
    if (needAutoset_) {
        needAutoset_ = false;
        if (!ports_.hasArg("--fa3")) autoset();
    }
    if (autosetPasses_ > 0) {
        if (autosetSkip_ < 1)
            autosetStep(f);
        else
            --autosetSkip_;
    }
    if (trigMode() == "S") running.set(false);
}

namespace {

// The calibration that converts for channel slot ch: the pin of the Scope's own channel list (not
// the frame's), with a trigger channel beyond the list falling back to the last channel.
PinCal slotCal(const Scope& s, int ch) {
    const auto& pins = s.pins();
    if (pins.empty()) return {};
    const auto k = std::clamp<std::size_t>(static_cast<std::size_t>(std::max(ch, 0)), 0, pins.size() - 1);
    return s.calFor(pins[k]);
}

}  // namespace

double Scope::pinToShown(double x, int ch) const {
    const PinCal c = slotCal(*this, ch);
    const double rail = frame ? frame->vcc : 5.0;
    return c.scale * (x - c.zeroFrac * rail);
}

double Scope::shownToPin(double x, int ch) const {
    const PinCal c = slotCal(*this, ch);
    const double rail = frame ? frame->vcc : 5.0;
    return x / c.scale + c.zeroFrac * rail;
}
