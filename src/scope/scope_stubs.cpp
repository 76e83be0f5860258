// Placeholders so the program links while the themed source files are written. Each function
// moves out of here into its own file when it is implemented; this file goes when it is empty.
#include "dmm/dmm_state.hpp"
#include "scope/scope.hpp"

Rate::Plan Scope::plannedRate() const { return Rate::plannedRate(static_cast<int>(pins().size()), tdiv()); }
void Scope::autoset() {}
void Scope::capture(const std::string&) {}
std::optional<double> Scope::rinValue() const { return std::nullopt; }
std::optional<double> Scope::routValue() const { return std::nullopt; }
void Scope::autosetStep(const Frame&) {}

