#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The oscilloscope's settings a user keeps in a setup file: channels and pins, scales, offsets,
/// AC display, timebase, trigger, averaging, XY, cursors, both outputs and the amplifier resistors.
/// The pin calibration is not part of it: it belongs to the machine the board is wired to.
struct Setup {
    std::vector<int> pins;
    std::array<double, 4> vdiv{};
    std::array<double, 4> offset{};
    std::array<bool, 4> ac{};
    double tdiv = 0;
    int trigCh = 0;
    bool trigRising = true;
    double trigLevel = 0;
    std::string trigMode;
    int average = 1;
    bool xy = false;
    bool cursors = false;
    std::array<double, 2> curT{};
    std::array<double, 2> curV{};
    bool genOn = false;
    std::string genShape;
    double genFreq = 0;
    double genAmp = 0;
    double genOffset = 0;
    bool sqOn = false;
    double sqFreq = 0;
    double sqDuty = 0;
    double ampRs = 0;
    double ampRL1 = 0;
    double ampRL2 = 0;

    bool operator==(const Setup&) const = default;
};

/// What reading a setup file gave: the settings, or the problem that refused them.
struct SetupRead {
    std::optional<Setup> setup;
    std::string problem;  // empty when setup is present
};

/// The setup file: a small JSON object, `"format": "Tavrel setup"` and a `"version"`, then one member
/// per setting under its model name. Members this version does not know are ignored, so a later
/// version's additions still open; every known member must be present and in range, or the whole
/// file is refused.
namespace SetupCodec {

inline constexpr int version = 1;
inline constexpr std::string_view format = "Tavrel setup";

std::string encode(const Setup& s);
SetupRead decode(std::string_view text);

}  // namespace SetupCodec
