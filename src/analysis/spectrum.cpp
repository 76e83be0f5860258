// Spectra through FFTW: its real-input transform takes any length in O(n log n), so a 533- or
// 1600-sample channel is transformed as it is, with no padding that would smear the bins.
#include "analysis/spectrum.hpp"

#include <fftw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>

#include "analysis/measure.hpp"

namespace Spectrum {

namespace {

constexpr int fewest = 16;

// Cosine-sum coefficients of the periodic (DFT-even) windows, which keep a tone on a bin centre
// from leaking into its neighbours.
std::vector<double> coefficients(Window w) {
    switch (w) {
        case Window::rectangular:
            return {1};
        case Window::hann:
            return {0.5, 0.5};
        case Window::flatTop:
            return {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368};
        case Window::blackmanHarris:
            return {0.35875, 0.48829, 0.14128, 0.01168};
    }
    return {1};
}

/// One transform size: its plan, aligned buffers and the windows already computed for it.
class Plan {
public:
    explicit Plan(int n) : n_(n) {
        in_ = fftw_alloc_real(static_cast<std::size_t>(n));
        out_ = fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
        // Estimate, not measure: planning then takes microseconds and never runs trial transforms
        // in the middle of a redraw.
        plan_ = fftw_plan_dft_r2c_1d(n, in_, out_, FFTW_ESTIMATE);
    }
    ~Plan() {
        fftw_destroy_plan(plan_);
        fftw_free(in_);
        fftw_free(out_);
    }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    const std::vector<double>& window(Window w) {
        auto& taper = windows_[static_cast<std::size_t>(w)];
        if (taper.empty()) {
            const std::vector<double> a = coefficients(w);
            taper.resize(static_cast<std::size_t>(n_));
            for (int i = 0; i < n_; ++i) {
                const double x = 2 * std::numbers::pi * i / n_;
                double sum = 0;
                for (std::size_t k = 0; k < a.size(); ++k) sum += (k % 2 ? -a[k] : a[k]) * std::cos(double(k) * x);
                taper[static_cast<std::size_t>(i)] = sum;
            }
        }
        return taper;
    }

    double* in() { return in_; }
    const fftw_complex* out() const { return out_; }
    void run() { fftw_execute(plan_); }

private:
    int n_;
    double* in_;
    fftw_complex* out_;
    fftw_plan plan_;
    std::vector<double> windows_[4];
};

// FFTW's planner is not reentrant; transforms on distinct plans are.
std::mutex plannerLock;

Plan& planFor(int n) {
    // A channel's length changes with the timebase and channel count only, so a handful of sizes
    // cover a session; the cache is emptied rather than left to grow past that.
    thread_local std::map<int, std::unique_ptr<Plan>> plans;
    if (auto it = plans.find(n); it != plans.end()) return *it->second;
    const std::lock_guard<std::mutex> hold(plannerLock);
    if (plans.size() >= 8) plans.clear();
    return *plans.emplace(n, std::make_unique<Plan>(n)).first->second;
}

}  // namespace

int lobeBins(Window w) {
    switch (w) {
        case Window::rectangular:
            return 2;
        case Window::hann:
            return 3;
        case Window::flatTop:
            return 6;
        case Window::blackmanHarris:
            return 5;
    }
    return 3;
}

std::optional<Result> analyse(std::span<const double> v, double rate, Window w) {
    if (v.size() < fewest || v.size() > 1u << 24 || !(rate > 0) || !std::isfinite(rate)) return std::nullopt;
    if (!std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); })) return std::nullopt;
    const int n = static_cast<int>(v.size());
    Plan& plan = planFor(n);
    const std::vector<double>& taper = plan.window(w);
    double mean = 0;
    for (double x : v) mean += x;
    mean /= n;
    double s1 = 0, s2 = 0;
    double* in = plan.in();
    // The mean goes before the window: windowed, a DC level of volts would spread over the first
    // bins and bury a tone of a few periods under its lobe.
    for (std::size_t i = 0; i < v.size(); ++i) {
        in[i] = (v[i] - mean) * taper[i];
        s1 += taper[i];
        s2 += taper[i] * taper[i];
    }
    plan.run();

    Result r;
    r.rate = rate;
    r.binHz = rate / n;
    r.samples = n;
    r.window = w;
    const int bins = n / 2 + 1;
    r.pk.resize(static_cast<std::size_t>(bins));
    r.power.resize(static_cast<std::size_t>(bins));
    const fftw_complex* out = plan.out();
    for (int k = 0; k < bins; ++k) {
        const double mag2 = out[k][0] * out[k][0] + out[k][1] * out[k][1];
        // DC and (for an even length) the last bin have no mirror image in the other half.
        const bool single = k == 0 || 2 * k == n;
        const auto kk = static_cast<std::size_t>(k);
        r.pk[kk] = (single ? 1.0 : 2.0) * std::sqrt(mag2) / s1;
        r.power[kk] = (single ? 1.0 : 2.0) * mag2 / (n * s2);
    }
    r.pk[0] = std::fabs(mean);
    r.power[0] = mean * mean;
    return r;
}

