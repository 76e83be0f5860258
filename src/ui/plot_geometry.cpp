/*
 * Turns a canvas size and the scope's settings into positions, label texts, warnings and drag
 * results. geometry() comes first: its rectangle and division sizes feed the mappings from time
 * and volts to points, and the drag functions run such mappings backwards. Points grow downwards
 * while volts grow upwards, hence the minus signs in the vertical formulas. Nothing is kept
 * between calls; the scope and frame are only read.
 */
#include "ui/plot_geometry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis/units.hpp"
#include "protocol/frame.hpp"
#include "scope/scope.hpp"

namespace Plot {

Geometry geometry(double width, double height) {
    Geometry g;
    g.x = 66;
    g.y = 10;
    // The floor of 10 keeps dx and dy above zero on a tiny canvas, since the drag functions divide
    // by them. A canvas of 1300 x 960 gives w 1168 and dx 116.8, h 926 and dy 115.75.
    g.w = std::max(width - 132, 10.0);
    g.h = std::max(height - 34, 10.0);
    g.dx = g.w / divsX;
    g.dy = g.h / divsY;
    return g;
}

double trigDiv(int prePct) { return prePct * 10.0 / 100.0; }

double xOfTime(const Geometry& g, double t, double tdiv, int prePct) {
    return g.minX() + g.dx * (trigDiv(prePct) + t / tdiv);
}

// With v 3, mean 2, vdiv 0.5 and offset 1, the point lies 1 / 0.5 + 1 = 3 divisions above the
// middle.
double yOfValue(const Geometry& g, double v, double mean, double vdiv, double offset) {
    return g.midY() - g.dy * ((v - mean) / vdiv + offset);
}

double xOfValue(const Geometry& g, double u, double mean0, double vdiv0, double offset0) {
    return g.midX() + g.dx * ((u - mean0) / vdiv0 + offset0);
}

double cursorX(const Geometry& g, double c) { return g.minX() + g.dx * c; }

double cursorY(const Geometry& g, double c) { return g.minY() + g.dy * c; }

std::string voltText(double value, double vdiv, bool ac) {
    // Rounding residue from the label arithmetic would otherwise print as a tiny or negative zero.
    if (std::fabs(value) < 1e-6 * vdiv) value = 0;
    const std::string text = Units::eng(value, "V", 3);
    return ac && value >= 0 ? "+" + text : text;
}

std::string gridVoltLabel(int m, double vdiv, double offset, bool ac) {
    return voltText((4 - m - offset) * vdiv, vdiv, ac);
}

std::vector<int> bottomLabelDivs(double dx) {
    const int step = dx < 58 ? 2 : 1;
    std::vector<int> out;
    for (int m = 0; m < divsX; m += step) out.push_back(m);
    // The loop stops before the last line, so the right end is added once with either step: 0, 2,
    // 4, 6, 8, 10 or 0 to 10.
    out.push_back(divsX);
    return out;
}

std::string timeLabel(int m, double tdiv, int prePct) {
    double value = (m - trigDiv(prePct)) * tdiv;
    if (std::fabs(value) < 1e-6 * tdiv) value = 0;
    return Units::eng(value, "s", 3);
}

std::string xyLabel(int m, double vdiv0, double offset0, bool ac0) {
    return voltText((m - 5 - offset0) * vdiv0, vdiv0, ac0);
}

Marker zeroMarker(const Geometry& g, int slot, double offset, bool ac) {
    const double y = g.midY() - g.dy * offset;
    const double lo = g.minY() + 7, hi = g.maxY() - 7;
    Marker m;
    // In a rectangle under 14 points high hi falls below lo, which std::clamp does not allow; the
    // max prevents that. The arrows below use the unclamped y, and an AC channel shows "~" even
    // when its zero is off screen.
    m.y = std::clamp(y, lo, std::max(lo, hi));
    std::string sign = ac ? "~" : y < lo ? "\u25B2" : y > hi ? "\u25BC" : "\u25B6";
    m.text = std::to_string(slot + 1) + sign;
    return m;
}

TrigMarker trigMarker(const Geometry& g, double y) {
    const double lo = g.minY() + 8, hi = std::max(lo, g.maxY() - 8);
    TrigMarker m;
    m.yc = std::clamp(y, lo, hi);
    // Equal values mean the handle sits at its true level, and text stays absent.
    if (m.yc != y) {
        // Judged against the clamp, not R: a level just inside R's top still points up.
        const bool above = y < m.yc;
        m.text = above ? "\u25B2 trig" : "\u25BC trig";
        m.textY = above ? m.yc + 10 : m.yc - 10;
    }
    return m;
}

std::optional<double> channelRate(const Frame& f) {
    const double rate = f.perChannelRate();
    // Written as a negation so that NaN is rejected along with zero and negative rates.
    if (!(rate > 0) || std::isinf(rate)) return std::nullopt;
    return rate;
}

std::vector<Warning> warnings(std::uint8_t flags, double vcc, std::optional<double> freq, std::optional<double> rate) {
    std::vector<Warning> out;
    if (flags & Frame::flagClip)
        out.push_back(
            {"CLIP: a pin hit 0 V or 5 V (the Mega reads 0\u20135 V; use the \u00B110 V network for more)", Tint::red});
    if (flags & Frame::flagFreeRun) out.push_back({"AUTO: no trigger, free-running", Tint::orange});
    if (vcc < 4.6) out.push_back({fmt::format("USB rail low: {:.2f} V", vcc), Tint::orange});
    // The limit is eight samples per period: at 1000 samples per second, 200 Hz leaves 5 and
    // warns, while 125 Hz has exactly 8 and does not.
    if (freq && rate && *freq > *rate * 0.125)
        out.push_back(
            {fmt::format("Only {:.0f} samples per period: slow the timebase or expect aliasing", *rate / *freq),
             Tint::yellow});
    return out;
}

std::optional<std::string> chooseHandle(const Geometry& g, Point p, bool cursors, const std::array<double, 2>& curT,
                                        const std::array<double, 2>& curV) {
    // The trigger strip is tested first, so it wins over a cursor lying there, and it works with
    // cursors off.
    if (p.x > g.maxX() - 30) return "trig";
    if (!cursors) return std::nullopt;
    std::optional<std::string> best;
    double bestDist = 0;
    auto consider = [&](std::string key, double dist) {
        // Strictly less, so on a tie the earlier candidate stays: time cursors before voltage
        // cursors, and index 0 before 1.
        if (!best || dist < bestDist) {
            best = std::move(key);
            bestDist = dist;
        }
    };
    for (std::size_t k = 0; k < curT.size(); ++k)
        consider("t" + std::to_string(k), std::fabs(p.x - cursorX(g, curT[k])));
    for (std::size_t k = 0; k < curV.size(); ++k)
        consider("v" + std::to_string(k), std::fabs(p.y - cursorY(g, curV[k])));
    if (best && bestDist < 16) return best;
    return std::nullopt;
}

double cursorTAt(const Geometry& g, double x) { return std::max(std::min((x - g.minX()) / g.dx, 10.0), 0.0); }

double cursorVAt(const Geometry& g, double y) { return std::max(std::min((y - g.minY()) / g.dy, 8.0), 0.0); }

double acMean(const Scope& s, int j) {
    // The range check has to come before the index into ac().
    if (j < 0 || j >= 4 || !s.ac()[static_cast<std::size_t>(j)]) return 0;
    const auto tr = s.displayTrace(j);
    if (!tr || tr->v.empty()) return 0;
    return std::accumulate(tr->v.begin(), tr->v.end(), 0.0) / static_cast<double>(tr->v.size());
}

std::optional<double> trigLevelAt(const Scope& s, const Geometry& g, double y) {
    if (!s.frame) return std::nullopt;
    const int c = s.trigCh();
    if (c < 0 || c >= s.frame->nch() || c >= 4) return std::nullopt;
    const auto i = static_cast<std::size_t>(c);
    // Inverts yOfValue: two divisions above the middle with offset 0.5, vdiv 1 and mean 0 give 1.5
    // V as shown. shownToPin then converts that to pin volts, so the clamp to 0..vcc must follow
    // it.
    const double level = acMean(s, c) + ((g.midY() - y) / g.dy - s.offset()[i]) * s.vdiv()[i];
    const double pin = s.shownToPin(level, c);
    return std::max(std::min(pin, s.frame->vcc), 0.0);
}

}  // namespace Plot
