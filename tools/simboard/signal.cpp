/*
 * Computes a pin's test voltage at a given time, and builds the signals from command-line text or
 * as a default set of sixteen. parse() fills the fields that at() later reads; noise is only
 * stored, and at() leaves it out.
 */
#include "simboard/signal.hpp"

#include <cmath>
#include <numbers>
#include <string_view>
#include <vector>

#include "simboard/command_line.hpp"

namespace simboard {

double Signal::at(double t) const {
    // The fraction of the current cycle, from 0 up to but not including 1: 1000 Hz at 0.00025 s
    // gives 0.25. A zero frequency holds the phase at 0, so the output is constant.
    const double phase = freq > 0 ? t * freq - std::floor(t * freq) : 0.0;
    const double half = vpp / 2;
    switch (kind) {
        case Kind::sine:
            return offset + half * std::sin(2 * std::numbers::pi * phase);
        case Kind::square:
            return offset + (phase < duty ? half : -half);
        case Kind::triangle:
            // Rises from -1 at phase 0 to 1 at 0.5, then falls back, crossing 0 at 0.25 and 0.75.
            return offset + half * (phase < 0.5 ? 4 * phase - 1 : 3 - 4 * phase);
        case Kind::dc:
            return offset;
    }
    return offset;
}

std::optional<Signal> Signal::parse(std::string_view text) {
    Signal s;
    // The noise suffix is cut off first, so that the last colon-separated field is a plain number.
    if (const auto at = text.find('@'); at != std::string_view::npos) {
        const auto sigma = number<double>(text.substr(at + 1));
        if (!sigma || *sigma < 0) return std::nullopt;
        s.noise = *sigma;
        text = text.substr(0, at);
    }
    const auto parts = split(text, ':');
    if (parts.empty()) return std::nullopt;
    std::vector<double> nums;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto v = number<double>(parts[i]);
        if (!v) return std::nullopt;
        nums.push_back(*v);
    }
    if (parts[0] == "dc") {
        if (nums.size() != 1) return std::nullopt;
        s.kind = Kind::dc;
        s.offset = nums[0];
        return s;
    }
    if (parts[0] == "sine")
        s.kind = Kind::sine;
    else if (parts[0] == "square")
        s.kind = Kind::square;
    else if (parts[0] == "triangle")
        s.kind = Kind::triangle;
    else
        return std::nullopt;
    // Only a square may carry a fourth number, its duty.
    const std::size_t most = s.kind == Kind::square ? 4 : 3;
    if (nums.size() != 3 && nums.size() != most) return std::nullopt;
    s.freq = nums[0];
    s.vpp = nums[1];
    s.offset = nums[2];
    if (nums.size() == 4) s.duty = nums[3];
    if (s.freq < 0 || s.duty < 0 || s.duty > 1) return std::nullopt;
    return s;
}

std::array<Signal, 16> defaultSignals() {
    std::array<Signal, 16> s{};
    // Values follow the field order of Signal; this one swings between 1.5 V and 3.5 V.
    s[0] = {Signal::Kind::sine, 1000, 2.0, 2.5, 0.5, 0.005};
    s[1] = {Signal::Kind::square, 500, 3.0, 2.0, 0.5, 0.005};
    for (std::size_t i = 2; i < s.size(); ++i) s[i] = {Signal::Kind::dc, 0, 0, 1.0, 0.5, 0.003};
    return s;
}

}  // namespace simboard
