#include "analysis/measure.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>

namespace {

using std::numbers::pi;

struct Signal {
    std::vector<double> t, v;
};

/// n samples at `rate`, the first at t = start, v = fn(t).
Signal sampled(int n, double rate, double start, const std::function<double(double)>& fn) {
    Signal s;
    for (int i = 0; i < n; ++i) {
        const double t = start + i / rate;
        s.t.push_back(t);
        s.v.push_back(fn(t));
    }
    return s;
}

/// One period of samples repeated: exact periodicity in sample index keeps every crossing at the
/// same place within its period, so measured frequencies are exact up to rounding.
Signal repeated(const std::vector<double>& period, int periods, double rate) {
    Signal s;
    for (int p = 0; p < periods; ++p)
        for (double x : period) {
            s.t.push_back(static_cast<double>(s.t.size()) / rate);
            s.v.push_back(x);
        }
    return s;
}

TEST(MeasureStats, TooFewSamplesAndConstants) {
    const auto two = Measure::stats(std::vector<double>{0, 1}, std::vector<double>{3, 4});
    EXPECT_EQ(two.mean, 0);
    EXPECT_EQ(two.max, 0);
    EXPECT_FALSE(two.freq || two.duty || two.rise || two.fall || two.fundPk || two.fundPhase || two.thd);
    EXPECT_FALSE(Measure::window(std::vector<double>{0, 1}, std::vector<double>{3, 4}));

    const auto flat = sampled(100, 1000, 0, [](double) { return -1.5; });
    const auto s = Measure::stats(flat.t, flat.v);
    EXPECT_EQ(s.mean, -1.5);
    EXPECT_EQ(s.min, -1.5);
    EXPECT_EQ(s.max, -1.5);
    EXPECT_DOUBLE_EQ(s.rms, 1.5);
    EXPECT_EQ(s.acRms, 0);
    EXPECT_FALSE(s.freq || s.duty || s.rise || s.fall || s.fundPk || s.fundPhase || s.thd);
    EXPECT_FALSE(Measure::window(flat.t, flat.v));

    // Given a frequency and a span, even a flat level is fitted: its fundamental is zero.
    const auto fitted = Measure::stats(flat.t, flat.v, 100.0, std::pair{0.0, 0.05});
    ASSERT_TRUE(fitted.fundPk);
    EXPECT_NEAR(*fitted.fundPk, 0, 1e-12);
}

TEST(MeasureStats, AcRmsDividesByTheSampleCount) {
    // Mean 1, deviations -1, -1, 2: squares sum to 6; over 3 samples that is 2 (over 2 it would be 3).
    const auto s = Measure::stats(std::vector<double>{0, 1, 2}, std::vector<double>{0, 0, 3});
    EXPECT_DOUBLE_EQ(s.acRms, std::sqrt(2.0));
}

TEST(MeasureResolved, AFundamentalUnderHalfAStepIsNoMeasurement) {
    // A sine of peak amplitude a swings 2a peak to peak; below one step (a < step / 2) it need not
    // move a single reading. Steps of the 10-bit converter at 5 V: 4.88 mV.
    const double step = 5.0 / 1024;
    struct Case {
        double pk;
        bool kept;
    };
    for (const Case c : {Case{1e-17, false}, Case{0, false}, Case{step / 2 * 0.99, false}, Case{step / 2, true},
                         Case{1.0, true}, Case{std::nan(""), false}}) {
        Stats s;
        s.min = 0.5, s.max = 2.5;  // a swing well out of the noise, whatever the fit says
        s.fundPk = c.pk;
        s.fundPhase = 0.3;
        s.thd = 1.5;
        s.freq = 100;
        const Stats r = Measure::resolved(s, step);
        EXPECT_EQ(r.fundPk.has_value(), c.kept) << c.pk;
        EXPECT_EQ(r.fundPhase.has_value(), c.kept) << c.pk;
        EXPECT_EQ(r.thd.has_value(), c.kept) << c.pk;
        EXPECT_EQ(r.freq, 100) << "the level measurements stay";
    }
}

TEST(MeasureResolved, ASwingWithinTheNoiseHasNoTiming) {
    // Three converter steps of noise on a DC level cross their mean at random: no frequency, duty
    // or edges. Its own fit was made at such a crossing's "frequency" and goes too; a fit at
    // another channel's frequency stays (it can find a small tone under the noise).
    const double step = 5.0 / 1024;
    struct Case {
        double swingSteps;
        bool ownFit;
        bool timed, fitted;
    };
    for (const Case c : {Case{3, true, false, false}, Case{3, false, false, true}, Case{Measure::noiseSteps, true, false, false},
                         Case{Measure::noiseSteps + 0.5, true, true, true}, Case{40, true, true, true}}) {
        Stats s;
        s.min = 1.2, s.max = 1.2 + c.swingSteps * step;
        s.freq = 4000, s.duty = 0.4, s.rise = 1e-4, s.fall = 1e-4;
        s.fundPk = 0.01, s.fundPhase = 0.3, s.thd = 0.5;
        const Stats r = Measure::resolved(s, step, c.ownFit);
        EXPECT_EQ(r.freq.has_value(), c.timed) << c.swingSteps;
        EXPECT_EQ(r.duty.has_value() && r.rise.has_value() && r.fall.has_value(), c.timed) << c.swingSteps;
        EXPECT_EQ(r.fundPk.has_value() && r.fundPhase.has_value() && r.thd.has_value(), c.fitted) << c.swingSteps;
        EXPECT_EQ(r.min, s.min);
        EXPECT_EQ(r.max, s.max) << "the levels stay";
    }
}

TEST(MeasureStats, SineLevelsFrequencyAndFit) {
    // 1 kHz, 1.5 V peak on a 2.5 V level at 15000 S/s, from 10 ms before the trigger: 15 samples
    // per period and 1600 samples, so 106 whole periods plus a part.
    const double a = 1.5, dc = 2.5, f = 1000, phase = 0.7;
    const auto s = sampled(1600, 15000, -0.01, [&](double t) { return dc + a * std::cos(2 * pi * f * t + phase); });
    const auto st = Measure::stats(s.t, s.v);
    // The record is not a whole number of periods (1600 / 15 = 106.67). A run of samples of a
    // 15-sample cosine sums to at most 1 / sin(pi / 15) = 4.81, so the partial period moves the
    // mean by at most 1.5 x 4.81 / 1600 = 4.5 mV; cos^2 - 1/2 sums to at most
    // 0.5 / sin(2 pi / 15) = 1.23, moving the variance by 1.7e-3 V^2 (RMS by under 1 mV) and the
    // squared RMS by 2 x 2.5 x 4.5e-3 + 1.7e-3 = 0.024 V^2 (RMS by 0.024 / (2 x 2.7) = 4.4 mV).
    EXPECT_NEAR(st.mean, dc, 4.5e-3);
    EXPECT_NEAR(st.acRms, a / std::sqrt(2), 1e-3);
    EXPECT_NEAR(st.rms, std::sqrt(dc * dc + a * a / 2), 4.5e-3);
    // Sample maxima of a 15-sample period miss the peak by at most a (1 - cos(pi / 15)).
    EXPECT_NEAR(st.max, dc + a, a * (1 - std::cos(pi / 15)) + 1e-12);
    EXPECT_NEAR(st.min, dc - a, a * (1 - std::cos(pi / 15)) + 1e-12);
    // Integer samples per period: every crossing sits at the same point of its period.
    ASSERT_TRUE(st.freq);
    EXPECT_NEAR(*st.freq, f, 1e-9 * f);
    ASSERT_TRUE(st.duty);
    EXPECT_NEAR(*st.duty, 0.5, 0.01);  // linear interpolation at the crossings; the sine is not linear there
    // The model is exact for a pure sine over whole periods: the fit returns it to rounding.
    ASSERT_TRUE(st.fundPk && st.fundPhase && st.thd);
    EXPECT_NEAR(*st.fundPk, a, 1e-9);
    EXPECT_NEAR(*st.fundPhase, phase, 1e-9);
    EXPECT_NEAR(*st.thd, 0, 1e-9);

    const auto w = Measure::window(s.t, s.v);
    ASSERT_TRUE(w);
    EXPECT_NEAR(w->f, f, 1e-9 * f);
    EXPECT_LT(w->t0, w->t1);
    EXPECT_NEAR((w->t1 - w->t0) * f, std::round((w->t1 - w->t0) * f), 1e-6);
}

TEST(MeasureStats, SumOfHarmonicsHasItsThd) {
    // 1 + cos(wt + 0.3) + 0.1 cos(2wt - 1) + 0.05 sin(3wt): THD = sqrt(0.1^2 + 0.05^2) exactly,
    // 30 samples per period so that S = 13 and all five harmonics are fitted.
    const double f = 1000;
    const auto s = sampled(900, 30000, 0, [&](double t) {
        const double w = 2 * pi * f * t;
        return 1 + std::cos(w + 0.3) + 0.1 * std::cos(2 * w - 1) + 0.05 * std::sin(3 * w);
    });
    const auto st = Measure::stats(s.t, s.v);
    ASSERT_TRUE(st.thd && st.fundPk && st.fundPhase);
    EXPECT_NEAR(*st.fundPk, 1, 1e-9);
    EXPECT_NEAR(*st.fundPhase, 0.3, 1e-9);
    EXPECT_NEAR(*st.thd, std::hypot(0.1, 0.05), 1e-9);

    const auto h = Measure::fit(s.t, s.v, f, 0, 0.025, 5);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->size(), 5u);
    EXPECT_NEAR((*h)[1].pk, 0.1, 1e-9);
    EXPECT_NEAR((*h)[1].phase, -1, 1e-9);
    EXPECT_NEAR((*h)[2].pk, 0.05, 1e-9);
    EXPECT_NEAR((*h)[2].phase, -pi / 2, 1e-9);  // sin x = cos(x - pi/2)
    EXPECT_NEAR((*h)[3].pk, 0, 1e-9);

