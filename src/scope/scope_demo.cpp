// The demo instrument: synthetic "TV37" packets, built from the live settings and fed through the
// same parser and intake as a board's bytes.
#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>
#include <numbers>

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

    const std::vector<int> chPins = meterPin ? std::vector<int>{*meterPin} : pins();
    if (chPins.empty()) return;
    const int nch = static_cast<int>(chPins.size());
    const Rate::Plan plan = meterPin ? Rate::Plan{10000, 1600} : plannedRate();
    const std::optional<Rate::Timer> tm = Rate::timer(plan.perChannel, nch);
    if (!tm || plan.n <= 0) return;
    const int total = plan.n * nch;
    const int trigPos = total / 2;

    // A sweep on the square-wave output drives the device from D6 at its own frequency.
    const bool squareDrive = sweeping && !genOn() && sqOn();
    const double f = squareDrive ? sqFreq() : genOn() ? genFreq() : 1000;
    const double amp = genOn() ? genAmp() / 0.55 : 1;
    const std::string& shape = genShape();
    const auto shapeAt = [&](double p) {
        if (squareDrive) return p < sqDuty() ? 1.0 : -1.0;
        if (shape == "T") return 1 - 4 * std::fabs(p - 0.5);
        if (shape == "W") return 2 * p - 1;
        return std::sin(2 * std::numbers::pi * p);
    };
    const auto [dutGain, dutShift] = demoDut(f);
    // The interleaved sample period; consecutive frames are shifted against each other by a few
    // tens of microseconds, as a free-running generator would be against the trigger.
    const double dt = tm->period();
    const double t0 = (demoSeq_ % 7) * 1e-5;
    const auto& uniform = ports_.uniform;

    std::vector<std::uint16_t> raw(static_cast<std::size_t>(total));
    for (int i = 0; i < total; ++i) {
        const double t = t0 + dt * (i - trigPos);
        const double ft = f * t;
        // The fraction of the period, moved up by one before the trigger: in [0, 1) for a positive
        // frequency; a sample exactly on a period boundary before the trigger reads 1.
        const double p = ft - std::trunc(ft) + (t < 0 ? 1 : 0);
        const int pin = chPins[static_cast<std::size_t>(i % nch)];
        double h = shapeAt(p);
        if (sweeping && pin == 1) {
            const double shifted = p + dutShift;
            h = dutGain * shapeAt(shifted - std::floor(shifted));
        }
        const double lv = level(pin, p, h, amp, sqOn(), sqDuty());
        const double u = uniform ? uniform() : 0.0;
        const double count = std::round(lv / demoVcc * 1024 + u);
        // A generator setting that is not a number must not turn into an undefined conversion.
        raw[static_cast<std::size_t>(i)] =
            std::isnan(count) ? 0 : static_cast<std::uint16_t>(std::clamp(count, 0.0, 1023.0));
    }

    ++demoSeq_;
    const std::vector<std::uint8_t> bytes =
        Frame::encode(demoSeq_, 0, chPins, 0, tm->tps, tm->ttop, trigPos, demoVccMv, raw);
    ingest(bytes);
}
