// From serial bytes to accepted frames, and from a frame's pin volts to calibrated shown volts.
#include <algorithm>
#include <cmath>
#include <variant>

#include "scope/meter.hpp"
#include "scope/scope.hpp"

void Scope::ingest(std::span<const std::uint8_t> bytes) {
    for (const Packet& p : parser_.feed(bytes)) {
        if (const auto* f = std::get_if<Frame>(&p)) {
            railSeen_ = f->vcc;
            accept(*f);
        } else {
            const auto& r = std::get<DmmReading>(p);
            railSeen_ = r.vcc;
            if (meter_) meter_->accept(r);
        }
    }
    // Written only on change, so the views do not wake for every chunk.
    if (rejected() != parser_.rejected()) rejected.set(parser_.rejected());
}

void Scope::accept(const Frame& f) {
    if (f.flags & Frame::flagStatusOnly) {
        // A rail update between captures: it keeps the level conversions honest, nothing more.
        if (frame) frame->vcc = f.vcc;
        return;
    }
    if (f.flags & Frame::flagStreamed) {
        acceptStream(f);
        return;
    }
    // A block capture still on the line after the switch to streaming is not part of the roll;
    // the multimeter's AC volts asks for blocks whatever the scope does.
    if (streamSent_ && view() != 1) return;
    frame = f;
    // On the multimeter screen the frames are the meter's own acquisition (AC volts on its pin, at
    // its own rate and length): an autoset would overwrite that acquisition with its lines and
    // rewrite the oscilloscope's settings from the meter's pin, and a single shot would stop the
    // meter after one reading. Both wait for the oscilloscope screen; the due autoset stays due.
    const bool meterShown = view() == 1;
    if (needAutoset_ && !meterShown) {
        needAutoset_ = false;
        if (!ports_.hasArg("--fa3")) autoset();
    }
    history.push_back(f);
    if (history.size() > historySize)
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() - historySize));
    if (meterShown && meter_) meter_->acceptFrame(f);
    if (autosetPasses_ > 0 && !meterShown) {
        if (autosetSkip_ < 1)
            autosetStep(f);
        else
            --autosetSkip_;
    }
    if (trigMode() == "S" && !meterShown) running.set(false);
}

Trace Scope::trace(const Frame& f, int ch) const {
    if (ch < 0 || ch >= f.nch()) return {};
    Trace tr = f.channel(ch);
    const PinCal c = calFor(f.pins[static_cast<std::size_t>(ch)]);
    const double zero = c.zeroFrac * f.vcc;
    for (double& v : tr.v) v = c.scale * (v - zero);
    return tr;
}

double Scope::converterStep(const Frame& f, int slot) const {
    if (slot < 0 || slot >= f.nch()) return 0;
    return f.vcc / 1024 * std::fabs(calFor(f.pins[static_cast<std::size_t>(slot)]).scale);
}

std::optional<Trace> Scope::displayTrace(int ch) const {
    if (!frame || ch < 0 || ch >= frame->nch()) return std::nullopt;
    Trace tr = trace(*frame, ch);
    if (average() < 2) return tr;

    // Only frames with the current layout can be averaged sample by sample; older layouts (from
    // before a channel change or a reconnection) stay in the history but are skipped.
    const auto compatible = [&](const Frame& h) {
        return h.n == frame->n && h.trigPos == frame->trigPos && h.first == frame->first && h.pins == frame->pins &&
               h.raw.size() == frame->raw.size();
    };
    const std::size_t take = std::min(history.size(), static_cast<std::size_t>(average()));
    std::vector<double> sum(tr.v.size(), 0.0);
    int count = 0;
    for (auto it = history.end() - static_cast<std::ptrdiff_t>(take); it != history.end(); ++it) {
        if (!compatible(*it)) continue;
        const Trace h = trace(*it, ch);
        const std::size_t len = std::min(h.v.size(), sum.size());
        for (std::size_t i = 0; i < len; ++i) sum[i] += h.v[i];
        ++count;
    }
    if (count < 2) return tr;
    for (std::size_t i = 0; i < sum.size(); ++i) tr.v[i] = sum[i] / count;
    return tr;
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
