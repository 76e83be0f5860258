#pragma once
// The test signal an analog pin sees, and its command-line grammar; shared by the simulated
// boards (boardsim's model and avrboard's real firmware) so both accept the same --pin text.
#include <array>
#include <optional>
#include <string_view>

namespace simboard {

/// What one analog pin sees, in volts at the pin.
struct Signal {
    enum class Kind { sine, square, triangle, dc };
    Kind kind = Kind::dc;
    double freq = 1000;
    double vpp = 0;
    double offset = 0;
    double duty = 0.5;
    double noise = 0;  // standard deviation of added Gaussian noise, volts

    /// The clean value at time t (seconds).
    double at(double t) const;
    /// Parses "sine:F:VPP:OFS", "square:F:VPP:OFS[:DUTY]", "triangle:F:VPP:OFS" or "dc:V", each
    /// optionally followed by "@SIGMA" for noise.
    static std::optional<Signal> parse(std::string_view text);
};

/// What the pins see when no --pin names them: A0 a 1 kHz sine of 2 V p-p around 2.5 V, A1 a
/// 500 Hz square of 3 V p-p around 2 V, the others 1 V; all with a little noise.
std::array<Signal, 16> defaultSignals();

}  // namespace simboard
