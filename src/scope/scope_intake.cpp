// What the Scope does with the acquisition's frames, and the conversions by its own channel list.
#include <algorithm>

#include "scope/scope.hpp"

void Scope::ingest(std::span<const std::uint8_t> bytes) {
    acquisition.ingest(bytes);
    // Written only on change, so the views do not wake for every chunk.
    if (rejected() != acquisition.rejected()) rejected.set(acquisition.rejected());
}

bool Scope::intercept(const Frame& f) {
    railSeen_ = f.vcc;
    if (f.flags & Frame::flagStatusOnly) return false;
    if (f.flags & Frame::flagStreamed) {
        acceptStream(f);
        return true;
    }
    // A block capture still on the line after the switch to streaming is not part of the roll;
    // the multimeter's AC volts asks for blocks whatever the scope does.
    return streamSent_ && view() != Screen::multimeter;
}

void Scope::frameArrived() {
    if (acquisition.generation() == framesSeen_) return;
    framesSeen_ = acquisition.generation();
    // The roll screen is built from the stream, which sets nothing going.
    if (!frame || (frame->flags & Frame::flagStreamed)) return;
    const Frame& f = *frame;
    // On the multimeter screen the frames are the meter's own acquisition (AC volts on its pin, at
    // its own rate and length): an autoset would overwrite that acquisition with its lines and
    // rewrite the oscilloscope's settings from the meter's pin, and a single shot would stop the
    // meter after one reading. Both wait for the oscilloscope screen; the due autoset stays due.
    const bool meterShown = view() == Screen::multimeter;
    if (needAutoset_ && !meterShown) {
        needAutoset_ = false;
        // A sweep or the analyser set the acquisition up themselves; an autoset would undo it.
        if (!ports_.hasArg("--fa3") && !held()) autoset();
    }
    if (autosetPasses_ > 0 && !meterShown) {
        if (autosetSkip_ < 1)
            autosetStep(f);
        else
            --autosetSkip_;
    }
    if (trigMode() == "S" && !meterShown && view() != Screen::spectrum) running.set(false);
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
