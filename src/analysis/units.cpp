#include "analysis/units.hpp"

#include <fmt/format.h>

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
