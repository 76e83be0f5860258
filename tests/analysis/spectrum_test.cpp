#include "analysis/spectrum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

namespace {

using std::numbers::pi;
using Spectrum::Window;

constexpr Window tapered[] = {Window::hann, Window::flatTop, Window::blackmanHarris};

std::vector<double> sampled(int n, double rate, const std::function<double(double)>& fn) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(fn(i / rate));
    return v;
}

double db(double ratio) { return 20 * std::log10(ratio); }

/// The figures of samples through the given window; no converter step unless one is given.
Spectrum::Outcome figuresOf(const std::vector<double>& v, double rate, Window w, double fullScalePk, double step = 0) {
    const auto r = Spectrum::analyse(v, rate, w);
    if (!r) return {std::nullopt, "no spectrum"};
    return Spectrum::figures(v, *r, fullScalePk, step);
}

TEST(Spectrum, ThirdHarmonicOfOnePercent) {
    // Frequencies chosen off the bin centres (and a prime length), as a free-running capture has.
    struct Case {
        int n;
        double rate, f;
    } cases[] = {{800, 15018.8, 1000}, {1600, 30000, 1234.5}, {533, 10000, 777.7}, {997, 8000, 313.3}};
    for (const auto& c : cases)
        for (Window w : tapered) {
            const auto v = sampled(c.n, c.rate, [&](double t) {
                return 2.5 + 2 * std::sin(2 * pi * c.f * t) + 0.02 * std::sin(2 * pi * 3 * c.f * t + 0.4);
            });
            const auto r = Spectrum::analyse(v, c.rate, w);
            ASSERT_TRUE(r);
            const auto fig = Spectrum::figures(v, *r, 2.5, 0).figures;
            ASSERT_TRUE(fig);
            SCOPED_TRACE(testing::Message() << c.n << " samples, window " << int(w));
            // The brief's bound: 1.00 % +- 0.05 %.
            EXPECT_NEAR(fig->thd5 * 100, 1.0, 0.05);
            EXPECT_NEAR(fig->thd10 * 100, 1.0, 0.05);
            EXPECT_NEAR(fig->fundPk, 2.0, 0.002);  // the fit holds the amplitude to 0.1 %
            EXPECT_NEAR(fig->fundHz, c.f, 0.05 * r->binHz);
            // Nothing else but rounding, whatever the window.
            EXPECT_LT(fig->thdN * 100, 1.01);
        }
}

TEST(Spectrum, RectangularWindowOnWholePeriods) {
    // 40 whole periods in 800 samples: every line sits on a bin and nothing leaks.
    const auto v = sampled(800, 20000, [](double t) { return std::cos(2 * pi * 1000 * t) + 0.01 * std::cos(2 * pi * 3000 * t); });
    const auto r = Spectrum::analyse(v, 20000, Window::rectangular);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->pk[40], 1.0, 1e-12);
    EXPECT_NEAR(r->pk[120], 0.01, 1e-12);
    const auto fig = Spectrum::figures(v, *r, 1, 0).figures;
    ASSERT_TRUE(fig);
    EXPECT_NEAR(fig->thd5, 0.01, 1e-9);
    EXPECT_NEAR(fig->fundHz, 1000, 1e-9);
}

TEST(Spectrum, FlatTopReadsAmplitudeBetweenBins) {
    // Half a bin off centre Hann loses 1.4 dB; flat-top holds the amplitude to its 0.01 dB ripple.
    const double rate = 15000, n = 800, f = 40.5 * rate / n;
    const auto v = sampled(800, rate, [&](double t) { return 0.7 * std::sin(2 * pi * f * t); });
    const auto flat = Spectrum::analyse(v, rate, Window::flatTop);
    const auto hann = Spectrum::analyse(v, rate, Window::hann);
    ASSERT_TRUE(flat && hann);
    EXPECT_NEAR(db(std::max(flat->pk[40], flat->pk[41]) / 0.7), 0, 0.02);
    EXPECT_NEAR(db(std::max(hann->pk[40], hann->pk[41]) / 0.7), -1.42, 0.05);
}

