#include "analysis/units.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace Units {
namespace {

struct Prefix {
    double scale;
    std::string_view text;
};

constexpr std::array<Prefix, 7> prefixes{{
    {1e6, "M"},
    {1e3, "k"},
    {1, ""},
    {1e-3, "m"},
    {1e-6, "\u00B5"},  // MICRO SIGN, not the Greek mu
    {1e-9, "n"},
    {1e-12, "p"},
}};

// A magnitude that rounds to 1000 of one prefix is shown with the next one up ("999.97 Hz" is
// "1.00 kHz"); the same factor serves for every precision.
constexpr double prefixTolerance = 0.9995;

}  // namespace

std::string eng(std::optional<double> value, std::string_view unit, int sig) {
    if (!value || !std::isfinite(*value)) return "\u2014";
    const double x = *value;
    if (x == 0) return fmt::format("0 {}", unit);

    const double a = std::fabs(x);
    const Prefix* p = &prefixes.back();
    for (const auto& row : prefixes) {
        if (row.scale * prefixTolerance <= a) {
            p = &row;
            break;
        }
    }
    const double scaled = x / p->scale;
    // Lift by half a unit of the last shown digit so that a value rounding up to the next power
    // of ten loses a decimal instead of gaining a digit ("9.996 V" is "10.0 V").
    const double k = std::floor(std::log10(std::fabs(scaled) * (1 + 0.5 * std::pow(10.0, 1 - sig))));
    const int decimals = k >= sig - 1 ? 0 : sig - 1 - static_cast<int>(k);
    return fmt::format("{:.{}f} {}{}", scaled, decimals, p->text, unit);
}

Ticks ticks(double lo, double hi, int most) {
    Ticks t;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo) || most < 1) return t;
    const double raw = (hi - lo) / most;
    const double decade = std::pow(10.0, std::floor(std::log10(raw)));
    t.step = 10 * decade;
    for (double m : steps125)
        if (m * decade >= raw * (1 - 1e-9)) {
            t.step = m * decade;
            break;
        }
    // Marks are counted in whole steps from zero, so each is an exact multiple and no error builds
    // up along the axis.
    const double slack = t.step * 1e-9;
    const auto first = static_cast<long long>(std::ceil((lo - slack) / t.step));
    const auto last = static_cast<long long>(std::floor((hi + slack) / t.step));
    if (!(t.step > 0) || last - first > 10'000) return {};
    for (long long k = first; k <= last; ++k) t.values.push_back(static_cast<double>(k) * t.step);
    return t;
}

std::vector<std::string> axisLabels(const Ticks& t, std::string_view unit) {
    std::vector<std::string> out;
    if (t.values.empty() || !(t.step > 0)) return out;
    double top = t.step;
    for (double v : t.values) top = std::max(top, std::fabs(v));
    const Prefix* p = &prefixes.back();
    for (const auto& row : prefixes)
        if (row.scale * prefixTolerance <= top) {
            p = &row;
            break;
        }
    const double scaledStep = t.step / p->scale;
    const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(scaledStep) + 1e-9)));
    for (double v : t.values) {
        const double scaled = v / p->scale;
        // Rounded to the decimals shown, a mark at zero prints "0", never "-0".
        const double shown = std::fabs(scaled) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : scaled;
        out.push_back(fmt::format("{:.{}f} {}{}", shown, decimals, p->text, unit));
    }
    return out;
}

std::vector<double> ladder(double from, double to) {
    std::vector<double> out;
    if (!(from > 0) || !std::isfinite(from) || !std::isfinite(to)) return out;
    double d = std::pow(10.0, std::floor(std::log10(from)));
    const double hi = to * 1.0001;
    const double lo = from * 0.9999;
    // A decade that underflows to zero (from near the smallest double) or overflows to infinity
    // (to near the largest) would never pass hi: stop there instead of looping for ever.
    while (d <= hi && d > 0 && std::isfinite(d)) {
        for (double m : steps125) {
            const double v = d * m;
            if (lo <= v && v <= hi && std::isfinite(v)) out.push_back(v);
        }
        d *= 10;
    }
    return out;
}

}  // namespace Units
