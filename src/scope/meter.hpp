#pragma once
#include <optional>

#include "protocol/frame.hpp"

/// The multimeter as the Scope sees it. The multimeter model sits above the Scope and registers
/// itself; the Scope hands it the board's readings, the moment every setting is resent, and the
/// demo instrument's ticks. Frames it hears of from the Scope's acquisition.
class Meter {
public:
    /// One reading from the board or the demo.
    virtual void accept(const DmmReading& r) = 0;
    /// Sends the current function's command lines.
    virtual void sendMode() = 0;
    /// The pin the current function measures from scope frames (the demo then makes frames of
    /// it, as a board would); absent when the function takes readings.
    virtual std::optional<int> framePin() const = 0;
    /// One tick of the demo instrument while the Multimeter screen is shown.
    virtual void demoTick() = 0;
    /// The Scope is being destroyed: from now on the meter must not reach it.
    virtual void scopeGone() = 0;
    /// The board went away (false) or was found (true): a recording marks the gap.
    virtual void linkChanged(bool connected) { (void)connected; }
    /// The screen switch was written (a Screen::Id).
    virtual void viewChanged(int view) { (void)view; }

protected:
    ~Meter() = default;
};