TEST(Spectrum, HarmonicsToTheFifthAndTenthAndFolding) {
    // 2nd at 1 %, 7th at 2 %: THD to the 5th sees only the first; 2.35 kHz at 15 kS/s puts the
    // 7th (16.4 kHz) at 1.42 kHz, where the converter folds it, clear of the other harmonics.
    const double rate = 15000, f = 2345.6;
    const auto v = sampled(1500, rate, [&](double t) {
        return std::sin(2 * pi * f * t) + 0.01 * std::sin(2 * pi * 2 * f * t) + 0.02 * std::sin(2 * pi * 7 * f * t);
    });
    const auto fig = figuresOf(v, rate, Window::blackmanHarris, 1).figures;
    ASSERT_TRUE(fig);
    EXPECT_NEAR(fig->thd5, 0.01, 0.0005);
    EXPECT_NEAR(fig->thd10, std::hypot(0.01, 0.02), 0.0005);
    bool seventh = false;
    for (const auto& h : fig->harmonics)
        if (h.order == 7) {
            seventh = true;
            EXPECT_NEAR(h.freq, 7 * f - rate, 1);
            EXPECT_NEAR(h.pk, 0.02, 0.0005);
        }
    EXPECT_TRUE(seventh);
}

TEST(Spectrum, NoiseFigures) {
    // A 1 V sine with Gaussian noise of sigma: SNR = 10 log10((1/2) / sigma^2); with 1 % third
    // harmonic on top, THD+N = sqrt(0.01^2 + 2 sigma^2) and SINAD its inverse in dB. The spread of
    // the noise estimate over ~400 bins is about 5 %, 0.2 dB.
    std::mt19937_64 rng(7);
    std::normal_distribution<double> gauss(0, 1);
    for (double sigma : {1e-3, 1e-2}) {
        const auto v = sampled(1600, 30000, [&](double t) {
            return std::sin(2 * pi * 1111 * t) + 0.01 * std::sin(2 * pi * 3333 * t) + sigma * gauss(rng);
        });
        const auto fig = figuresOf(v, 30000, Window::blackmanHarris, 1).figures;
        ASSERT_TRUE(fig);
        SCOPED_TRACE(sigma);
        EXPECT_NEAR(fig->snr, 10 * std::log10(0.5 / (sigma * sigma)), 0.3);
        const double thdN = std::sqrt(0.01 * 0.01 + 2 * sigma * sigma);
        EXPECT_NEAR(fig->thdN / thdN, 1, 0.05);
        EXPECT_NEAR(fig->sinad, -db(thdN), 0.4);
    }
}

TEST(Spectrum, NoiseUnderTheHarmonicsIsNotDistortion) {
    // A clean sine at 37 dB SNR: the noise in the nine harmonic lobes (11 bins each of ~800)
    // alone would read sqrt(99 / 800 x 2 sigma^2) = 0.50 %. Taken out, what is left is the
    // positive part of that noise's spread; a lobe's bins are tied together by the window (some
    // five independent values each), so over 20 seeds the median stays under 0.3 %.
    std::vector<double> thds;
    for (int seed = 1; seed <= 20; ++seed) {
        std::mt19937_64 rng(seed);
        std::normal_distribution<double> gauss(0, 1e-2);
        const auto v = sampled(1600, 30000, [&](double t) { return std::sin(2 * pi * 1111 * t) + gauss(rng); });
        const auto fig = figuresOf(v, 30000, Window::blackmanHarris, 1).figures;
        ASSERT_TRUE(fig);
        thds.push_back(fig->thd10);
        EXPECT_TRUE(fig->harmonics.empty() || fig->harmonics.size() <= 2) << fig->harmonics.size();
    }
    std::nth_element(thds.begin(), thds.begin() + 10, thds.end());
    EXPECT_LT(thds[10] * 100, 0.3);
}

