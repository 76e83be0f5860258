#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Units {

/// Mantissas of one decade of a 1-2-5 sequence.
inline constexpr std::array<double, 3> steps125{1, 2, 5};

/// A value with an SI prefix and `sig` significant digits ("14.5 mV"); an em dash when absent or
/// not finite, "0 V" for zero. Always "." as decimal separator.
std::string eng(std::optional<double> value, std::string_view unit, int sig = 3);

/// All 1-2-5 values in [from, to], ascending.
std::vector<double> ladder(double from, double to);

/// The marks of an axis over [lo, hi]: every multiple of `step` in the range, with the step the
/// smallest 1-2-5 value that keeps their count to at most `most` intervals. Empty when the range
/// is empty or not finite.
struct Ticks {
    double step = 0;
    std::vector<double> values;  // ascending; a mark within rounding of zero is exactly 0
};
Ticks ticks(double lo, double hi, int most);

/// The labels of an axis's marks in one unit: the prefix that the largest mark takes, and as many
/// decimals as the step needs ("0.0 mV", "0.5 mV" ... "3.5 mV"); never "-0".
std::vector<std::string> axisLabels(const Ticks& t, std::string_view unit);

}  // namespace Units
