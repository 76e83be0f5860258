#pragma once
#include <array>
#include <optional>

#include "analysis/measure.hpp"
#include "scope/observable.hpp"

class Scope;

/// The steady numbers of the measurement table: medians over the last compatible frames.
class Readout : public Observable {
public:
    Readout() = default;

    Scope* scope = nullptr;  // set by Scope::start; the Scope owns this readout
    Prop<std::array<std::optional<Stats>, 4>> stats{*this, {}};
    Prop<std::optional<double>> gain{*this, std::nullopt};
    Prop<std::optional<double>> phase{*this, std::nullopt};
    Prop<bool> hold{*this, false};
};