    // Uneven sample times (seeded jitter of up to 40 % of a step): the model still holds
    // exactly, so the least-squares answer is still the true one.
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> jitter(-0.4, 0.4);
    Signal uneven;
    for (int i = 0; i < 900; ++i) {
        const double t = (i + jitter(rng)) / 30000;
        const double w = 2 * pi * f * t;
        uneven.t.push_back(t);
        uneven.v.push_back(0.2 + 0.7 * std::sin(w) + 0.3 * std::cos(4 * w + 2) + 0.1 * std::cos(5 * w));
    }
    const auto hu = Measure::fit(uneven.t, uneven.v, f, 0.0001, 0.0251, 5);
    ASSERT_TRUE(hu);
    const double want[] = {0.7, 0, 0, 0.3, 0.1};
    for (int k = 0; k < 5; ++k) EXPECT_NEAR((*hu)[k].pk, want[k], 1e-9) << "harmonic " << k + 1;
    EXPECT_NEAR((*hu)[0].phase, -pi / 2, 1e-9);
    EXPECT_NEAR((*hu)[3].phase, 2, 1e-9);
}

TEST(MeasureStats, SquareWaveThdFromFiveHarmonics) {
    // A +-1 V square wave of P samples per period, half high, half low. Over whole periods the
    // least-squares fit equals the discrete Fourier series, whose odd coefficients are exactly
    // 4 / (P sin(pi k / P)) (the sampled wave's own series, aliasing included). Only harmonics
    // 1 ... 5 enter, so THD = sqrt(c3^2 + c5^2) / c1, close to sqrt(1/9 + 1/25) = 0.389.
    const int period = 200;
    std::vector<double> one(period);
    for (int i = 0; i < period; ++i) one[i] = i < period / 2 ? 1 : -1;
    const auto s = repeated(one, 8, 200000);
    const auto st = Measure::stats(s.t, s.v);
    auto c = [&](int k) { return 4 / (period * std::sin(pi * k / period)); };
    ASSERT_TRUE(st.fundPk && st.thd);
    EXPECT_NEAR(*st.fundPk, c(1), 1e-9);
    EXPECT_NEAR(*st.thd, std::hypot(c(3), c(5)) / c(1), 1e-9);
    // The continuous limit: (pi k / P)^2 / 6 < 1.1e-3 relative for k <= 5 at P = 200.
    EXPECT_NEAR(*st.fundPk, 4 / pi, 4 / pi * 1.1e-3);
    EXPECT_NEAR(*st.thd, std::sqrt(1.0 / 9 + 1.0 / 25), 0.389 * 2.2e-3);
    EXPECT_NEAR(*st.duty, 0.5, 1e-12);
}

