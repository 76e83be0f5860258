#pragma once
// The ranges and choices the control panel offers for the oscilloscope's settings. The panel's
// controls are built from them and a setup file is held to them, so a file can never put the
// model where a user could not. What the board itself is told stops where `Commands` says.
#include <array>

#include "protocol/commands.hpp"

namespace Limits {

/// A channel's zero may sit this many divisions above or below the screen centre.
inline constexpr double maxOffset = 10;
/// Frames averaged for display: off, 4 or 16.
inline constexpr std::array<int, 3> averages{1, 4, 16};
/// The amplifier test's resistors: a resistor of zero or fewer ohms makes the Rin and Rout
/// formulas meaningless.
inline constexpr double maxResistor = 1e12;

inline constexpr bool validFrequency(double hz) { return hz > 0 && hz <= Commands::maxOutputHz; }
inline constexpr bool validResistor(double ohms) { return ohms > 0 && ohms < maxResistor; }

}  // namespace Limits
