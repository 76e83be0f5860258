/*
 * Turns model values into the short texts of the status line and legends; the functions keep no
 * state, so the same arguments give the same text.
 */
#include "ui/ui_text.hpp"

#include <fmt/format.h>

#include <cmath>

#include "analysis/units.hpp"
#include "protocol/frame.hpp"
#include "ui/plot_geometry.hpp"

namespace UiText {

std::string portText(const std::optional<std::string>& port, const std::string& firmware) {
    // This test comes first because both returns below dereference port.
    if (!port) return "no Mega";
    if (firmware.empty()) return *port;
    return *port + " \u00B7 fw " + firmware;
}

Acquisition acquisition(const Frame& f) {
    Acquisition a;
    a.text = fmt::format("USB rail {:.2f} V \u00B7 ", f.vcc) + Units::eng(Plot::channelRate(f), "S/s", 3) +
             " /ch \u00B7 " + std::to_string(f.n) + " pts";
    if (f.flags & Frame::flagFastAdc) a.text += " \u00B7 FAST ADC";
    a.lowRail = f.vcc < 4.6;
    return a;
}

std::string gainRatio(double gain) {
    // The logarithm needs a finite gain above zero: 0.5 gives "0.50 (-6.0 dB)", while 0 would give
    // minus infinity.
    if (std::isfinite(gain) && gain > 0) return fmt::format("{:.2f} ({:.1f} dB)", gain, 20 * std::log10(gain));
    return fmt::format("{:.2f} (\u2014 dB)", gain);
}

std::string moreDevices(int hidden) { return fmt::format("\u2026and {} more (see --diagnose)", hidden); }

std::string runBadge(bool running, const std::string& trigMode) {
    if (!running) return "STOP";
    // Every mode but "S" reads as RUN while running.
    return trigMode == "S" ? "SINGLE" : "RUN";
}

std::string channelLegend(int slot, int pin, const PinCal& cal, double vdiv, bool ac) {
    // Slots count from 0 but labels from 1, so slot 0 reads CH1.
    std::string text = "CH" + std::to_string(slot + 1) + " A" + std::to_string(pin) + " " + cal.inputLabel() + " " +
                       Units::eng(vdiv, "V", 3) + "/div";
    if (ac) text += " AC";
    return text;
}

std::string timeLegend(double tdiv, int average) {
    std::string text = Units::eng(tdiv, "s", 3) + "/div";
    // An average of 0 or 1 adds no text.
    if (average >= 2) text += " \u00B7 avg " + std::to_string(average);
    return text;
}

std::string cursorLegend(const std::array<double, 2>& curT, const std::array<double, 2>& curV, double tdiv,
                         double vdiv0) {
    // Cursor positions are in divisions, in either order: 1 and 5 at 1 ms/div give 4 ms and 250
    // Hz.
    const double dt = std::fabs(curT[1] - curT[0]) * tdiv;
    const double dv = std::fabs(curV[1] - curV[0]) * vdiv0;
    // Cursors at the same time have no frequency, so an empty optional goes to Units::eng instead
    // of 1 / 0.
    const std::optional<double> freq = dt == 0 ? std::nullopt : std::optional<double>(1 / dt);
    return "\u0394t " + Units::eng(dt, "s", 3) + "  1/\u0394t " + Units::eng(freq, "Hz", 3) + "  \u0394V(CH1) " +
           Units::eng(dv, "V", 3);
}

}  // namespace UiText