TEST(MeasureStats, PwmDutyAndNoiseWithinHysteresis) {
    // 25 % PWM between 0 and 5 V, 100 samples per period: the mid level is crossed halfway
    // between the samples on either side of each step, so the duty is exactly 25 / 100.
    std::vector<double> one(100, 0.0);
    for (int i = 0; i < 25; ++i) one[i + 10] = 5;
    const auto s = repeated(one, 12, 10000);
    const auto st = Measure::stats(s.t, s.v);
    ASSERT_TRUE(st.duty && st.freq);
    EXPECT_NEAR(*st.duty, 0.25, 1e-12);
    EXPECT_NEAR(*st.freq, 100, 1e-9);

    // Seeded noise of +-0.2 V stays inside the 0.54 V hysteresis (10 % of the 5.4 V worst-case
    // range), so it adds no crossing. Each crossing moves by at most (0.2 + 0.2 + 0.2) / 4.6 of
    // a sample (noise on both samples and on the mid level, over the smallest step), so the duty
    // moves by at most 2 x 0.13 / 100.
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> noise(-0.2, 0.2);
    auto noisy = s;
    for (double& x : noisy.v) x += noise(rng);
    const auto sn = Measure::stats(noisy.t, noisy.v);
    ASSERT_TRUE(sn.duty && sn.freq);
    EXPECT_NEAR(*sn.duty, 0.25, 0.0026);
    // 11 periods between the first and last crossing; each end moves by at most 0.13 sample.
    EXPECT_NEAR(*sn.freq, 100, 100 * 0.26 / 1100);
}

