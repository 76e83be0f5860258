// Frequency-response sweeps: the plan, the trusted band, one step's reading, the corners, and the
// runner against simulated devices (a board with a low-pass between its pins, and the demo).
#include "scope/sweep.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

#include "board_signal.hpp"
#include "fixtures/scope_seam.hpp"
#include "fixtures/temp_dir.hpp"
#include "same_setup.hpp"
#include "scope_fixture.hpp"

namespace {

using std::numbers::pi;
using Sweep::Stimulus;

TEST(SweepPlan, LogSpacedFrequenciesIncludeBothEnds) {
    struct Case {
        double start, stop;
        int perDecade;
        std::size_t count;
    } cases[] = {{20, 5000, 10, 25}, {1, 10, 1, 2}, {1, 1000, 3, 10}, {100, 100, 5, 1}, {10, 11, 10, 2}};
    for (const auto& c : cases) {
        const auto fs = Sweep::frequencies(c.start, c.stop, c.perDecade);
        ASSERT_EQ(fs.size(), c.count) << c.start << " to " << c.stop;
        EXPECT_DOUBLE_EQ(fs.front(), c.start);
        EXPECT_DOUBLE_EQ(fs.back(), c.stop);
        for (std::size_t i = 1; i + 1 < fs.size(); ++i)
            EXPECT_NEAR(std::log10(fs[i] / fs[i - 1]), 1.0 / c.perDecade, 1e-12);
    }
    for (auto [start, stop, per] : {std::tuple{0.0, 100.0, 10}, {-5.0, 100.0, 10}, {100.0, 10.0, 10},
                                    {10.0, 100.0, 0}, {10.0, std::nan(""), 10}, {10.0, INFINITY, 10}})
        EXPECT_TRUE(Sweep::frequencies(start, stop, per).empty()) << start << " " << stop << " " << per;
    EXPECT_EQ(Sweep::frequencies(1e-3, 1e9, 1000).size(), 2001u);
}

TEST(SweepPlan, EachStepHoldsThreeToTenPeriods) {
    // The 1-2-5 ladder steps the span by at most 2.5, so a window of 3 to 10 periods always has
    // a timebase in it between the ladder's ends; the one with the most periods is taken.
    for (int nch = 1; nch <= 4; ++nch)
        for (double f = 1; f <= 3000; f *= 1.17) {
            const Sweep::Step s = Sweep::stepFor(f, nch);
            const double periods = s.span() * f;
            EXPECT_GE(periods, 3) << f << " Hz, " << nch << " channels";
            EXPECT_LE(periods, 10 + 1e-9) << f << " Hz, " << nch << " channels";
            EXPECT_EQ(s.plan, Rate::plannedRate(nch, s.tdiv));
            for (double tdiv : Scope::timebases()) {
                const double other = Sweep::Step{tdiv, Rate::plannedRate(nch, tdiv)}.span() * f;
                if (other <= 10 + 1e-9) {
                    EXPECT_LE(other, periods + 1e-9);
                }
            }
        }
    // Beyond the ladder: the slowest timebase below it, the fastest above it.
    EXPECT_DOUBLE_EQ(Sweep::stepFor(0.05, 2).tdiv, Scope::timebases().back());
    EXPECT_DOUBLE_EQ(Sweep::stepFor(50000, 2).tdiv, Scope::timebases().front());
    // 1 kHz on two channels: 1 ms/div, 150 samples at 15 kS/s, exactly ten periods.
    EXPECT_DOUBLE_EQ(Sweep::stepFor(1000, 2).tdiv, 0.001);
}

TEST(SweepBand, LimitsAndReasons) {
    // Longest capture: 1 s/div, 10 s; Nyquist / 5 of 15 kS/s per channel is 1.5 kHz; two equal
    // RC sections of 220 ohm and 470 nF are 20 dB down where x^2 = (-7 + sqrt(445)) / 2.
    const Sweep::Band two = Sweep::band(2, Stimulus::generator);
    EXPECT_NEAR(two.low, 0.1, 1e-12);
    EXPECT_NEAR(two.high, 1500, 1e-9);
    EXPECT_NEAR(two.filter, 4087, 2);
    EXPECT_NEAR(Sweep::filterGain(two.filter), 0.1, 1e-9);
    EXPECT_NEAR(Sweep::filterGain(0), 1, 1e-12);
    EXPECT_TRUE(std::isinf(Sweep::band(1, Stimulus::square).filter));

    struct Case {
        double f;
        int nch;
        Stimulus stim;
        const char* reasonStart;  // nullptr: inside the band
    } cases[] = {
        {1000, 2, Stimulus::generator, nullptr},
        {0.05, 2, Stimulus::generator, "Below 100 mHz"},
        {2000, 2, Stimulus::generator, "Above 1.50 kHz: fewer than 10 samples"},
        {2500, 1, Stimulus::generator, nullptr},
        {4500, 1, Stimulus::generator, "Above 3.00 kHz: fewer than 10 samples per period (Nyquist / 5 at 30.0 kS/s "
                                       "per channel).\nAbove 4.09 kHz: the D10 filter"},
        {4500, 1, Stimulus::square, "Above 3.00 kHz"},
        {1200, 4, Stimulus::square, "Above 750 Hz"},
    };
    for (const auto& c : cases) {
        const auto why = Sweep::outside(c.f, c.nch, c.stim);
        if (!c.reasonStart) {
            EXPECT_FALSE(why) << c.f << " Hz: " << *why;
            continue;
        }
        ASSERT_TRUE(why) << c.f << " Hz";
        EXPECT_TRUE(why->starts_with(c.reasonStart)) << *why;
    }
}

/// Two interleaved channels as the board samples them: in at even, out at odd sample times.
std::pair<Trace, Trace> pair(int n, double rate, const std::function<double(double)>& in,
                             const std::function<double(double)>& out) {
    Trace a, b;
    const double dt = 1 / (2 * rate);
    for (int i = 0; i < n; ++i) {
        const double t = (2 * i - n) * dt;
        a.t.push_back(t);
        a.v.push_back(in(t));
        b.t.push_back(t + dt);
        b.v.push_back(out(t + dt));
    }
    return {a, b};
}

TEST(SweepReading, GainAndPhaseFromTheFit) {
    // The output leads by 30 degrees at half the amplitude, on offsets and with a harmonic that
    // the fit separates; the channels' sample times differ by half a per-channel period.
    const double f = 733;
    const auto [in, out] = pair(
        400, 15000, [&](double t) { return 2.5 + std::sin(2 * pi * f * t) + 0.1 * std::sin(4 * pi * f * t); },
        [&](double t) { return 1.0 + 0.5 * std::sin(2 * pi * f * t + pi / 6); });
    const auto r = Sweep::reading(in, out, f);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->gain, 0.5, 1e-9);
    EXPECT_NEAR(r->phase, 30, 1e-6);
    EXPECT_NEAR(r->inPk, 1, 1e-9);

