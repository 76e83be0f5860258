#include "protocol/commands.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

// fmt's "{:.3f}" is locale-independent (only the "L" flag consults a locale), which keeps a German
// desktop from turning "RATE 15000.000" into "RATE 15000,000".
namespace Commands {

std::string run() { return "RUN"; }

std::string stop() { return "STOP"; }

std::string scopeMode() { return "MODE S"; }
std::string streamMode() { return "MODE L"; }

std::string meterMode(char letter) { return fmt::format("MODE {}", letter); }

std::string channels(const std::vector<int>& pins) { return fmt::format("CH {}", fmt::join(pins, ",")); }

std::string samples(int n) { return fmt::format("N {}", n); }

std::string rate(double perChannel) { return fmt::format("RATE {:.3f}", perChannel); }

std::string wholeRate(int perChannel) { return fmt::format("RATE {}", perChannel); }

int triggerLevel(double volts, double rail) {
    const double reading = std::round(volts / rail * 1024);
    if (std::isnan(reading)) return 0;
    return static_cast<int>(std::clamp(reading, 0.0, 1023.0));
}

std::string trigger(int ch, bool rising, int level, const std::string& mode, int prePct) {
    return fmt::format("TRIG {} {} {} 8 {} {}", ch, rising ? "R" : "F", level, mode, prePct);
}

std::string dcVolts(int pin) { return fmt::format("MODE V {}", pin); }

std::string generator(bool on, double freq, double amp, const std::string& shape, double offset) {
    if (!on) return "GEN 0";
    return fmt::format("GEN {:.2f} {:.3f} {} {:.3f}", freq, amp, shape, offset);
}

std::string square(bool on, double freq, double duty) {
    if (!on) return "SQ 0";
    return fmt::format("SQ {:.2f} {:.3f}", freq, duty);
}

namespace {

/// A value as the line carries it, in units of 10^-decimals: what the board parses. Not a number
/// reads as -1, which nothing accepts.
long long asSent(double v, int decimals) {
    const double scaled = std::round(v * std::pow(10.0, decimals));
    if (!std::isfinite(scaled) || std::fabs(scaled) > 1e15) return -1;
    return static_cast<long long>(scaled);
}

}  // namespace

bool generatorPossible(double freq, double amp, double offset) {
    const long long centi = asSent(freq, 2), a = asSent(amp, 3), o = asSent(offset, 3);
    return centi >= 1 && centi <= asSent(genFreqMax, 2) && a >= 0 && a <= 1000 && o >= 0 && o <= 1000;
}

bool squarePossible(double freq, double duty) {
    const long long centi = asSent(freq, 2), d = asSent(duty, 3);
    if (centi < 1 || centi > asSent(sqFreqMax, 2) || d < 0 || d > 1000) return false;
    if (d == 0 || d == 1000) return true;
    // The timer's slowest period: 65536 counts of 1024 clocks, each a half period when it toggles.
    const long long slowest = 65536LL * 1024 * (d == 500 ? 2 : 1);
    return centi * slowest >= 1'600'000'000LL;
}

std::string bandgap(int millivolts) { return fmt::format("VBG {}", millivolts); }

}  // namespace Commands