TEST(MeasureStats, HysteresisDecidesAboutASecondCrossing) {
    // A dip right after each rising edge. Range 2, so h = 0.2; the mean is (d - 1) / 8. A dip
    // to -0.2 stays above mean - h (-0.35): one crossing per period. A dip to -0.9 falls below
    // mean - h (-0.4375), re-arms the detector and adds a crossing in every period.
    for (double dip : {-0.2, -0.9}) {
        const auto s = repeated({-1, -1, 1, dip, 1, 1, -1, -1}, 20, 8000);
        const auto st = Measure::stats(s.t, s.v);
        ASSERT_TRUE(st.freq);
        if (dip > -0.3)
            EXPECT_NEAR(*st.freq, 1000, 1e-9);
        else
            EXPECT_GT(*st.freq, 1500);
    }
}

TEST(MeasureStats, RampEdgeTimes) {
    // Trapezoid: 20-sample linear rise from 0 to 4 V, high, 10-sample linear fall. Both 10 % and
    // 90 % levels fall on the straight parts, where interpolation is exact: rise = 0.8 x 20
    // samples, fall = 0.8 x 10 samples.
    std::vector<double> one;
    for (int i = 0; i < 30; ++i) one.push_back(0);
    for (int i = 0; i < 20; ++i) one.push_back(4.0 * i / 20);
    for (int i = 0; i < 30; ++i) one.push_back(4);
    for (int i = 0; i < 10; ++i) one.push_back(4 - 4.0 * i / 10);
    const double rate = 1e5;
    const auto s = repeated(one, 6, rate);
    const auto st = Measure::stats(s.t, s.v);
    ASSERT_TRUE(st.rise && st.fall);
    EXPECT_NEAR(*st.rise, 0.8 * 20 / rate, 1e-12);
    EXPECT_NEAR(*st.fall, 0.8 * 10 / rate, 1e-12);
}