    // Less than one whole period in the capture: no reading.
    EXPECT_FALSE(Sweep::reading(in, out, 20));
    EXPECT_FALSE(Sweep::reading(Trace{}, out, f));
}

std::vector<Sweep::Point> modelPoints(const std::vector<double>& fs, const std::function<std::complex<double>(double)>& h) {
    std::vector<Sweep::Point> pts;
    for (double f : fs) {
        const auto v = h(f);
        pts.push_back({f, std::abs(v), std::arg(v) * 180 / pi, true, ""});
    }
    return pts;
}

TEST(SweepCorners, ThreeDecibelPointsOfKnownFilters) {
    const auto fs = Sweep::frequencies(10, 10000, 10);
    // First-order low-pass at 1 kHz: -3 dB at 1 kHz (to the 0.1-decade interpolation's 1 %), -45°.
    const auto low = Sweep::corners(modelPoints(fs, [](double f) { return 1.0 / std::complex<double>(1, f / 1000); }));
    ASSERT_TRUE(low.refDb);
    ASSERT_EQ(low.at.size(), 1u);
    EXPECT_NEAR(low.at[0].f / 1000, 1, 0.01);
    EXPECT_NEAR(low.at[0].phase, -45, 1);
    EXPECT_FALSE(low.at[0].rising);

    // Inverting band-pass, 20 Hz to 5 kHz: two corners, with phases of 180 + 45 and 180 - 45
    // reached across the +-180 seam. The corners are 250 apart, so the peak sits 0.035 dB below
    // the mid-band gain and each corner moves by under 1 %.
    const auto band = Sweep::corners(modelPoints(Sweep::frequencies(1, 100000, 10), [](double f) {
        const std::complex<double> jf(0, f);
        return -4.0 * (jf / 20.0) / (1.0 + jf / 20.0) / (1.0 + jf / 5000.0);
    }));
    ASSERT_EQ(band.at.size(), 2u);
    EXPECT_TRUE(band.at[0].rising);
    EXPECT_NEAR(band.at[0].f / 20, 1, 0.02);
    EXPECT_NEAR(band.at[1].f / 5000, 1, 0.02);
    EXPECT_NEAR(band.at[0].phase, -135, 3);
    EXPECT_NEAR(band.at[1].phase, 135, 3);

    // Hollow points take no part: a wild invalid point neither sets the reference nor a corner.
    auto pts = modelPoints(fs, [](double f) { return 1.0 / std::complex<double>(1, f / 1000); });
    pts[3].gain = 100;
    pts[3].valid = false;
    const auto still = Sweep::corners(pts);
    ASSERT_EQ(still.at.size(), 1u);
    EXPECT_NEAR(*still.refDb, 0, 0.01);
    EXPECT_TRUE(Sweep::corners({}).at.empty());
}