double noiseBins(Window w) {
    const std::vector<double> a = coefficients(w);
    double sum = a[0] * a[0];
    for (std::size_t k = 1; k < a.size(); ++k) sum += a[k] * a[k] / 2;
    return sum / (a[0] * a[0]);
}

namespace {

/// Sample i's time in samples from the record's middle, which keeps the frequency's column in
/// the fit the same size either side and the normal equations well conditioned.
double centred(std::size_t i, std::size_t n) { return double(i) - (double(n) - 1) / 2; }

/// Calls fn(i, cos(theta u), sin(theta u)) for each sample i of n, u its centred time. The pair
/// turns by theta from sample to sample (four products instead of two calls into the maths
/// library) and is set afresh every 64 samples, which keeps its rounding to a few ulps.
template <class Fn>
void turning(std::size_t n, double theta, Fn&& fn) {
    const double ct = std::cos(theta), st = std::sin(theta);
    double c = 1, sn = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 64 == 0) {
            const double u = centred(i, n);
            c = std::cos(theta * u);
            sn = std::sin(theta * u);
        }
        fn(i, c, sn);
        const double next = c * ct - sn * st;
        sn = sn * ct + c * st;
        c = next;
    }
}

/// Least squares over the columns that row(i, cos, sin, x) writes into x[0 ... m), with the
/// sample's cosine and sine of theta u; the coefficients and the sum of squares left over, or
/// absent when the columns are not independent.
template <class Row>
std::optional<std::pair<std::vector<double>, double>> turningFit(std::span<const double> v, double theta, std::size_t m,
                                                                 Row&& row) {
    std::vector<double> a(m * m, 0.0), b(m, 0.0);
    std::array<double, 32> x{};
    double yy = 0;
    turning(v.size(), theta, [&](std::size_t i, double c, double sn) {
        row(i, c, sn, x.data());
        yy += v[i] * v[i];
        for (std::size_t j = 0; j < m; ++j) {
            b[j] += x[j] * v[i];
            for (std::size_t k = 0; k <= j; ++k) a[j * m + k] += x[j] * x[k];
        }
    });
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t k = j + 1; k < m; ++k) a[j * m + k] = a[k * m + j];
    const std::vector<double> rhs = b;
    auto sol = Measure::solve(std::move(a), std::move(b), static_cast<int>(m));
    if (!sol) return std::nullopt;
    // What the fit leaves: y.y - x.(A^T y), never below zero by rounding.
    double fitted = 0;
    for (std::size_t j = 0; j < m; ++j) fitted += (*sol)[j] * rhs[j];
    return std::pair{std::move(*sol), std::max(yy - fitted, 0.0)};
}