TEST(Spectrum, SpuriousFreeRange) {
    // A non-harmonic tone 60 dB down is the largest other line.
    const auto v = sampled(1600, 30000, [](double t) { return std::sin(2 * pi * 1000.3 * t) + 1e-3 * std::sin(2 * pi * 4321 * t); });
    const auto fig = figuresOf(v, 30000, Window::flatTop, 1).figures;
    ASSERT_TRUE(fig);
    EXPECT_NEAR(fig->sfdr, 60, 0.1);  // flat-top reads both lines to 0.01 dB wherever they fall
}

TEST(Spectrum, EffectiveBitsOfIdealConverters) {
    // A full-scale sine rounded to b bits has only quantisation noise, q / sqrt(12) rms: b bits.
    // Non-coherent sampling spreads that noise evenly; 0.15 bit is 0.9 dB of estimate spread. The
    // sine stays a step inside the range, so it is not clipped (costing at most 0.01 bit).
    for (int bits : {8, 10, 12}) {
        const double q = 5.0 / (1 << bits);
        const auto v = sampled(1600, 30000, [&](double t) {
            const double x = 2.5 + (2.5 - q) * std::sin(2 * pi * 1234.56 * t);
            return std::round(x / q) * q;
        });
        const auto fig = figuresOf(v, 30000, Window::blackmanHarris, 2.5).figures;
        ASSERT_TRUE(fig);
        EXPECT_NEAR(fig->enob, bits, 0.15) << bits << " bits";
    }
}

TEST(Spectrum, RefusesWhatHasNoSpectrumOrNoFundamental) {
    EXPECT_FALSE(Spectrum::analyse(std::vector<double>(15, 1.0), 1000, Window::hann));
    EXPECT_FALSE(Spectrum::analyse(std::vector<double>(64, 1.0), 0, Window::hann));
    std::vector<double> nan(64, 1.0);
    nan[3] = std::nan("");
    EXPECT_FALSE(Spectrum::analyse(nan, 1000, Window::hann));

    const std::vector<double> level(400, 3.3);
    const auto flat = Spectrum::analyse(level, 1000, Window::hann);
    ASSERT_TRUE(flat);
    EXPECT_NEAR(flat->pk[0], 3.3, 1e-12);
    const auto none = Spectrum::figures(level, *flat, 2.5, 5.0 / 1024);
    EXPECT_FALSE(none.figures);
    EXPECT_EQ(none.why, "no signal: the channel is flat");
}

TEST(Spectrum, MatchesAReferenceDft) {
    // The transform against the definition, term by term: the mean removed, the periodic window
    // applied, |X_k| scaled by 2 / sum(w) for the amplitude and 2 |X_k|^2 / (n sum(w^2)) for the
    // power; bin 0 carries the mean itself.
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-1, 1);
    const int n = 97;
    std::vector<double> v;
    for (int i = 0; i < n; ++i) v.push_back(1.7 + std::sin(2 * pi * 5.3 * i / n) + 0.2 * u(rng));
    for (Window w : {Window::rectangular, Window::hann, Window::blackmanHarris}) {
        const auto r = Spectrum::analyse(v, 1000, w);
        ASSERT_TRUE(r);
        double mean = 0;
        for (double x : v) mean += x / n;
        std::vector<double> taper(n, 1.0);
        for (int i = 0; i < n; ++i) {
            const double x = 2 * pi * i / n;
            if (w == Window::hann) taper[i] = 0.5 - 0.5 * std::cos(x);
            if (w == Window::blackmanHarris)
                taper[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
        }
        double s1 = 0, s2 = 0;
        for (double t : taper) {
            s1 += t;
            s2 += t * t;
        }
        EXPECT_NEAR(r->pk[0], mean, 1e-12);
        for (int k = 1; k <= n / 2; ++k) {
            double re = 0, im = 0;
            for (int i = 0; i < n; ++i) {
                re += (v[i] - mean) * taper[i] * std::cos(2 * pi * k * i / n);
                im -= (v[i] - mean) * taper[i] * std::sin(2 * pi * k * i / n);
            }
            const double mag2 = re * re + im * im;
            EXPECT_NEAR(r->pk[k], 2 * std::sqrt(mag2) / s1, 1e-12) << k;
            EXPECT_NEAR(r->power[k], 2 * mag2 / (n * s2), 1e-12) << k;
        }
        // The resolution bandwidth's factor: n sum(w^2) / sum(w)^2.
        EXPECT_NEAR(Spectrum::noiseBins(w), n * s2 / (s1 * s1), 1e-9);
    }
}