/// A board with a device between its first two pins: A0 carries the stimulus (the generator, or
/// the square output when only that is on), A1 the device's steady-state answer. Frames come as
/// the board's plan paces them, each at a random phase as free-running captures do.
struct DutBoard {
    ScopeRig& rig;
    std::function<std::complex<double>(double)> h;
    std::mt19937_64 rng{11};
    std::uint16_t seq = 0;
    double nextFrame = 0;

    void run(double seconds) {
        Scope& s = rig.s();
        const double end = rig.ports.clock.now + seconds;
        while (rig.ports.clock.now < end) {
            rig.ports.clock.advance(0.01);
            if (rig.ports.clock.now < nextFrame || !s.running()) continue;
            const Rate::Plan plan = s.plannedRate();
            const bool gen = s.genOn();
            const double f = gen ? s.genFreq() : s.sqFreq();
            const double phase = std::uniform_real_distribution<double>(0, 2 * pi)(rng);
            const std::complex<double> resp = h(f);
            Frame fr = boardFrame(s.pins(), plan.n, plan.perChannel, [&](int slot, double t) {
                const double w = 2 * pi * f * t + phase;
                if (gen) {
                    if (slot == 0) return 2.5 + 1.5 * std::sin(w);
                    return 2.5 + 1.5 * std::abs(resp) * std::sin(w + std::arg(resp));
                }
                // D6 wired to A0: a logic wave from 0 V to the rail. The device answers each of
                // its odd harmonics, (4 / pi) (2.5 V / k), up to the 39th.
                if (slot == 0) return std::sin(w) >= 0 ? 5.0 : 0.0;
                double v = 2.5 * std::abs(h(0));
                for (int k = 1; k <= 39; k += 2) {
                    const std::complex<double> hk = h(k * f);
                    v += 4 / pi * 2.5 / k * std::abs(hk) * std::sin(k * w + std::arg(hk));
                }
                return v;
            });
            fr.seq = ++seq;
            ingestFrame(s, fr);
            nextFrame = rig.ports.clock.now + plan.n / plan.perChannel + 0.02;
        }
    }
};