/// The cosines and sines of the multiples 1 ... top of an angle from those of the angle.
void multiples(double c1, double s1, std::vector<double>& cs, std::vector<double>& sn) {
    cs[1] = c1;
    sn[1] = s1;
    for (std::size_t k = 2; k < cs.size(); ++k) {
        cs[k] = cs[k - 1] * c1 - sn[k - 1] * s1;
        sn[k] = sn[k - 1] * c1 + cs[k - 1] * s1;
    }
}

/// A constant and the multiples `orders` of theta (radians per sample) fitted to v: the
/// coefficients c, a1, b1, a2, b2, ... of c + sum a cos(k theta u) + b sin(k theta u).
std::optional<std::pair<std::vector<double>, double>> fitLines(std::span<const double> v, double theta,
                                                               const std::vector<int>& orders) {
    const int top = *std::max_element(orders.begin(), orders.end());
    std::vector<double> cs(static_cast<std::size_t>(top) + 1), sn(cs.size());
    return turningFit(v, theta, 1 + 2 * orders.size(), [&](std::size_t, double c, double s, double* x) {
        multiples(c, s, cs, sn);
        x[0] = 1;
        for (std::size_t j = 0; j < orders.size(); ++j) {
            x[1 + 2 * j] = cs[static_cast<std::size_t>(orders[j])];
            x[2 + 2 * j] = sn[static_cast<std::size_t>(orders[j])];
        }
    });
}

/// The sine fit's frequency (IEEE 1057's four-parameter fit): Gauss-Newton steps on theta from a
/// start, each a least-squares fit of the lines `orders` with the derivative of their sum by
/// theta as one more column. Absent when a step leaves (lo, hi) or a fit fails.
std::optional<double> refine(std::span<const double> v, double theta, const std::vector<int>& orders, double lo,
                             double hi, int steps) {
    const auto first = fitLines(v, theta, orders);
    if (!first) return std::nullopt;
    std::vector<double> c = first->first;
    const double bin = 2 * std::numbers::pi / double(v.size());
    const std::size_t m = 1 + 2 * orders.size();
    const int top = *std::max_element(orders.begin(), orders.end());
    std::vector<double> cs(static_cast<std::size_t>(top) + 1), sn(cs.size());
    for (int iter = 0; iter < steps; ++iter) {
        const auto x = turningFit(v, theta, m + 1, [&](std::size_t i, double c1, double s1, double* row) {
            const double u = centred(i, v.size());
            multiples(c1, s1, cs, sn);
            row[0] = 1;
            double slope = 0;
            for (std::size_t j = 0; j < orders.size(); ++j) {
                const auto k = static_cast<std::size_t>(orders[j]);
                row[1 + 2 * j] = cs[k];
                row[2 + 2 * j] = sn[k];
                slope += double(k) * (c[2 + 2 * j] * cs[k] - c[1 + 2 * j] * sn[k]);
            }
            row[m] = u * slope;
        });
        if (!x) return std::nullopt;
        // A step of more than a quarter bin is cut short: far from the answer the linear model
        // overshoots.
        const double d = std::clamp(x->first[m], -bin / 4, bin / 4);
        theta += d;
        if (!(theta > lo && theta < hi)) return std::nullopt;
        c.assign(x->first.begin(), x->first.begin() + static_cast<std::ptrdiff_t>(m));
        if (std::fabs(d) < 1e-9 * bin) break;
    }
    return theta;
}

std::string ordinal(int k) {
    const char* suffix = k == 2 ? "nd" : k == 3 ? "rd" : "th";
    return std::to_string(k) + suffix;
}

}  // namespace

