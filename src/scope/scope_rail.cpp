// The rail's calibration: the board measures its supply against its bandgap, which the datasheet
// allows anywhere in 1.0 ... 1.2 V. A meter on the 5V pin tells the true rail; the bandgap that
// makes the board's reading come out at it is the board's own, and the board keeps it.
#include <cmath>
#include <fmt/format.h>

#include "protocol/commands.hpp"
#include "scope/scope.hpp"

std::optional<std::string> Scope::railCalBlocker() const {
    if (demo()) return "The demo instrument has no rail to calibrate.";
    if (!port()) return "Connect the Mega first: its rail is measured on the board.";
    if (!bandgapMv())
        return fmt::format("Calibrating the rail needs firmware {} on the Mega (it runs {}): run firmware/upload.",
                           railCalFirmware, firmware().empty() ? std::string("an older one") : firmware());
    if (!railSeen_) return "No rail reading from the board yet: wait for the first frame or reading.";
    return std::nullopt;
}

std::optional<std::string> Scope::calibrateRail(double volts) {
    if (auto why = railCalBlocker()) return why;
    // A USB port gives 4.75 ... 5.25 V; a reading far outside is a typo or the wrong pin.
    if (!std::isfinite(volts) || volts < 4.0 || volts > 5.6)
        return fmt::format("{:.3f} V is not a USB rail: measure between the 5V and GND pins (4 to 5.6 V).", volts);
    // The board's rail is bandgap x 1024 / reading: at the same reading, the true rail needs the
    // bandgap in the same proportion.
    const int was = *bandgapMv();
    const double measured = *railSeen_;
    const long mv = std::lround(was * volts / measured);
    if (mv < Commands::bandgapMinMv || mv > Commands::bandgapMaxMv)
        return fmt::format("The board reads {:.3f} V; {:.3f} V would make its bandgap {:.3f} V, outside the 1.0 to "
                           "1.2 V any chip has: check the meter and the pin.",
                           measured, volts, static_cast<double>(mv) / 1000);
    send(Commands::bandgap(static_cast<int>(mv)));
    // The board works its last measurement out again at once; so does our copy, until the next
    // reading brings the board's own.
    railSeen_ = measured * static_cast<double>(mv) / was;
    bandgapMv.set(static_cast<int>(mv));
    railCalibrated.set(true);
    note.set(fmt::format("Rail calibrated: bandgap {:.3f} V (was {:.3f} V); the board keeps it.",
                         static_cast<double>(mv) / 1000, static_cast<double>(was) / 1000));
    return std::nullopt;
}
