// Spectra through FFTW: its real-input transform takes any length in O(n log n), so a 533- or
// 1600-sample channel is transformed as it is, with no padding that would smear the bins.
#include "analysis/spectrum.hpp"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>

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
    double s1 = 0, s2 = 0;
    double* in = plan.in();
    for (std::size_t i = 0; i < v.size(); ++i) {
        in[i] = v[i] * taper[i];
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
    return r;
}

std::optional<Figures> figures(const Result& r, double fullScalePk) {
    const int bins = static_cast<int>(r.power.size());
    const int lobe = lobeBins(r.window);
    // Room for DC, the fundamental and some noise between them.
    if (bins < 4 * lobe + 4 || r.pk.size() != r.power.size() || !(r.binHz > 0)) return std::nullopt;

    // Bins already given to DC, the fundamental or a harmonic; what is left is noise.
    std::vector<char> claimed(static_cast<std::size_t>(bins), 0);
    auto claim = [&](int centre) {
        double p = 0;
        for (int k = std::max(0, centre - lobe); k <= std::min(bins - 1, centre + lobe); ++k) {
            auto& c = claimed[static_cast<std::size_t>(k)];
            if (c) continue;
            c = 1;
            p += r.power[static_cast<std::size_t>(k)];
        }
        return p;
    };
    claim(0);

    int peak = -1;
    for (int k = lobe + 1; k < bins; ++k)
        if (peak < 0 || r.pk[static_cast<std::size_t>(k)] > r.pk[static_cast<std::size_t>(peak)]) peak = k;
    // Rounding alone leaves lines some 300 dB below full scale; a flat input has no fundamental.
    if (peak < 0 || !(r.pk[static_cast<std::size_t>(peak)] > 1e-9 * std::fabs(fullScalePk))) return std::nullopt;

    // The lobe's power-weighted centre finds a tone between bins to a small fraction of a bin.
    double pw = 0, kw = 0;
    for (int k = std::max(lobe + 1, peak - lobe); k <= std::min(bins - 1, peak + lobe); ++k) {
        pw += r.power[static_cast<std::size_t>(k)];
        kw += k * r.power[static_cast<std::size_t>(k)];
    }
    const double fundBin = pw > 0 ? kw / pw : peak;
    const double pFund = claim(peak);
    if (!(pFund > 0)) return std::nullopt;
    int fundBins = 0;
    for (int k = std::max(0, peak - lobe); k <= std::min(bins - 1, peak + lobe); ++k) ++fundBins;

    Figures fig;
    fig.fundHz = fundBin * r.binHz;
    fig.fundPk = std::sqrt(2 * pFund);

    // Harmonics above half the rate are where the converter puts them: folded back into the band.
    const double rate = r.binHz * r.samples;
    struct Harm {
        int order;
        double freq, power;
        int bins;
    };
    std::vector<Harm> harms;
    for (int h = 2; h <= 10; ++h) {
        double f = std::fmod(h * fig.fundHz, rate);
        if (f > rate / 2) f = rate - f;
        const int k = static_cast<int>(std::lround(f / r.binHz));
        if (k < 0 || k >= bins) continue;
        const int before = static_cast<int>(std::count(claimed.begin(), claimed.end(), 1));
        const double p = claim(k);
        harms.push_back({h, f, p, static_cast<int>(std::count(claimed.begin(), claimed.end(), 1)) - before});
    }

    double noise = 0;
    int noiseBins = 0;
    for (int k = 0; k < bins; ++k) {
        if (claimed[static_cast<std::size_t>(k)]) continue;
        noise += r.power[static_cast<std::size_t>(k)];
        ++noiseBins;
    }
    // The noise under the claimed lobes is estimated from the rest of the band at the same
    // density: all of the band but DC for the signal-to-noise ratio, the fundamental's lobe for
    // noise and distortion (the harmonics' lobes already hold their share).
    const double density = noiseBins > 0 ? noise / noiseBins : 0;
    const double bandNoise = density * (bins - (lobe + 1));
    // A harmonic's lobe also holds the noise that falls there; without taking it out, a clean
    // sine on a 10-bit converter would read some tenths of a percent of distortion. A harmonic is
    // marked only where it stands clear of that noise (6 dB).
    double harm5 = 0, harm10 = 0, harmRaw = 0;
    for (const Harm& h : harms) {
        const double expected = density * h.bins;
        const double p = std::max(h.power - expected, 0.0);
        if (h.order <= 5) harm5 += p;
        harm10 += p;
        harmRaw += h.power;
        if (h.bins > 0 && h.power > 4 * expected) fig.harmonics.push_back({h.order, h.freq, std::sqrt(2 * p)});
    }
    const double nad = harmRaw + noise + density * fundBins;

    fig.thd5 = std::sqrt(harm5 / pFund);
    fig.thd10 = std::sqrt(harm10 / pFund);
    fig.thdN = std::sqrt(nad / pFund);
    fig.sinad = 10 * std::log10(pFund / nad);
    fig.snr = 10 * std::log10(pFund / bandNoise);

    double spur = 0;
    for (int k = lobe + 1; k < bins; ++k)
        if (std::abs(k - peak) > lobe) spur = std::max(spur, r.pk[static_cast<std::size_t>(k)]);
    fig.sfdr = 20 * std::log10(r.pk[static_cast<std::size_t>(peak)] / spur);
    fig.enob = std::log2(2 * fullScalePk / (std::sqrt(12.0) * std::sqrt(nad)));
    return fig;
}

}  // namespace Spectrum
