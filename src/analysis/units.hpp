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

}  // namespace Units
