#include "analysis/spectrum.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
            const auto fig = Spectrum::figures(*r, 2.5);
            ASSERT_TRUE(fig);
            SCOPED_TRACE(testing::Message() << c.n << " samples, window " << int(w));
            // The brief's bound: 1.00 % +- 0.05 %.
            EXPECT_NEAR(fig->thd5 * 100, 1.0, 0.05);
            EXPECT_NEAR(fig->thd10 * 100, 1.0, 0.05);
            EXPECT_NEAR(fig->fundPk, 2.0, 0.002);  // lobe power sums hold the amplitude to 0.1 %
            EXPECT_NEAR(fig->fundHz, c.f, 0.05 * r->binHz);
            // Nothing else but rounding, except that Hann's sidelobes carry some -45 dB of a tone
            // beyond the lobe that is summed as its power.
            if (w != Window::hann) {
                EXPECT_LT(fig->thdN * 100, 1.01);
            }
        }
}

TEST(Spectrum, RectangularWindowOnWholePeriods) {
    // 40 whole periods in 800 samples: every line sits on a bin and nothing leaks.
    const auto v = sampled(800, 20000, [](double t) { return std::cos(2 * pi * 1000 * t) + 0.01 * std::cos(2 * pi * 3000 * t); });
    const auto r = Spectrum::analyse(v, 20000, Window::rectangular);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->pk[40], 1.0, 1e-12);
    EXPECT_NEAR(r->pk[120], 0.01, 1e-12);
    const auto fig = Spectrum::figures(*r, 1);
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
    const auto fig = Spectrum::figures(*Spectrum::analyse(v, rate, Window::blackmanHarris), 1);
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
        const auto fig = Spectrum::figures(*Spectrum::analyse(v, 30000, Window::blackmanHarris), 1);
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
        const auto fig = Spectrum::figures(*Spectrum::analyse(v, 30000, Window::blackmanHarris), 1);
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
    const auto fig = Spectrum::figures(*Spectrum::analyse(v, 30000, Window::flatTop), 1);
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
        const auto fig = Spectrum::figures(*Spectrum::analyse(v, 30000, Window::blackmanHarris), 2.5);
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

    const auto flat = Spectrum::analyse(std::vector<double>(400, 3.3), 1000, Window::hann);
    ASSERT_TRUE(flat);
    EXPECT_NEAR(flat->pk[0], 3.3, 1e-12);
    EXPECT_FALSE(Spectrum::figures(*flat, 2.5));
}

}  // namespace
