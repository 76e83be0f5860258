#include "analysis/measure.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace Measure {
namespace {

constexpr double hysteresis = 0.1;  // of the peak-to-peak range
constexpr int maxHarmonics = 5;
constexpr double fitBandwidth = 0.45;  // harmonics are fitted only below this fraction of the sample rate
constexpr double singularPivot = 1e-12;

/// Level crossings in one direction. A crossing counts only after the signal has been more than
/// `h` on the far side of the level since the previous one, so noise within h never counts twice.
std::vector<double> crossings(Samples t, Samples v, double level, double h, bool rising) {
    std::vector<double> out;
    bool armed = false;
    for (std::size_t i = 1; i < v.size(); ++i) {
        const double a = v[i - 1];
        const double b = v[i];
        if (rising) {
            if (!armed && a >= level - h) continue;
            if (a < level && level <= b) {
                out.push_back(t[i - 1] + (level - a) / (b - a) * (t[i] - t[i - 1]));
                armed = false;
            } else {
                armed = true;
            }
        } else {
            if (!armed && a <= level + h) continue;
            if (a > level && level >= b) {
                out.push_back(t[i - 1] + (a - level) / (a - b) * (t[i] - t[i - 1]));
                armed = false;
            } else {
                armed = true;
            }
        }
    }
    return out;
}

/// Crossings of a level without hysteresis, for edge timing.
std::vector<double> plainCrossings(Samples t, Samples v, double level, bool rising) {
    std::vector<double> out;
    for (std::size_t i = 1; i < v.size(); ++i) {
        const double a = v[i - 1];
        const double b = v[i];
        if (rising && a < level && level <= b) {
            out.push_back(t[i - 1] + (level - a) / (b - a) * (t[i] - t[i - 1]));
        } else if (!rising && a > level && level >= b) {
            out.push_back(t[i - 1] + (a - level) / (a - b) * (t[i] - t[i - 1]));
        }
    }
    return out;
}

struct Levels {
    double mean = 0, min = 0, max = 0, rms = 0, acRms = 0;
};

Levels levels(Samples v) {
    Levels l;
    l.min = v[0];
    l.max = v[0];
    double sum = 0;
    double sq = 0;
    for (double x : v) {
        sum += x;
        sq += x * x;
        l.min = std::min(l.min, x);
        l.max = std::max(l.max, x);
    }
    const double n = static_cast<double>(v.size());
    l.mean = sum / n;
    l.rms = std::sqrt(sq / n);
    // A second pass about the mean: sq/n - mean^2 would cancel badly for a small ripple on a
    // large level.
    double ac = 0;
    for (double x : v) ac += (x - l.mean) * (x - l.mean);
    l.acRms = std::sqrt(ac / n);
    return l;
}

}  // namespace

std::optional<Window> window(Samples t, Samples v) {
    if (v.size() < 3 || t.size() != v.size()) return std::nullopt;
    const Levels l = levels(v);
    const auto c = crossings(t, v, l.mean, hysteresis * (l.max - l.min), true);
    if (c.size() < 2) return std::nullopt;
    return Window{static_cast<double>(c.size() - 1) / (c.back() - c.front()), c.front(), c.back()};
}

Stats stats(Samples t, Samples v, std::optional<double> f, std::optional<std::pair<double, double>> win) {
    Stats s;
    if (v.size() < 3 || t.size() != v.size()) return s;
    const Levels l = levels(v);
    s.mean = l.mean;
    s.min = l.min;
    s.max = l.max;
    s.rms = l.rms;
    s.acRms = l.acRms;
    const double range = l.max - l.min;
    const double h = hysteresis * range;

    const auto meanCross = crossings(t, v, l.mean, h, true);
    if (meanCross.size() >= 2)
        s.freq = static_cast<double>(meanCross.size() - 1) / (meanCross.back() - meanCross.front());

    if (range > 0) {
        const double mid = (l.min + l.max) / 2;
        const auto up = crossings(t, v, mid, h, true);
        const auto down = crossings(t, v, mid, h, false);
        if (up.size() >= 2) {
            double sum = 0;
            int count = 0;
            auto x = down.begin();
            for (std::size_t j = 0; j + 1 < up.size(); ++j) {
                x = std::upper_bound(x, down.end(), up[j]);
                if (x != down.end() && *x < up[j + 1]) {
                    sum += (*x - up[j]) / (up[j + 1] - up[j]);
                    ++count;
                }
            }
            if (count > 0) s.duty = sum / count;
        }
        s.rise = edgeTime(t, v, l.min + h, l.min + 0.9 * range, true);
        s.fall = edgeTime(t, v, l.min + h, l.min + 0.9 * range, false);
    }

    if (!f && meanCross.size() < 2) return s;
    const double ff = f ? *f : *s.freq;
    double t0 = 0;
    double t1 = 0;
    if (win) {
        t0 = win->first;
        t1 = win->second;
    } else if (!meanCross.empty()) {
        t0 = meanCross.front();
        t1 = meanCross.back();
    } else {
        return s;
    }
    if (!(t0 < t1) || !(ff > 0) || !std::isfinite(ff)) return s;

    const double dt = (t.back() - t.front()) / static_cast<double>(v.size() - 1);
    // Harmonics below 0.45 of the sample rate; kept as a double until clamped so that a huge
    // ratio cannot overflow the conversion.
    const double below = std::trunc(fitBandwidth / (dt * ff));
    // Written so that a ratio that is not a number (times that are not) takes one harmonic
    // instead of reaching the int conversion.
    const int harmonics = below >= maxHarmonics ? maxHarmonics : below >= 2 ? static_cast<int>(below) : 1;
    const auto h5 = fit(t, v, ff, t0, t1, harmonics);
    if (!h5) return s;
    s.fundPk = (*h5)[0].pk;
    s.fundPhase = (*h5)[0].phase;
    if (below >= 2 && *s.fundPk > 0) {
        double sum = 0;
        for (std::size_t k = 1; k < h5->size(); ++k) sum += (*h5)[k].pk * (*h5)[k].pk;
        s.thd = std::sqrt(sum) / *s.fundPk;
    }
    return s;
}

