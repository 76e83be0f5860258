#pragma once
// The texts of the status line and the scale legend, as plain functions of the model's values.
#include <array>
#include <optional>
#include <string>

#include "scope/pin_cal.hpp"

struct Frame;

namespace UiText {

/// The port and firmware, or "no Mega".
std::string portText(const std::optional<std::string>& port, const std::string& firmware);

struct Acquisition {
    std::string text;
    bool lowRail = false;  // drawn orange
};
/// 'USB rail 4.97 V · 15.0 kS/s /ch · 800 pts'.
Acquisition acquisition(const Frame& f);

/// '0.50 (-6.0 dB)': a ratio and its decibels; a ratio of zero (a grounded output) or one that is
/// not finite has no decibel value and shows the em dash there, never "-inf".
std::string gainRatio(double gain);

/// "…and N more (see --diagnose)": the devices of the search left out where room ran out.
std::string moreDevices(int hidden);
/// Shown while the board's rail rests on the nominal 1.1 V bandgap, which the datasheet allows to
/// be 1.0 to 1.2 V.
inline constexpr const char* railUncalibrated = "rail uncalibrated \u00B19 %";

/// "RUN", "SINGLE" or "STOP".
std::string runBadge(bool running, const std::string& trigMode);

/// 'CH1 A0 0–5 V 1.00 V/div' (and " AC").
std::string channelLegend(int slot, int pin, const PinCal& cal, double vdiv, bool ac);
/// '500 µs/div · avg 4'.
std::string timeLegend(double tdiv, int average);
/// 'Δt 4.00 ms  1/Δt 250 Hz  ΔV(CH1) 4.00 V'.
std::string cursorLegend(const std::array<double, 2>& curT, const std::array<double, 2>& curV, double tdiv,
                         double vdiv0);

}  // namespace UiText
