#pragma once
// The plot's geometry, labels, markers, warnings and handle choice as plain functions of sizes and
// settings, so that the live screen, the export and the tests agree on every number. No Qt here.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Frame;
class Scope;

namespace Plot {

struct Point {
    double x = 0, y = 0;
};

/// The plot rectangle R and the size of one division, for a canvas of a given size in points.
struct Geometry {
    double x = 0, y = 0, w = 0, h = 0;  // R
    double dx = 0, dy = 0;              // one division
    double minX() const { return x; }
    double maxX() const { return x + w; }
    double minY() const { return y; }
    double maxY() const { return y + h; }
    double midX() const { return x + w / 2; }
    double midY() const { return y + h / 2; }
};

inline constexpr int divsX = 10;
inline constexpr int divsY = 8;

/// 66 points free left and right (voltage labels, trigger handle), 10 above, 24 below (time labels).
Geometry geometry(double width, double height);

/// The trigger's position in divisions from the left edge.
double trigDiv(int prePct);

/// x of a sample t seconds from the trigger.
double xOfTime(const Geometry& g, double t, double tdiv, int prePct);
/// y of a value v of a channel drawn around `mean` at the given scale and offset (divisions).
double yOfValue(const Geometry& g, double v, double mean, double vdiv, double offset);

/// x of a sample in XY mode, from channel 1's value u drawn around mean0 at its scale and offset.
double xOfValue(const Geometry& g, double u, double mean0, double vdiv0, double offset0);
/// The vertical line of a time cursor c divisions from R's left edge.
double cursorX(const Geometry& g, double c);
/// The horizontal line of a voltage cursor c divisions from R's top edge.
double cursorY(const Geometry& g, double c);

/// Voltage-label text: a value below 1e-6 of the scale reads 0; AC channels sign non-negative values.
std::string voltText(double value, double vdiv, bool ac);
/// The label of horizontal grid line m (0 = top) for a channel at the given scale and offset.
std::string gridVoltLabel(int m, double vdiv, double offset, bool ac);
/// The grid lines that carry a bottom label: every other one below 58 points per division, and
/// always both ends.
std::vector<int> bottomLabelDivs(double dx);
/// The time at vertical grid line m.
std::string timeLabel(int m, double tdiv, int prePct);
/// In XY mode the bottom axis shows channel 1's volts.
std::string xyLabel(int m, double vdiv0, double offset0, bool ac0);

struct Marker {
    std::string text;
    double y = 0;
};
/// The zero marker of channel slot j at the left edge.
Marker zeroMarker(const Geometry& g, int slot, double offset, bool ac);

struct TrigMarker {
    double yc = 0;                    // the handle's height, clamped into R
    std::optional<std::string> text;  // "▲ trig" / "▼ trig" when the level is off screen
    double textY = 0;
};
TrigMarker trigMarker(const Geometry& g, double y);

enum class Tint { red, orange, yellow };
struct Warning {
    std::string text;
    Tint tint;
};
/// The per-channel sample rate of a frame (the board samples its channels in turn); absent for a
/// frame whose timer fields make no rate.
std::optional<double> channelRate(const Frame& f);
/// The warning lines, in the order they are drawn; freq is channel 1's measured frequency.
std::vector<Warning> warnings(std::uint8_t flags, double vcc, std::optional<double> freq, std::optional<double> rate);

/// The handle a drag starting at p takes: "trig", "t0", "t1", "v0", "v1" or nothing.
std::optional<std::string> chooseHandle(const Geometry& g, Point p, bool cursors, const std::array<double, 2>& curT,
                                        const std::array<double, 2>& curV);
/// A time cursor dragged to x, in divisions, kept on the screen.
double cursorTAt(const Geometry& g, double x);
/// A voltage cursor dragged to y, in divisions, kept on the screen.
double cursorVAt(const Geometry& g, double y);

/// The mean the plot draws channel j around: of its displayed trace when AC-coupled, else 0.
double acMean(const Scope& s, int j);
/// The trigger level (pin volts) for the handle dragged to y, from the settings (not the animated
/// scale); absent while there is no frame or the trigger channel is not in it.
std::optional<double> trigLevelAt(const Scope& s, const Geometry& g, double y);

}  // namespace Plot
