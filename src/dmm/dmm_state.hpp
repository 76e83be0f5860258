#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/frame.hpp"
#include "scope/meter.hpp"
#include "scope/observable.hpp"

class Scope;

/// The seven multimeter functions, in the order of the function grid.
enum class DmmMode { vdc, vac, ohm, cont, diode, cap, freq };

/// Every function, in the order of the function grid.
inline constexpr std::array<DmmMode, 7> dmmModes{DmmMode::vdc,   DmmMode::vac, DmmMode::ohm, DmmMode::cont,
                                                 DmmMode::diode, DmmMode::cap, DmmMode::freq};

/// The button label of a function: "V⎓", "V~", "Ω", "Beep", "Diode", "Cap" or "Hz".
std::string_view label(DmmMode m);

/// The multimeter model: function, display texts, relative, min/max, hold and the ohms null.
/// Main thread only. It sits above the Scope and serves as the Scope's meter from construction to
/// destruction, so it is made after its Scope and destroyed before it. Without a Scope every
/// operation that needs one does nothing.
class DmmState : public Observable, public Meter {
public:
    DmmState() = default;
    /// Reads the ohms null from the preferences and registers with the Scope as its meter.
    explicit DmmState(Scope& owner);
    ~DmmState();
    DmmState(const DmmState&) = delete;
    DmmState& operator=(const DmmState&) = delete;

    Scope* scope = nullptr;  // null once the Scope is gone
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
    /// Every write is stored at once under the preference "nullOhm".
    Prop<double> nullOhm{*this, 1000, [this] { saveNull(); }};
    /// Why the display shows a message or a dash instead of a number, or why the number shown may
    /// mislead (from the reading's flags); empty when the reading stands.
    Prop<std::string> why{*this, ""};
    std::optional<double> lastRawOhm;
    double demoT = 0;

    /// Chooses a function: clears relative, extremes and value, shows "…" and tells the board.
    void select(DmmMode m);
    /// Sends the current function's command lines (none in demo mode).
    void sendMode() override;
    /// Takes the shown value as the relative reference, or drops the reference.
    void toggleRel();
    void resetMinMax();
    /// The "Null (leads shorted)" button: the last raw resistance becomes the null.
    void nullOhms();

    /// One reading from the board (or the demo); dropped unless the Multimeter screen is shown and
    /// the reading's letter belongs to the current function.
    void accept(const DmmReading& r) override;
    /// A scope frame while the Multimeter screen is shown: AC volts of its first channel.
    void acceptFrame(const Frame& f) override;
    /// AC volts is measured from scope frames; every other function from the board's readings.
    bool measuresFrames() const override { return mode() == DmmMode::vac; }
    /// The one display update; a message replaces the number and leaves the extremes alone.
    /// A value that is not a finite number (a checksum-valid packet can carry one) shows the dash
    /// and never reaches the extremes. `reason` is what `why` tells.
    void show(std::optional<double> v, const std::string& unitText, const std::string& detailText,
              const std::optional<std::string>& message = std::nullopt, const std::string& reason = "");
    /// Why the minimum and maximum show the dash; empty while they hold values.
    std::string extremesWhy() const;

    /// One tick of the demo instrument's multimeter.
    void demoTick() override;
    void scopeGone() override { scope = nullptr; }

private:
    void saveNull();
    void acceptVolts(const DmmReading& r, bool over);
    void acceptOhms(const DmmReading& r, bool over);
    void acceptCap(const DmmReading& r);
};