Stats resolved(Stats s, double step, bool ownFit) {
    if (!aboveNoise(s.max - s.min, step)) {
        s.freq.reset();
        s.duty.reset();
        s.rise.reset();
        s.fall.reset();
        if (ownFit) {
            s.fundPk.reset();
            s.fundPhase.reset();
            s.thd.reset();
        }
    }
    if (s.fundPk && !(*s.fundPk >= resolvablePk(step))) {
        s.fundPk.reset();
        s.fundPhase.reset();
        s.thd.reset();
    }
    return s;
}

std::optional<double> gain(const Stats& in, const Stats& out) {
    if (!in.fundPk || !out.fundPk || !(*in.fundPk > 0)) return std::nullopt;
    return *out.fundPk / *in.fundPk;
}

std::optional<double> phase(const Stats& in, const Stats& out) {
    if (!in.fundPhase || !out.fundPhase) return std::nullopt;
    return std::remainder((*out.fundPhase - *in.fundPhase) * 180 / std::numbers::pi, 360.0);
}

std::optional<double> edgeTime(Samples t, Samples v, double lo, double hi, bool rising) {
    if (v.size() < 2 || t.size() != v.size()) return std::nullopt;
    const auto starts = plainCrossings(t, v, rising ? lo : hi, rising);
    const auto ends = plainCrossings(t, v, rising ? hi : lo, rising);
    double sum = 0;
    int count = 0;
    auto e = ends.begin();
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const double s = starts[i];
        e = std::upper_bound(e, ends.end(), s);
        if (e == ends.end()) break;
        // A new start before the end means the signal turned back before completing the edge.
        if (i + 1 < starts.size() && starts[i + 1] <= *e) continue;
        sum += *e - s;
        ++count;
    }
    if (count == 0) return std::nullopt;
    return sum / count;
}

