// The frames' way in, and their conversion from pin volts to calibrated shown volts.
#include "scope/acquisition.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

// Packets are handled in stream order. A frame reaches accept() only when no intercept is set or
// the intercept answers false; a reading is dropped when onReading is empty.
void Acquisition::ingest(std::span<const std::uint8_t> bytes) {
    for (const Packet& p : parser_.feed(bytes)) {
        if (const auto* f = std::get_if<Frame>(&p)) {
            if (!intercept || !intercept(*f)) accept(*f);
        } else if (onReading)
            onReading(std::get<DmmReading>(p));
    }
}

void Acquisition::accept(const Frame& f) {
    if (f.flags & Frame::flagStatusOnly) {
        // A rail update between captures: it keeps the level conversions honest, nothing more.
        if (!frame) return;
        // Only the current frame takes the new rail; its copy in the history keeps the one it
        // arrived with.
        frame->vcc = f.vcc;
        notify();
        return;
    }
    frame = f;
    history.push_back(f);
    if (history.size() > historySize)
        history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(history.size() - historySize));
    // Raised before the listeners wake, so one that calls since() from its callback already finds
    // this frame.
    ++generation_;
    notify();
}

void Acquisition::replace(const std::optional<Frame>& f) {
    frame = f;
    history.clear();
    if (f) history.push_back(*f);
    ++generation_;
    notify();
}

// With generation 40 and seen 37 the last 3 frames are returned; with seen 10 the 30 fresh ones
// are cut to the history's size. A seen ahead of the count gives an empty span instead of an
// unsigned wrap. The span points into the history, so the next accept() or replace() can
// invalidate it.
std::span<const Frame> Acquisition::since(std::uint64_t seen) const {
    const std::uint64_t fresh = generation_ > seen ? generation_ - seen : 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(fresh, history.size()));
    return std::span<const Frame>(history).subspan(history.size() - n);
}

PinCal Acquisition::calFor(int pin) const {
    if (pin < 0 || pin >= static_cast<int>(cal_.size())) return {};
    return cal_[static_cast<std::size_t>(pin)];
}

Trace Acquisition::trace(const Frame& f, int ch) const {
    if (ch < 0 || ch >= f.nch()) return {};
    Trace tr = f.channel(ch);
    const PinCal c = calFor(f.pins[static_cast<std::size_t>(ch)]);
    // The zero is a fraction of the rail, so it moves with vcc: zeroFrac 0.5, 5 V and scale 2 turn
    // 3 V at the pin into 2 * (3 - 2.5) = 1 V.
    const double zero = c.zeroFrac * f.vcc;
    for (double& v : tr.v) v = c.scale * (v - zero);
    return tr;
}

double Acquisition::converterStep(const Frame& f, int slot) const {
    if (slot < 0 || slot >= f.nch()) return 0;
    // A step is a difference, so the zero drops out, and an inverting scale must not make it
    // negative.
    return f.converterStep() * std::fabs(calFor(f.pins[static_cast<std::size_t>(slot)]).scale);
}

std::optional<Trace> Acquisition::displayTrace(int ch, int average) const {
    if (!frame || ch < 0 || ch >= frame->nch()) return std::nullopt;
    Trace tr = trace(*frame, ch);
    if (average < 2) return tr;

    // Only frames with the current layout can be averaged sample by sample; older layouts (from
    // before a channel change or a reconnection) stay in the history but are skipped.
    const auto compatible = [&](const Frame& h) {
        return h.n == frame->n && h.trigPos == frame->trigPos && h.first == frame->first && h.pins == frame->pins &&
               h.raw.size() == frame->raw.size();
    };
    // Capped so that the iterator below cannot start before the history's first frame.
    const std::size_t take = std::min(history.size(), static_cast<std::size_t>(average));
    std::vector<double> sum(tr.v.size(), 0.0);
    int count = 0;
    for (auto it = history.end() - static_cast<std::ptrdiff_t>(take); it != history.end(); ++it) {
        if (!compatible(*it)) continue;
        const Trace h = trace(*it, ch);
        const std::size_t len = std::min(h.v.size(), sum.size());
        for (std::size_t i = 0; i < len; ++i) sum[i] += h.v[i];
        ++count;
    }
    // Also keeps a count of zero away from the division.
    if (count < 2) return tr;
    for (std::size_t i = 0; i < sum.size(); ++i) tr.v[i] = sum[i] / count;
    return tr;
}
