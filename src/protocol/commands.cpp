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

}  // namespace Commands
