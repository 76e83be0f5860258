#include "analysis/measure.hpp"

namespace Measure {
std::optional<Window> window(Samples, Samples) { return std::nullopt; }
Stats stats(Samples, Samples, std::optional<double>, std::optional<std::pair<double, double>>) { return {}; }
std::optional<double> edgeTime(Samples, Samples, double, double, bool) { return std::nullopt; }
std::optional<std::vector<Harmonic>> fit(Samples, Samples, double, double, double, int) { return std::nullopt; }
std::optional<std::vector<double>> solve(std::vector<double>, std::vector<double>, int) { return std::nullopt; }
}  // namespace Measure