TEST(SweepRunner, OneKilohertzLowPassFrom20HzTo5kHz) {
    ScopeRig rig;
    Scope& s = rig.s();
    s.port.set("/dev/ttyACM0");
    ScopeSeam::needAutoset(s) = false;
    s.tdiv.set(0.002);
    s.genFreq.set(440);
    DutBoard board{rig, [](double f) { return 1.0 / std::complex<double>(1, f / 1000); }};
    board.run(0.1);

    s.sweeper->start();
    ASSERT_TRUE(s.sweeper->active());
    EXPECT_TRUE(s.sweeping);
    EXPECT_EQ(s.sweeper->planned(), 25);
    board.run(120);
    ASSERT_FALSE(s.sweeper->active());

    const auto& pts = s.sweeper->points();
    ASSERT_EQ(pts.size(), 25u);
    for (const auto& p : pts) {
        ASSERT_TRUE(p.gain && p.phase) << p.f;
        // Above 1.5 kHz the two-channel rate leaves fewer than 10 samples per period: hollow.
        EXPECT_EQ(p.valid, p.f <= 1500) << p.f << " Hz: " << p.reason;
        EXPECT_EQ(p.valid, p.reason.empty());
    }
    const Sweep::Corners c = Sweep::corners(pts);
    ASSERT_EQ(c.at.size(), 1u);
    EXPECT_NEAR(c.at[0].f, 1000, 50);    // within 5 %
    EXPECT_NEAR(c.at[0].phase, -45, 5);  // the model's phase at its -3 dB point

    // The oscilloscope is as it was before: timebase, generator, trigger.
    EXPECT_DOUBLE_EQ(s.tdiv(), 0.002);
    EXPECT_DOUBLE_EQ(s.genFreq(), 440);
    EXPECT_FALSE(s.genOn());
    EXPECT_FALSE(s.sweeping);
}

TEST(SweepRunner, SquareStimulusReadsTheCornerThroughTheKnownFundamental) {
    // The D6 wave reads 0 and 1023 on the input by nature; the points are trusted all the same,
    // and the corner of a 300 Hz low-pass comes out within 5 %.
    ScopeRig rig;
    Scope& s = rig.s();
    s.port.set("/dev/ttyACM0");
    ScopeSeam::needAutoset(s) = false;
    DutBoard board{rig, [](double f) { return 0.5 / std::complex<double>(1, f / 300); }};
    s.sweeper->settings.update([](auto& st) {
        st.stimulus = Stimulus::square;
        st.start = 30;
        st.stop = 1500;
        st.perDecade = 10;
    });
    s.sweeper->start();
    board.run(200);
    ASSERT_FALSE(s.sweeper->active());
    const auto& pts = s.sweeper->points();
    for (const auto& p : pts) {
        EXPECT_TRUE(p.valid) << p.f << " Hz: " << p.reason;
        ASSERT_TRUE(p.gain);
        // The device's gain to 2 %: the output's own harmonics folding near the fundamental.
        EXPECT_NEAR(*p.gain, 0.5 / std::hypot(1, p.f / 300), 0.01) << p.f;
    }
    const Sweep::Corners c = Sweep::corners(pts);
    ASSERT_EQ(c.at.size(), 1u);
    EXPECT_NEAR(c.at[0].f, 300, 15);
    EXPECT_NEAR(c.at[0].phase, -45, 5);
    // The square's fundamental: 2 / pi of the rail at half duty, less off it.
    EXPECT_NEAR(Sweep::squarePk(5, 0.5), 4 / pi * 2.5, 1e-12);
    EXPECT_NEAR(Sweep::squarePk(5, 0.25), 2 / pi * 5 * std::sin(pi / 4), 1e-12);
}

TEST(SweepRunner, SquareStimulusStopKeepsPointsAndRefusals) {
    ScopeRig rig;
    Scope& s = rig.s();
    s.port.set("/dev/ttyACM0");
    DutBoard board{rig, [](double f) { return 0.5 / std::complex<double>(1, f / 300); }};
    s.sweeper->settings.update([](auto& st) {
        st.stimulus = Stimulus::square;
        st.start = 100;
        st.stop = 1000;
        st.perDecade = 5;
    });
    s.sweeper->start();
    board.run(1.5);
    ASSERT_TRUE(s.sweeper->active());
    const auto some = s.sweeper->points().size();
    EXPECT_GE(some, 1u);
    EXPECT_TRUE(s.sqOn());
    EXPECT_FALSE(s.genOn());
    s.sweeper->stop();
    EXPECT_FALSE(s.sweeper->active());
    EXPECT_EQ(s.sweeper->points().size(), some);
    EXPECT_FALSE(s.sqOn());
    const auto& first = s.sweeper->points().front();
    ASSERT_TRUE(first.gain);
    EXPECT_NEAR(*first.gain, 0.5 / std::hypot(1, 100.0 / 300), 0.005);  // amplitudes to 1 %

    // One channel: nothing to compare; an empty range: nothing to sweep. Both say so.
    s.pins.set({0});
    s.sweeper->start();
    EXPECT_FALSE(s.sweeper->active());
    EXPECT_TRUE(s.note().starts_with("A sweep needs CH1 on the input and CH2")) << s.note();
    s.pins.set({0, 1});
    s.sweeper->settings.update([](auto& st) { st.start = 0; });
    s.sweeper->start();
    EXPECT_FALSE(s.sweeper->active());
    EXPECT_EQ(s.note(), "A sweep needs a start frequency above 0 Hz and not above the stop frequency.");
}

