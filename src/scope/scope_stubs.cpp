// Placeholders so the program links while the themed source files are written. Each function
// moves out of here into its own file when it is implemented; this file goes when it is empty.
#include "dmm/dmm_state.hpp"
#include "scope/scope.hpp"

Rate::Plan Scope::plannedRate() const { return Rate::plannedRate(static_cast<int>(pins().size()), tdiv()); }

