#include "analysis/rate.hpp"

namespace Rate {
std::optional<Timer> timer(double, int) { return std::nullopt; }
Plan plannedRate(int, double) { return {}; }
}  // namespace Rate
