#include "analysis/units.hpp"

namespace Units {
std::string eng(std::optional<double>, std::string_view, int) { return "\u2014"; }
std::vector<double> ladder(double, double) { return {}; }
}  // namespace Units