Outcome figures(std::span<const double> v, const Result& r, double fullScalePk, double step) {
    const std::size_t n = v.size();
    const int bins = static_cast<int>(r.pk.size());
    if (n < static_cast<std::size_t>(fewest) || r.samples != static_cast<int>(n) || bins < 4 || !(r.rate > 0))
        return {std::nullopt, "too few samples for a spectrum"};
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    if (!(*hi > *lo)) return {std::nullopt, "no signal: the channel is flat"};

    // With the mean taken out before the window DC leaves no lobe, so the largest line above DC
    // is the fundamental even a bin or two from it.
    int peak = 1;
    for (int k = 2; k < bins; ++k)
        if (r.pk[static_cast<std::size_t>(k)] > r.pk[static_cast<std::size_t>(peak)]) peak = k;

    // The fit starts from the best of a few trial frequencies across the peak's bin and its
    // neighbours (a quarter bin apart), where Gauss-Newton is sure to settle on the peak itself.
    const double bin = 2 * std::numbers::pi / double(n);
    const double lowest = 0.5 * bin, highest = (double(n) / 2 - 0.5) * bin;
    double start = peak * bin, best = std::numeric_limits<double>::infinity();
    for (int j = -4; j <= 4; ++j) {
        const double theta = std::clamp((peak + j / 4.0) * bin, lowest, highest);
        if (const auto fit = fitLines(v, theta, {1}); fit && fit->second < best) {
            best = fit->second;
            start = theta;
        }
    }
    Figures fig;
    auto doubt = [&fig](Figure f) -> std::string& { return fig.doubt[static_cast<std::size_t>(f)]; };
    // Harmonics fold about half the rate; one that lands within a bin of DC, half the rate, the
    // fundamental or a harmonic already kept cannot be told from it and is left out.
    auto folded = [&](double theta, int k) {
        const double a = std::fmod(k * theta, 2 * std::numbers::pi);
        return a > std::numbers::pi ? 2 * std::numbers::pi - a : a;
    };
    struct Kept {
        std::vector<int> orders{1};
        std::string leftOut5, leftOut10;
    };
    auto keep = [&](double theta) {
        Kept kept;
        for (int k = 2; k <= 10; ++k) {
            const double a = folded(theta, k);
            std::string onto;
            if (a < bin)
                onto = "DC";
            else if (std::numbers::pi - a < bin)
                onto = "half the sample rate";
            else
                for (int j : kept.orders)
                    if (std::fabs(folded(theta, j) - a) < bin) {
                        onto = j == 1 ? "the fundamental" : "the " + ordinal(j);
                        break;
                    }
            if (onto.empty()) {
                kept.orders.push_back(k);
                continue;
            }
            const std::string what = fmt::format("{} (folds onto {})", ordinal(k), onto);
            if (k <= 5) kept.leftOut5 += (kept.leftOut5.empty() ? "" : ", ") + what;
            kept.leftOut10 += (kept.leftOut10.empty() ? "" : ", ") + what;
        }
        return kept;
    };

    // The sine alone first, then two steps with its harmonics, whose slopes would otherwise pull
    // the frequency of a distorted wave at a few periods.
    double theta = start;
    auto fitted = refine(v, start, {1}, lowest, highest, 30);
    if (fitted) fitted = refine(v, *fitted, keep(*fitted).orders, lowest, highest, 1);
    if (fitted && std::fabs(*fitted - peak * bin) <= 2 * bin) {
        theta = *fitted;
    } else {
        doubt(Figure::fundamental) =
            fmt::format("the time-domain fit does not settle on the spectrum's peak at {:.6g} Hz", peak * r.binHz);
    }
    const double toHz = r.rate / (2 * std::numbers::pi);
    fig.fundHz = theta * toHz;
    fig.periods = theta * double(n) / (2 * std::numbers::pi);
    const Kept kept = keep(theta);
    const std::vector<int>& orders = kept.orders;
    const std::string& leftOut5 = kept.leftOut5;
    const std::string& leftOut10 = kept.leftOut10;
    const auto c = fitLines(v, theta, orders);
    if (!c) return {std::nullopt, "the fit of the fundamental and its harmonics failed"};
    const auto coef = [&](std::size_t j) { return c->first[j]; };
    const double a1 = std::hypot(coef(1), coef(2));
    fig.fundPk = a1;
    if (!(a1 >= step / 2)) return {std::nullopt, "no signal: the fundamental is below half a converter step"};
    if (fig.periods < fewestPeriods)
        return {std::nullopt,
                fmt::format("fewer than {:g} periods in the record: a smaller span records longer", fewestPeriods)};

    // What is left after the whole fit is noise; what is left after the fundamental alone is
    // noise and distortion.
    double nadSum = 0;
    std::vector<double> rest(n);
    turning(n, theta, [&](std::size_t i, double c1, double s1) {
        rest[i] = v[i] - coef(0) - coef(1) * c1 - coef(2) * s1;
        nadSum += rest[i] * rest[i];
    });
    const double noiseSum = c->second;
    const std::size_t params = 1 + 2 * orders.size();
    const double noise = n > params ? noiseSum / double(n - params) : 0;  // mean square, the whole band
    const double nad = nadSum / double(n);
    const double pFund = a1 * a1 / 2;
    // A fitted pair of coefficients also takes up the noise of one bin: 2 sigma^2 / n of power.
    const double perBin = 2 * noise / double(n);
    if (pFund < standOut * perBin) return {std::nullopt, "no line stands 13 dB above the noise: noise only"};

    double harm5 = 0, harm10 = 0;
    for (std::size_t j = 1; j < orders.size(); ++j) {
        const int k = orders[j];
        const double raw = (coef(1 + 2 * j) * coef(1 + 2 * j) + coef(2 + 2 * j) * coef(2 + 2 * j)) / 2;
        const double p = std::max(raw - perBin, 0.0);
        if (k <= 5) harm5 += p;
        harm10 += p;
        // Marked on the plot only where it stands clear of that noise (6 dB).
        if (raw > 4 * perBin) fig.harmonics.push_back({k, folded(theta, k) * toHz, std::sqrt(2 * p)});
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    fig.thd5 = std::sqrt(harm5 / pFund);
    fig.thd10 = std::sqrt(harm10 / pFund);
    if (!leftOut5.empty()) doubt(Figure::thd5) = "left out: " + leftOut5;
    if (!leftOut10.empty()) doubt(Figure::thd10) = "left out: " + leftOut10;
    fig.thdN = std::sqrt(nad / pFund);
    const char* nothingElse = "nothing but the fundamental in the record";
    fig.sinad = nad > 0 ? 10 * std::log10(pFund / nad) : nan;
    if (!(nad > 0)) doubt(Figure::sinad) = nothingElse;
    fig.snr = noise > 0 ? 10 * std::log10(pFund / noise) : nan;
    if (!(noise > 0)) doubt(Figure::snr) = "no noise left beside the fundamental and its harmonics";
    if (!(fullScalePk > 0))
        doubt(Figure::enob) = "the converter's full scale is not known";
    else if (!(nad > 0))
        doubt(Figure::enob) = nothingElse;
    fig.enob = fullScalePk > 0 && nad > 0 ? std::log2(2 * fullScalePk / (std::sqrt(12.0) * std::sqrt(nad))) : nan;

    // The largest other line is read from the spectrum of what the fundamental leaves.
    double spur = 0;
    if (const auto other = analyse(rest, r.rate, r.window))
        for (std::size_t k = 1; k < other->pk.size(); ++k) spur = std::max(spur, other->pk[k]);
    fig.sfdr = spur > 0 ? 20 * std::log10(a1 / spur) : nan;
    if (!(spur > 0)) doubt(Figure::sfdr) = nothingElse;

    if (std::numbers::pi - theta < bin)
        doubt(Figure::level) = "within a bin of half the sample rate the level depends on the sampling phase";
    return {fig, ""};
}

}  // namespace Spectrum
