// The amplifier test: captured CH2 levels under two conditions each give input and output
// resistance.
#include <array>
#include <cmath>
#include <optional>

#include "scope/readout.hpp"
#include "scope/scope.hpp"

void Scope::capture(const std::string& key) {
    const auto& slots = readout->stats();
    const std::optional<Stats>& ch2 = slots[1];
    if (!ch2 || !ch2->fundPk) {
        note.set("No steady signal on CH2 to capture.");
        return;
    }
    const double level = *ch2->fundPk;
    cap.update([&](auto& m) { m[key] = level; });
}

std::optional<double> Scope::rinValue() const {
    const auto& m = cap();
    const auto v0 = m.find("rin0");
    const auto v1 = m.find("rin1");
    if (v0 == m.end() || v1 == m.end()) return std::nullopt;
    if (!(v0->second > v1->second && v1->second > 0)) return std::nullopt;
    // The input sees the source through the divider Rs-Rin: r = Rin / (Rin + Rs).
    const double r = v1->second / v0->second;
    const double rin = r * ampRs() / (1 - r);
    if (!(std::isfinite(rin) && rin > 0)) return std::nullopt;
    return rin;
}

std::optional<double> Scope::routValue() const {
    const auto& m = cap();
    const auto v1 = m.find("rl1");
    const auto v2 = m.find("rl2");
    if (v1 == m.end() || v2 == m.end()) return std::nullopt;
    // V = Voc RL / (Rout + RL) for both loads; d is the difference of the load currents.
    const double d = v2->second / ampRL2() - v1->second / ampRL1();
    if (!(d > 0)) return std::nullopt;
    // An output that did not sag under the heavier load gives no resistance, not a negative one.
    const double rout = (v1->second - v2->second) / d;
    if (!(std::isfinite(rout) && rout > 0)) return std::nullopt;
    return rout;
}
