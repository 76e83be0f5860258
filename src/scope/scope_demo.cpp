// The demo instrument: synthetic "TV37" packets, built from the live settings and fed through the
// same parser and intake as a board's bytes.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <utility>

#include "scope/meter.hpp"
#include "scope/scope.hpp"

namespace {

constexpr int demoVccMv = 4980;
constexpr double demoVcc = demoVccMv / 1000.0;

// One sample of the synthetic circuit at phase p in [0, 1) of the generator period; h is the
// generator's shape value (-1 ... 1) and amp its amplitude relative to the default setting.
double level(int pin, double p, double h, double amp, bool sqOn, double sqDuty) {
    switch (pin) {
        case 0:  // A0: the generator itself
            return 0.738 + 0.22 * amp * h;
        case 1:  // A1: an inverting amplifier with a little second-harmonic distortion
            return 3.916 - 0.821 * amp * h + h * (0.02 * amp * h);
        default:  // any other pin: the square-wave output, at the generator's frequency
            return p < (sqOn ? sqDuty : 0.25) ? 4.6 : 0.2;
    }
}

// The device the demo puts between A0 and A1 while a sweep runs: the same inverting amplifier,
// with a 40 Hz input coupling and a 1 kHz roll-off, so a sweep shows both corners. Answers the
// gain relative to the mid-band and the phase shift in periods.
std::pair<double, double> demoDut(double f) {
    constexpr double coupling = 40, rollOff = 1000;
    const std::complex<double> jf(0, f);
    const std::complex<double> h = (jf / coupling) / (1.0 + jf / coupling) / (1.0 + jf / rollOff);
    return {std::abs(h), std::arg(h) / (2 * std::numbers::pi)};
}

// The synthetic circuit as the live settings make it: the reading of a pin at a time.
class DemoCircuit {
public:
    explicit DemoCircuit(const Scope& s)
        : s_(s),
          // A sweep on the square-wave output drives the device from D6 at its own frequency.
          squareDrive_(s.sweeping && !s.genOn() && s.sqOn()),
          f_(squareDrive_ ? s.sqFreq()
             : s.genOn()  ? s.genFreq()
                          : 1000),
          amp_(s.genOn() ? s.genAmp() / 0.55 : 1),
          dut_(demoDut(f_)) {}

    std::uint16_t reading(int pin, double t) const {
        const double ft = f_ * t;
        // The fraction of the period, moved up by one before the trigger: in [0, 1) for a positive
        // frequency; a sample exactly on a period boundary before the trigger reads 1.
        const double p = ft - std::trunc(ft) + (t < 0 ? 1 : 0);
        double h = shapeAt(p);
        if (s_.sweeping && pin == 1) {
            const double shifted = p + dut_.second;
            h = dut_.first * shapeAt(shifted - std::floor(shifted));
        }
        // Driven from D6, A0 is wired to the pin itself: a logic wave from 0 V to the rail.
        const double lv =
            squareDrive_ && pin == 0 ? (h > 0 ? demoVcc : 0.0) : level(pin, p, h, amp_, s_.sqOn(), s_.sqDuty());
        const double u = s_.ports().uniform ? s_.ports().uniform() : 0.0;
        const double count = std::round(lv / demoVcc * 1024 + u);
        // A generator setting that is not a number must not turn into an undefined conversion.
        return std::isnan(count) ? 0 : static_cast<std::uint16_t>(std::clamp(count, 0.0, double(Frame::topCode)));
    }

private:
    double shapeAt(double p) const {
        if (squareDrive_) return p < s_.sqDuty() ? 1.0 : -1.0;
        const std::string& shape = s_.genShape();
        if (shape == "T") return 1 - 4 * std::fabs(p - 0.5);
        if (shape == "W") return 2 * p - 1;
        return std::sin(2 * std::numbers::pi * p);
    }

    const Scope& s_;
    bool squareDrive_;
    double f_;
    double amp_;
    std::pair<double, double> dut_;
};

}  // namespace

void Scope::demoTick() {
    if (!running()) return;
    // On the Multimeter screen the board would answer with readings, except for AC volts, which
    // it measures from frames of the meter's pin alone: 1600 samples at 10 kS/s.
    std::optional<int> meterPin;
    if (view() == Screen::multimeter && meter_) {
        meterPin = meter_->framePin();
        if (!meterPin) {
            meter_->demoTick();
            return;
        }
    }

    if (!meterPin && streamSent_) {
        demoStream();
        return;
    }
    const std::vector<int> chPins = meterPin ? std::vector<int>{*meterPin} : pins();
    if (chPins.empty()) return;
    const int nch = static_cast<int>(chPins.size());
    const Rate::Plan plan = meterPin ? Rate::Plan{10000, 1600} : acquisitionPlan();
    const std::optional<Rate::Timer> tm = Rate::timer(plan.perChannel, nch);
    if (!tm || plan.n <= 0) return;
    const int total = plan.n * nch;
    const int trigPos = total / 2;

    const DemoCircuit circuit(*this);
    // The interleaved sample period; consecutive frames are shifted against each other by a few
    // tens of microseconds, as a free-running generator would be against the trigger.
    const double dt = tm->period();
    const double t0 = (demoSeq_ % 7) * 1e-5;
    std::vector<std::uint16_t> raw(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i)
        raw[static_cast<std::size_t>(i)] =
            circuit.reading(chPins[static_cast<std::size_t>(i % nch)], t0 + dt * (i - trigPos));

    ++demoSeq_;
    const std::vector<std::uint8_t> bytes =
        Frame::encode(demoSeq_, 0, chPins, 0, tm->tps, tm->ttop, trigPos, demoVccMv, raw);
    ingest(bytes);
}

void Scope::demoStream() {
    const std::vector<int>& chPins = pins();
    const int nch = static_cast<int>(chPins.size());
    const std::optional<Rate::Timer> tm = Rate::timer(streamRate(), nch);
    if (nch == 0 || !tm) return;
    const double now = ports_.now ? ports_.now() : 0;
    if (!demoStreamStart_) {
        demoStreamStart_ = now;
        demoRounds_ = 0;
    }
    const double dt = tm->period();
    const double perChannel = 1 / (dt * nch);
    const auto due = static_cast<long long>(std::floor((now - *demoStreamStart_) * perChannel));
    // After a stall of the main loop the demo drops what a board's buffer could not have held, and
    // says so in the next block, as a board does.
    const auto backlog = static_cast<long long>(std::ceil(2 * perChannel));
    bool dropped = false;
    if (due - demoRounds_ > backlog) {
        demoRounds_ = due - backlog;
        dropped = true;
    }
    const DemoCircuit circuit(*this);
    // Blocks as short as a board's: 120 readings, whole rounds.
    const long long perBlock = std::max(1, 120 / nch);
    std::vector<std::uint16_t> raw;
    while (demoRounds_ < due) {
        const long long take = std::min(perBlock, due - demoRounds_);
        raw.clear();
        for (long long r = 0; r < take; ++r)
            for (int c = 0; c < nch; ++c)
                raw.push_back(circuit.reading(chPins[static_cast<std::size_t>(c)],
                                              dt * static_cast<double>((demoRounds_ + r) * nch + c)));
        std::uint8_t flags = Frame::flagStreamed;
        if (dropped)
            flags |= Frame::flagDropped;
        else if (demoRounds_ > 0)
            flags |= Frame::flagContinues;
        dropped = false;
        demoRounds_ += take;
        ++demoSeq_;
        ingest(Frame::encode(demoSeq_, flags, chPins, 0, tm->tps, tm->ttop, 0, demoVccMv, raw));
    }
}