TEST(SweepRunner, NeedsABoard) {
    ScopeRig rig;
    Scope& s = rig.s();
    const ::Setup before = s.setup();
    s.sweeper->start();
    EXPECT_FALSE(s.sweeper->active());
    EXPECT_EQ(s.note(), "A sweep needs the Mega: plug it in over USB (or start with --demo).");
    EXPECT_FALSE(s.sweeping);
    expectSameSetup(before, s.setup());
}

TEST(SweepRunner, UnplugStopsKeepsPointsAndRestoresOnTheNextConnection) {
    ScopeRig rig;
    Scope& s = rig.s();
    s.start(false);
    rig.link->onPort("/dev/ttyACM0", "2.0");
    DutBoard board{rig, [](double f) { return 1.0 / std::complex<double>(1, f / 1000); }};
    board.run(3);  // the connection's autoset
    ASSERT_EQ(ScopeSeam::autosetPasses(s), 0);
    // Settings a sweep changes and some an autoset would change, away from both.
    s.trigMode.set("N");
    s.trigLevel.set(3.1);
    s.trigCh.set(1);
    s.running.set(false);
    s.genOn.set(true);
    s.genFreq.set(440);
    s.genShape.set("T");
    s.vdiv.set({0.2, 0.5, 1, 1});
    const ::Setup before = s.setup();
    s.sweeper->settings.update([](auto& st) {
        st.start = 100;
        st.stop = 1000;
        st.perDecade = 10;
    });
    s.sweeper->start();
    ASSERT_TRUE(s.sweeper->active());
    board.run(2.5);
    const auto some = s.sweeper->points().size();
    ASSERT_GE(some, 1u);

    rig.link->onPort(std::nullopt, "");
    EXPECT_FALSE(s.sweeper->active());
    EXPECT_FALSE(s.sweeping);
    EXPECT_EQ(s.sweeper->points().size(), some);
    EXPECT_TRUE(s.note().starts_with(fmt::format("The Mega went away: the sweep stopped after {} of 11 points.", some)))
        << s.note();
    expectSameSetup(before, s.setup());

    // Back again: the board is told the settings of before, and no autoset moves them.
    rig.lines();
    rig.link->onPort("/dev/ttyACM0", "2.0");
    const auto lines = rig.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "STOP"), lines.end());
    s.running.set(true);
    board.run(3);
    EXPECT_EQ(ScopeSeam::autosetPasses(s), 0);
    s.running.set(false);
    expectSameSetup(before, s.setup());

    // A later connection autosets as usual.
    rig.link->onPort(std::nullopt, "");
    rig.link->onPort("/dev/ttyACM0", "2.0");
    EXPECT_TRUE(ScopeSeam::needAutoset(s));
}

TEST(SweepRunner, SilentBoardGivesHollowPointsAndEnds) {
    ScopeRig rig;
    Scope& s = rig.s();
    s.port.set("/dev/ttyACM0");
    s.sweeper->settings.update([](auto& st) {
        st.start = 100;
        st.stop = 200;
        st.perDecade = 1;
    });
    s.sweeper->start();
    rig.ports.clock.advance(30);
    EXPECT_FALSE(s.sweeper->active());
    ASSERT_EQ(s.sweeper->points().size(), 2u);
    for (const auto& p : s.sweeper->points()) {
        EXPECT_FALSE(p.valid);
        EXPECT_FALSE(p.gain);
        EXPECT_EQ(p.reason, "No frame arrived in time.");
    }
}

