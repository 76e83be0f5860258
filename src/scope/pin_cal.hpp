#pragma once
#include <string>

/// Calibration of one analog pin: shown = scale * (pin - zeroFrac * rail).
struct PinCal {
    enum class Kind { direct = 0, network = 1, custom = 2 };

    Kind kind = Kind::direct;
    double zeroFrac = 0;
    double scale = 1;
    std::string name;

    bool operator==(const PinCal&) const = default;

    /// The input as the user names it: "0–5 V", "±10 V", or "×" and the custom scale ("×0.0656").
    std::string inputLabel() const;

    static PinCal directInput() { return {}; }
    static PinCal networkInput() { return {Kind::network, 0.49504950495049505, 3.96078431372549, "±10 V network"}; }
};
