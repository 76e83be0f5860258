#pragma once
#include <optional>
#include <string>

#include "protocol/frame.hpp"
#include "scope/observable.hpp"

class Scope;

/// The seven multimeter functions, in the order of the function grid.
enum class DmmMode { vdc, vac, ohm, cont, diode, cap, freq };

/// The multimeter model: function, display texts, relative, min/max, hold and the ohms null.
class DmmState : public Observable {
public:
    DmmState() = default;

    Scope* scope = nullptr;  // set by Scope::start; the Scope owns this model
    Prop<DmmMode> mode{*this, DmmMode::vdc};
    Prop<int> vPin{*this, 2};
    Prop<std::optional<double>> value{*this, std::nullopt};
    Prop<std::string> unit{*this, "V"};
    Prop<std::string> text{*this, "\u2014"};
    Prop<std::string> detail{*this, ""};
    Prop<bool> hold{*this, false};
    Prop<std::optional<double>> rel{*this, std::nullopt};
    Prop<std::optional<double>> minV{*this, std::nullopt};
    Prop<std::optional<double>> maxV{*this, std::nullopt};
    Prop<double> nullOhm{*this, 1000};
    std::optional<double> lastRawOhm;
    double demoT = 0;

    void accept(const DmmReading& r);
    void acceptFrame(const Frame& f);
    void sendMode();
    void demoTick();
};