TEST(MeasureEdgeTime, EdgesThatTurnBackAreSkipped) {
    const std::vector<double> t{0, 1, 2, 3, 4, 5, 6, 7, 8};
    // First attempt climbs past 1 but falls back under it before reaching 9; the second completes.
    const std::vector<double> v{0, 2, 0, 0, 5, 10, 10, 10, 10};
    const auto r = Measure::edgeTime(t, v, 1, 9, true);
    ASSERT_TRUE(r);
    // Second start: 3 + 1/5 = 3.2; end: 4 + 4/5 = 4.8.
    EXPECT_NEAR(*r, 1.6, 1e-12);
    EXPECT_FALSE(Measure::edgeTime(t, v, 1, 9, false));  // it never falls
    EXPECT_FALSE(Measure::edgeTime(std::vector<double>{0}, std::vector<double>{0}, 0, 1, true));
}

TEST(MeasureStats, UndersampledFitsOnlyTheFundamental) {
    // 3.3 samples per period: 0.45 x 3.3 = 1.49 truncates to 1, so one harmonic is fitted, THD
    // is absent and the model (a pure sine) is exact.
    const double rate = 10000, f = rate / 3.3;
    const auto s = sampled(400, rate, 0, [&](double t) { return 2 * std::cos(2 * pi * f * t - 0.4); });
    const auto st = Measure::stats(s.t, s.v, f, std::pair{0.0, 100 / f});
    ASSERT_TRUE(st.fundPk && st.fundPhase);
    EXPECT_FALSE(st.thd);
    EXPECT_NEAR(*st.fundPk, 2, 1e-9);
    EXPECT_NEAR(*st.fundPhase, -0.4, 1e-9);
}

TEST(MeasureStats, OneCrossingOnlyFitsWhenGivenFrequencyAndSpan) {
    // Less than two periods of a 10 Hz sine starting at its peak: one rising mean crossing.
    const double f = 10;
    const auto s = sampled(150, 1000, 0, [&](double t) { return std::cos(2 * pi * f * t); });
    const auto alone = Measure::stats(s.t, s.v);
    EXPECT_FALSE(alone.freq);
    EXPECT_FALSE(alone.fundPk);
    const auto given = Measure::stats(s.t, s.v, f, std::pair{0.0, 0.1});
    ASSERT_TRUE(given.fundPk);
    EXPECT_NEAR(*given.fundPk, 1, 1e-9);
}

TEST(MeasureFit, ShortSpansAndTooFewSamples) {
    const double f = 50;
    const auto s = sampled(200, 1000, 0, [&](double t) { return std::sin(2 * pi * f * t); });
    EXPECT_FALSE(Measure::fit(s.t, s.v, f, 0, 0.49 / f, 1));  // rounds to N = 0 periods
    EXPECT_TRUE(Measure::fit(s.t, s.v, f, 0, 0.5 / f, 1));    // half a period rounds up to 1
    EXPECT_FALSE(Measure::fit(s.t, s.v, f, 0, 1 / f, 0));
    // One period holds 20 samples; five harmonics need more than 2 x 5 + 3 = 13.
    EXPECT_TRUE(Measure::fit(s.t, s.v, f, 0, 1 / f, 5));
    const auto sparse = sampled(40, 200, 0, [&](double t) { return std::sin(2 * pi * 20 * t); });
    // 10 samples per period: enough for 3 harmonics (> 9), not for 4 (> 11 needed).
    EXPECT_TRUE(Measure::fit(sparse.t, sparse.v, 20, 0, 0.05, 3));
    EXPECT_FALSE(Measure::fit(sparse.t, sparse.v, 20, 0, 0.05, 4));
}