/// A capture as the converter delivers it: 10-bit codes of a 5 V rail with a count of uniform
/// dither, back in volts.
std::vector<double> converted(int n, double rate, std::uint64_t seed, const std::function<double(double)>& volts) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    return sampled(n, rate, [&](double t) { return std::clamp(std::round(volts(t) / 5 * 1024 + u(rng)), 0.0, 1023.0) * 5 / 1024; });
}

TEST(SpectrumFigures, KnownSignalsAtAnyNumberOfPeriods) {
    // Expected values in closed form: a sine of amplitude A reads A (dBV: A / sqrt 2); a triangle
    // has odd harmonics at 1 / k^2 of the fundamental, so its THD to the 10th is
    // sqrt(3^-4 + 5^-4 + 7^-4 + 9^-4) = 12.05 %; a 1 % third harmonic reads 1 %. The record is
    // two channels' worth (800 samples at 15 kS/s), the tone on and off a bin centre.
    const double rate = 15000, step = 5.0 / 1024;
    const int n = 800;
    double triangleThd = 0;
    for (int k : {3, 5, 7, 9}) triangleThd += std::pow(k, -4.0);
    triangleThd = std::sqrt(triangleThd);
    const auto sine = [](double a) { return [a](double p) { return a * std::sin(2 * pi * p); }; };
    const auto triangle = [](double p) { return 1.5 * (1 - 4 * std::fabs(p - std::floor(p) - 0.5)); };
    const auto third = [](double p) { return 1.2 * std::sin(2 * pi * p) + 0.012 * std::sin(6 * pi * p + 1); };
    struct Case {
        const char* name;
        double periods;
        std::function<double(double)> wave;  // of the phase in periods, around 2.5 V
        double pk;                           // the fundamental's amplitude
        double thd10;                        // negative: not checked
        double thdTol;
    } cases[] = {
        {"sine, 2 periods", 2, sine(1.0), 1.0, -1, 0},
        {"sine, 2.37 periods", 2.37, sine(1.0), 1.0, -1, 0},
        {"sine, 4 periods", 4, sine(1.0), 1.0, -1, 0},
        {"sine, 4.5 periods", 4.5, sine(0.3), 0.3, -1, 0},
        {"sine, 10 periods", 10, sine(2.0), 2.0, -1, 0},
        {"sine, 10.25 periods", 10.25, sine(1.0), 1.0, -1, 0},
        {"sine, 50 periods", 50, sine(1.0), 1.0, -1, 0},
        {"sine, 50.5 periods", 50.5, sine(0.05), 0.05, -1, 0},
        {"triangle, 4 periods", 4, triangle, 1.5 * 8 / (pi * pi), triangleThd, 0.003},
        {"triangle, 10.3 periods", 10.3, triangle, 1.5 * 8 / (pi * pi), triangleThd, 0.003},
        {"1 % third, 3.3 periods", 3.3, third, 1.2, 0.01, 0.0005},
        {"1 % third, 40.7 periods", 40.7, third, 1.2, 0.01, 0.0005},
    };
    for (const auto& c : cases)
        for (Window w : {Window::hann, Window::blackmanHarris}) {
            SCOPED_TRACE(testing::Message() << c.name << ", window " << Spectrum::windowNames[int(w)]);
            const double f = c.periods * rate / n;
            const auto v = converted(n, rate, 17, [&](double t) { return 2.5 + c.wave(f * t + 0.123); });
            const auto out = figuresOf(v, rate, w, 2.5, step);
            ASSERT_TRUE(out.figures) << out.why;
            const auto& fig = *out.figures;
            EXPECT_NEAR(fig.fundHz, f, rate / n) << "within one bin";
            EXPECT_NEAR(db(fig.fundPk / c.pk), 0, 0.5) << "level within 0.5 dB";
            EXPECT_NEAR(fig.periods, c.periods, 0.05);
            if (c.thd10 >= 0) {
                EXPECT_NEAR(fig.thd10, c.thd10, c.thdTol);
                if (c.wave.target_type() == typeid(triangle)) {
                    EXPECT_NEAR(fig.thd10 * 100, 12.02, 0.3);
                }
            }
            EXPECT_EQ(fig.doubtOf(Spectrum::Figure::fundamental), "");
            EXPECT_EQ(fig.doubtOf(Spectrum::Figure::level), "");
            EXPECT_EQ(fig.doubtOf(Spectrum::Figure::thd5), "");
        }
}