TEST(SweepRunner, DemoModelsItsAmplifierOnlyWhileSweeping) {
    ScopeRig rig;
    Scope& s = rig.s();
    s.demo.set(true);
    ScopeSeam::needAutoset(s) = false;
    s.start(true);
    s.sweeper->settings.update([](auto& st) {
        st.start = 10;
        st.stop = 1500;
        st.perDecade = 8;
    });
    s.sweeper->start();
    rig.ports.clock.advance(200);
    ASSERT_FALSE(s.sweeper->active());
    const Sweep::Corners c = Sweep::corners(s.sweeper->points());
    // The demo's amplifier: gain 3.73 (0.821 V out for 0.22 V in) with a 40 Hz coupling and a
    // 1 kHz roll-off. Those are only 25 apart, so the peak and the -3 dB points are found on the
    // model itself: by bisection in log frequency either side of the peak.
    const auto model = [](double f) {
        const std::complex<double> jf(0, f);
        return -0.821 / 0.22 * (jf / 40.0) / (1.0 + jf / 40.0) / (1.0 + jf / 1000.0);
    };
    const double peakF = std::sqrt(40.0 * 1000.0);
    const double level = std::abs(model(peakF)) / std::sqrt(2.0);
    const auto solve = [&](double lo, double hi) {
        for (int i = 0; i < 60; ++i) {
            const double mid = std::sqrt(lo * hi);
            ((std::abs(model(mid)) < level) == (std::abs(model(lo)) < level) ? lo : hi) = mid;
        }
        return lo;
    };
    const double lower = solve(1, peakF), upper = solve(peakF, 1e5);
    ASSERT_TRUE(c.refDb);
    EXPECT_NEAR(*c.refDb, 20 * std::log10(std::abs(model(peakF))), 0.1);
    ASSERT_EQ(c.at.size(), 2u);
    // Within 3 % and 3 degrees: 0.125-decade steps and a count of demo noise on 0.22 V.
    EXPECT_NEAR(c.at[0].f / lower, 1, 0.03);
    EXPECT_NEAR(c.at[1].f / upper, 1, 0.03);
    EXPECT_NEAR(c.at[0].phase, std::arg(model(lower)) * 180 / pi, 3);
    EXPECT_NEAR(c.at[1].phase, std::arg(model(upper)) * 180 / pi, 3);

    // After the sweep A1 is the plain inverting amplifier again: 0.821 V at 1 kHz.
    s.genOn.set(false);
    s.demoTick();
    const Trace a1 = s.trace(*s.frame, 1);
    const auto [lo, hi] = std::minmax_element(a1.v.begin(), a1.v.end());
    EXPECT_NEAR((*hi - *lo) / 2, 0.821, 0.02);
}

TEST(SweepExport, CsvBesideTheCaptures) {
    namespace fs = std::filesystem;
    const TempDir home("tavrel-sweep");
    ASSERT_FALSE(home.path.empty());
    ScopeRig rig({}, home.path.string());
    Scope& s = rig.s();
    EXPECT_FALSE(s.sweeper->exportSweep(std::nullopt));
    EXPECT_EQ(s.note(), "Nothing swept yet.");

    s.sweeper->points.set({{100, 0.5, -30.25, true, ""},
                           {2000, std::nullopt, std::nullopt, false, "No frame."},
                           {3000, std::nullopt, std::nullopt, false,
                            "Above 1.50 kHz: fewer than 10 samples, \"quoted\"\nNo frame."}});
    const auto base = s.sweeper->exportSweep(std::vector<std::uint8_t>{1, 2, 3});
    ASSERT_TRUE(base);
    std::ifstream in(*base + ".csv");
    std::stringstream text;
    text << in.rdbuf();
    const std::string csv = text.str();
    EXPECT_TRUE(csv.starts_with("# Tavrel frequency response, ")) << csv;
    EXPECT_NE(csv.find("# stimulus D10 sine, input CH1, output CH2, 10 points per decade, settle 0.200 s, "
                       "median of 5 frames\n"
                       "freq_Hz,gain,gain_dB,phase_deg,valid,reason\n"
                       "100.0000,0.5,-6.021,-30.25,1,\n"
                       "2000.0000,,,,0,No frame.\n"
                       "3000.0000,,,,0,\"Above 1.50 kHz: fewer than 10 samples, \"\"quoted\"\"; No frame.\"\n"),
              std::string::npos)
        << csv;
    EXPECT_EQ(fs::file_size(*base + ".png"), 3u);
    EXPECT_TRUE(fs::path(*base).filename().string().starts_with("sweep_"));
    EXPECT_TRUE(s.note().starts_with("Saved sweep_")) << s.note();
}

}  // namespace