TEST(MeasureFit, HarmonicCountsBeyondTheSamples) {
    // 2H + 3 samples or fewer are absent; a count near the int limit must be refused before
    // 2H + 1 is computed or a matrix of that order is made.
    const auto s = sampled(200, 1000, 0, [](double t) { return std::sin(2 * pi * 50 * t); });
    EXPECT_FALSE(Measure::fit(s.t, s.v, 50, 0, 0.2, 99));  // 2 x 99 + 3 = 201 > 200 samples
    EXPECT_FALSE(Measure::fit(s.t, s.v, 50, 0, 0.2, std::numeric_limits<int>::max()));
}

TEST(MeasureStats, TimesThatAreNotNumbers) {
    // Nothing upstream makes such times, but the harmonic count taken from them must not reach
    // the int conversion as a NaN (undefined behaviour; on x86 it gave INT_MIN and no fit). With
    // the last time unknown the sample rate is unknown: one harmonic is fitted, and no THD.
    auto s = sampled(300, 10000, 0, [](double t) { return std::sin(2 * pi * 100 * t); });
    s.t.back() = std::nan("");
    const auto st = Measure::stats(s.t, s.v);
    EXPECT_TRUE(st.freq);
    ASSERT_TRUE(st.fundPk);
    EXPECT_NEAR(*st.fundPk, 1, 1e-9);
    EXPECT_FALSE(st.thd);
}

TEST(MeasureSolve, PivotsAndSingularity) {
    // A zero in the first pivot position needs the row swap.
    const std::vector<double> a{0, 2, 1, 1, 1, 1, 2, 1, 3};
    const std::vector<double> b{5, 6, 13};  // x = (1, 2, 1) ... checked below
    const auto x = Measure::solve(a, b, 3);
    ASSERT_TRUE(x);
    for (int i = 0; i < 3; ++i) {
        double sum = 0;
        for (int j = 0; j < 3; ++j) sum += a[i * 3 + j] * (*x)[j];
        EXPECT_NEAR(sum, b[i], 1e-12);
    }
    EXPECT_FALSE(Measure::solve({1, 2, 2, 4}, {1, 2}, 2));
    EXPECT_FALSE(Measure::solve({1e-13}, {1}, 1));
    EXPECT_FALSE(Measure::solve({std::nan("")}, {1}, 1));
    EXPECT_TRUE(Measure::solve({}, {}, 0)->empty());

    // A singular fit makes the three fit fields absent: a constant level with two harmonics at
    // 4 samples per period cannot tell cos 2wt from the constant.
    const auto s = sampled(40, 4, 0, [](double) { return 1.0; });
    EXPECT_FALSE(Measure::fit(s.t, s.v, 1, 0, 10, 2));
}

}  // namespace

namespace {

Stats fundamental(std::optional<double> pk, std::optional<double> phaseRad) {
    Stats s;
    s.fundPk = pk;
    s.fundPhase = phaseRad;
    return s;
}

TEST(MeasureGainPhase, RatioAndWrappedDifferenceOrAbsent) {
    struct Case {
        Stats in, out;
        std::optional<double> gain, phase;
    };
    const std::vector<Case> cases{
        {fundamental(0.5, 0.1), fundamental(1.0, 0.1 + pi / 2), 2.0, 90.0},
        // 170 degrees minus -170 degrees is -20 once wrapped, not 340.
        {fundamental(1.0, -170 * pi / 180), fundamental(1.0, 170 * pi / 180), 1.0, -20.0},
        {fundamental(0.0, 0.0), fundamental(1.0, 0.0), std::nullopt, 0.0},  // no input: no gain
        {fundamental(std::nullopt, std::nullopt), fundamental(1.0, 0.0), std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const auto g = Measure::gain(c.in, c.out);
        const auto p = Measure::phase(c.in, c.out);
        ASSERT_EQ(g.has_value(), c.gain.has_value()) << i;
        ASSERT_EQ(p.has_value(), c.phase.has_value()) << i;
        if (g) {
            EXPECT_NEAR(*g, *c.gain, 1e-12) << i;
        }
        if (p) {
            EXPECT_NEAR(*p, *c.phase, 1e-9) << i;
        }
    }
}

}  // namespace