TEST(SpectrumFigures, NoneWithTheReason) {
    const double rate = 15000, step = 5.0 / 1024;
    const int n = 800;
    std::mt19937_64 rng(3);
    std::normal_distribution<double> gauss(0, 0.05);
    struct Case {
        const char* name;
        std::function<double(double)> volts;
        const char* why;
    } cases[] = {
        // A DC level and a tenth of a step: the dither alone moves the codes.
        {"DC", [](double) { return 1.0; }, "no signal: the fundamental is below half a converter step"},
        {"below half a step", [&](double t) { return 1.0 + 0.1 * step * std::sin(2 * pi * 300 * t); },
         "no signal: the fundamental is below half a converter step"},
        {"noise only", [&](double) { return 2.5 + gauss(rng); }, "no line stands 13 dB above the noise: noise only"},
        {"1.2 periods", [&](double t) { return 2.5 + std::sin(2 * pi * 1.2 * rate / n * t); },
         "fewer than 1.5 periods in the record: a smaller span records longer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto v = converted(n, rate, 23, c.volts);
        const auto out = figuresOf(v, rate, Window::blackmanHarris, 2.5, step);
        EXPECT_FALSE(out.figures);
        EXPECT_EQ(out.why, c.why);
    }
    // Without dither a DC level is one code throughout.
    const auto flat = figuresOf(std::vector<double>(n, 1.0), rate, Window::blackmanHarris, 2.5, step);
    EXPECT_FALSE(flat.figures);
    EXPECT_EQ(flat.why, "no signal: the channel is flat");
}

TEST(SpectrumFigures, HarmonicsThatFoldOntoOthersAreLeftOutAndNamed) {
    // At a quarter of the rate the 2nd lands on half the rate, the 3rd and 5th fold onto the
    // fundamental and the 4th onto DC: none can be told apart, so THD counts the rest and says so.
    const double rate = 8000, f = 2000;
    const auto v = sampled(800, rate, [&](double t) { return std::sin(2 * pi * f * t + 0.3); });
    const auto out = figuresOf(v, rate, Window::blackmanHarris, 1);
    ASSERT_TRUE(out.figures) << out.why;
    EXPECT_EQ(out.figures->doubtOf(Spectrum::Figure::thd5),
              "left out: 2nd (folds onto half the sample rate), 3rd (folds onto the fundamental), 4th (folds onto DC), "
              "5th (folds onto the fundamental)");
    EXPECT_TRUE(out.figures->doubtOf(Spectrum::Figure::thd10).starts_with("left out: 2nd")) << out.figures->doubtOf(Spectrum::Figure::thd10);
    EXPECT_EQ(out.figures->doubtOf(Spectrum::Figure::level), "");
}

}  // namespace