std::optional<std::vector<Harmonic>> fit(Samples t, Samples v, double f, double t0, double t1, int harmonics) {
    const double periods = std::round(f * (t1 - t0));  // halves away from zero
    if (!(periods >= 1) || harmonics < 1 || t.size() != v.size()) return std::nullopt;
    // More than 2H + 3 samples are needed, and no more than all of them can be used: a harmonic
    // count beyond that is absent at once, before 2H + 1 can overflow or size a huge matrix.
    if (2 * static_cast<std::uint64_t>(harmonics) + 3 >= t.size()) return std::nullopt;
    const int hc = harmonics;
    const auto m = 2 * static_cast<std::size_t>(hc) + 1;
    const double tEnd = t0 + periods / f;
    const double w = 2 * std::numbers::pi * f;

    // Normal equations over the basis (1, cos k wt, sin k wt), k = 1 ... H. Every product of two
    // basis functions is half a sum or difference of cos(j wt) or sin(j wt) with j = 0 ... 2H
    // (cos a cos b = (cos(a-b) + cos(a+b)) / 2 and so on), so the matrix follows from 4H + 2
    // running sums instead of (m^2 + m) / 2 products per sample; it is the same matrix to
    // rounding. One sine and cosine per sample; the multiples follow by angle addition, which
    // agrees with calling cos(j wt) to within a few ulps.
    const auto hu = static_cast<std::size_t>(hc);
    std::vector<double> sumCos(2 * hu + 1), sumSin(2 * hu + 1), yCos(hu + 1), ySin(hu + 1);
    // Samples go through in small blocks so that the angle-addition chains of different samples
    // run side by side instead of one long dependent chain per sample.
    constexpr std::size_t block = 8;
    std::array<double, block> c1{}, s1{}, y{}, cosK{}, sinK{};
    std::size_t fill = 0;
    const auto flush = [&] {
        for (std::size_t i = 0; i < fill; ++i) {
            cosK[i] = 1;
            sinK[i] = 0;
        }
        for (std::size_t k = 0; k <= 2 * hu; ++k) {
            double accC = 0, accS = 0, accYC = 0, accYS = 0;
            for (std::size_t i = 0; i < fill; ++i) {
                accC += cosK[i];
                accS += sinK[i];
                accYC += y[i] * cosK[i];
                accYS += y[i] * sinK[i];
                const double cn = cosK[i] * c1[i] - sinK[i] * s1[i];
                sinK[i] = sinK[i] * c1[i] + cosK[i] * s1[i];
                cosK[i] = cn;
            }
            sumCos[k] += accC;
            sumSin[k] += accS;
            if (k <= hu) {
                yCos[k] += accYC;
                ySin[k] += accYS;
            }
        }
        fill = 0;
    };
    std::size_t used = 0;
    for (std::size_t j = 0; j < t.size(); ++j) {
        if (!(t0 <= t[j] && t[j] < tEnd)) continue;
        ++used;
        c1[fill] = std::cos(w * t[j]);
        s1[fill] = std::sin(w * t[j]);
        y[fill] = v[j];
        if (++fill == block) flush();
    }
    flush();
    if (used <= m + 2) return std::nullopt;

    std::vector<double> a(m * m);
    std::vector<double> r(m);
    auto at = [&](std::size_t i, std::size_t j) -> double& { return a[i * m + j]; };
    // sin(j wt) for a negative multiple j.
    auto sinSum = [&](std::size_t k, std::size_t l) { return l >= k ? sumSin[l - k] : -sumSin[k - l]; };
    at(0, 0) = sumCos[0];
    r[0] = yCos[0];
    for (std::size_t k = 1; k <= hu; ++k) {
        const std::size_t ck = 2 * k - 1;
        const std::size_t sk = 2 * k;
        at(0, ck) = at(ck, 0) = sumCos[k];
        at(0, sk) = at(sk, 0) = sumSin[k];
        r[ck] = yCos[k];
        r[sk] = ySin[k];
        for (std::size_t l = 1; l <= hu; ++l) {
            const std::size_t cl = 2 * l - 1;
            const std::size_t sl = 2 * l;
            const double diff = sumCos[k > l ? k - l : l - k];
            at(ck, cl) = (diff + sumCos[k + l]) / 2;
            at(sk, sl) = (diff - sumCos[k + l]) / 2;
            at(ck, sl) = at(sl, ck) = (sumSin[k + l] + sinSum(k, l)) / 2;  // cos kx sin lx
        }
    }
    const auto x = solve(std::move(a), std::move(r), static_cast<int>(m));
    if (!x) return std::nullopt;

    std::vector<Harmonic> out;
    out.reserve(static_cast<std::size_t>(hc));
    for (int k = 1; k <= hc; ++k) {
        const double ca = (*x)[static_cast<std::size_t>(2 * k - 1)];
        const double sb = (*x)[static_cast<std::size_t>(2 * k)];
        out.push_back({std::hypot(ca, sb), std::atan2(-sb, ca)});
    }
    return out;
}

std::optional<std::vector<double>> solve(std::vector<double> a, std::vector<double> b, int n) {
    if (n <= 0) return std::vector<double>{};
    const auto un = static_cast<std::size_t>(n);
    if (a.size() < un * un || b.size() < un) return std::nullopt;
    auto at = [&](std::size_t r, std::size_t c) -> double& { return a[r * un + c]; };
    for (std::size_t i = 0; i < un; ++i) {
        std::size_t p = i;
        for (std::size_t j = i + 1; j < un; ++j)
            if (std::fabs(at(j, i)) > std::fabs(at(p, i))) p = j;
        const double mag = std::fabs(at(p, i));
        if (!(mag > singularPivot)) return std::nullopt;
        if (p != i) {
            for (std::size_t c = 0; c < un; ++c) std::swap(at(i, c), at(p, c));
            std::swap(b[i], b[p]);
        }
        for (std::size_t k = i + 1; k < un; ++k) {
            const double factor = at(k, i) / at(i, i);
            if (factor == 0) continue;
            for (std::size_t c = i; c < un; ++c) at(k, c) -= factor * at(i, c);
            b[k] -= factor * b[i];
        }
    }
    std::vector<double> x(un);
    for (std::size_t i = un; i-- > 0;) {
        double sum = b[i];
        for (std::size_t j = i + 1; j < un; ++j) sum -= at(i, j) * x[j];
        x[i] = sum / at(i, i);
    }
    return x;
}

}  // namespace Measure
