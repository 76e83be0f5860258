// The demo instrument: synthetic frames through the real parser and intake, following the
// settings, and the multimeter's synthetic readings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "analysis/measure.hpp"
#include "analysis/rate.hpp"
#include "dmm/dmm_state.hpp"
#include "fixtures/scope_seam.hpp"
#include "scope_fixture.hpp"

namespace {

// One count of the 10-bit converter on the 4.98 V demo rail is 4.86 mV; a sample is off by at most
// half a count of rounding plus one count of noise.
constexpr double count = 4.98 / 1024;
constexpr double sampleTol = 1.5 * count;

struct DemoRig : ScopeRig {
    DemoRig() {
        // Demo mode without the timer, so each test ticks by hand; no autoset, so the settings stay.
        s().demo.set(true);
        ScopeSeam::needAutoset(s()) = false;
    }

    // Ticks once and returns the new frame, which must exist.
    const Frame& tick() {
        const auto before = s().history.size();
        s().demoTick();
        EXPECT_GT(s().history.size(), before);
        return *s().frame;
    }
};

double fractionAbove(const std::vector<double>& v, double level) {
    return static_cast<double>(std::count_if(v.begin(), v.end(), [&](double x) { return x > level; })) /
           static_cast<double>(v.size());
}

TEST(DemoInstrument, OneChannelSineFramesCountUp) {
    DemoRig rig;
    rig.s().pins.set({0});
    const Rate::Plan plan = rig.s().plannedRate();
    const auto tm = Rate::timer(plan.perChannel, 1);
    ASSERT_TRUE(tm);
    for (std::uint16_t seq : {1, 2, 3}) {
        const Frame& f = rig.tick();
        EXPECT_EQ(f.seq, seq);
        EXPECT_EQ(f.pins, std::vector<int>{0});
        EXPECT_EQ(f.n, plan.n);
        EXPECT_EQ(f.trigPos, plan.n / 2);
        EXPECT_EQ(f.tps, tm->tps);
        EXPECT_EQ(f.ttop, tm->ttop);
        EXPECT_DOUBLE_EQ(f.vcc, 4.98);
        EXPECT_EQ(f.flags, 0);

        const Trace tr = f.channel(0);
        const Stats st = Measure::stats(tr.t, tr.v);
        // A 1 kHz sine of 0.22 V amplitude around 0.738 V; sampling 30 times a period misses the
        // crest by at most 0.22 * (1 - cos(π / 30)) = 1.2 mV.
        EXPECT_NEAR(st.max, 0.958, sampleTol + 0.0012);
        EXPECT_NEAR(st.min, 0.518, sampleTol + 0.0012);
        EXPECT_NEAR(st.mean, 0.738, count);
        ASSERT_TRUE(st.freq);
        EXPECT_NEAR(*st.freq, 1000, 10);
    }
    EXPECT_EQ(ScopeSeam::demoSeq(rig.s()), 3);
    EXPECT_TRUE(rig.lines().empty());  // demo mode sends nothing
}

TEST(DemoInstrument, ConsecutiveFramesAreShiftedAgainstTheTrigger) {
    DemoRig rig;
    rig.s().pins.set({0});
    // The counter before the tick picks the shift: 0 µs for the first frame, 10 µs for the second,
    // which moves the trigger sample 2π · 0.01 up the sine: +13.8 mV.
    const std::vector<double> want{0.738, 0.738 + 0.22 * std::sin(2 * std::numbers::pi * 0.01)};
    for (double w : want) {
        const Frame& f = rig.tick();
        EXPECT_NEAR(f.channel(0).v[static_cast<std::size_t>(f.trigPos)], w, sampleTol);
    }
}

TEST(DemoInstrument, AmplifierOutputOnA1IsInverted) {
    DemoRig rig;
    rig.s().genOn.set(true);  // amplitude 0.55: the nominal drive
    const Frame& f = rig.tick();
    const Trace a0 = f.channel(0);
    const Trace a1 = f.channel(1);
    const auto w = Measure::window(a0.t, a0.v);
    ASSERT_TRUE(w);
    const auto win = std::make_pair(w->t0, w->t1);
    const Stats s0 = Measure::stats(a0.t, a0.v, w->f, win);
    const Stats s1 = Measure::stats(a1.t, a1.v, w->f, win);
    ASSERT_TRUE(s0.fundPk && s1.fundPk && s0.fundPhase && s1.fundPhase && s1.thd);
    EXPECT_NEAR(*s0.fundPk, 0.22, 0.004);
    EXPECT_NEAR(*s1.fundPk, 0.821, 0.004);
    // The distortion's h² term lifts the mean by 0.01 V and adds 0.01 V of second harmonic.
    EXPECT_NEAR(s1.mean, 3.926, 2 * count);
    EXPECT_NEAR(*s1.thd, 0.012, 0.004);
    const double phase = std::remainder(*s1.fundPhase - *s0.fundPhase, 2 * std::numbers::pi);
    EXPECT_NEAR(std::fabs(phase), std::numbers::pi, 0.05);
}

TEST(DemoInstrument, SignalsFollowTheGeneratorSettings) {
    DemoRig rig;
    rig.s().pins.set({0});
    rig.s().genOn.set(true);
    rig.s().genAmp.set(0.275);  // half the nominal drive
    rig.s().genFreq.set(2000);

    struct Case {
        std::string shape;
        bool rampsUp;
    };
    for (const Case& c : {Case{"S", false}, Case{"T", false}, Case{"W", true}}) {
        rig.s().genShape.set(c.shape);
        const Trace tr = rig.tick().channel(0);
        const Stats st = Measure::stats(tr.t, tr.v);
        EXPECT_NEAR(st.max - st.min, 0.22, 2 * sampleTol + 0.002) << c.shape;
        ASSERT_TRUE(st.freq) << c.shape;
        EXPECT_NEAR(*st.freq, 2000, 40) << c.shape;
        // A saw climbs on almost every sample and falls once a period.
        int rises = 0;
        for (std::size_t i = 1; i < tr.v.size(); ++i) rises += tr.v[i] > tr.v[i - 1];
        const double share = static_cast<double>(rises) / static_cast<double>(tr.v.size() - 1);
        if (c.rampsUp)
            EXPECT_GT(share, 0.8) << c.shape;
        else
            EXPECT_LT(share, 0.7) << c.shape;
    }
}

TEST(DemoInstrument, PhaseIsTheFractionOfThePeriodRaisedByOneBeforeTheTrigger) {
    // With a negative frequency (any number can be typed) the rule visibly differs from a plain
    // floor: the saw sits at h in [1, 3) before the trigger and in (-3, -1] from it on.
    DemoRig rig;
    rig.s().pins.set({0});
    rig.s().genOn.set(true);
    rig.s().genShape.set("W");
    rig.s().genFreq.set(-1000);
    const Trace tr = rig.tick().channel(0);  // the first frame: no shift against the trigger
    ASSERT_FALSE(tr.v.empty());
    for (std::size_t i = 0; i < tr.v.size(); ++i) {
        if (tr.t[i] < 0)
            EXPECT_GE(tr.v[i], 0.738 + 0.22 - sampleTol) << i;
        else
            EXPECT_LE(tr.v[i], 0.738 - 0.22 + sampleTol) << i;
    }
}

TEST(DemoInstrument, OtherPinsCarryTheSquareWave) {
    DemoRig rig;
    rig.s().pins.set({5});
    rig.s().tdiv.set(0.001);  // 10 whole periods of 1 kHz
    const Trace off = rig.tick().channel(0);
    EXPECT_NEAR(*std::max_element(off.v.begin(), off.v.end()), 4.6, sampleTol);
    EXPECT_NEAR(*std::min_element(off.v.begin(), off.v.end()), 0.2, sampleTol);
    // 30 samples a period place each edge within one sample: 1/30 of the share.
    EXPECT_NEAR(fractionAbove(off.v, 2.4), 0.25, 0.034);

    rig.s().sqOn.set(true);
    rig.s().sqDuty.set(0.1);
    rig.s().sqFreq.set(50);  // the demo runs it at the generator frequency all the same
    const Trace on = rig.tick().channel(0);
    EXPECT_NEAR(fractionAbove(on.v, 2.4), 0.1, 0.034);
    const Stats st = Measure::stats(on.t, on.v);
    ASSERT_TRUE(st.freq);
    EXPECT_NEAR(*st.freq, 1000, 20);
}

TEST(DemoInstrument, StoppedAcquisitionFreezesThePicture) {
    DemoRig rig;
    rig.tick();
    rig.s().running.set(false);
    for (int i = 0; i < 5; ++i) rig.s().demoTick();
    EXPECT_EQ(rig.s().history.size(), 1u);
    EXPECT_EQ(rig.s().frame->seq, 1);
    EXPECT_EQ(ScopeSeam::demoSeq(rig.s()), 1);

    rig.s().running.set(true);
    EXPECT_EQ(rig.tick().seq, 2);
}

TEST(DemoInstrument, FrameCounterWraps) {
    DemoRig rig;
    ScopeSeam::demoSeq(rig.s()) = 65534;
    EXPECT_EQ(rig.tick().seq, 65535);
    EXPECT_EQ(rig.tick().seq, 0);
    EXPECT_EQ(rig.tick().seq, 1);
}

TEST(DemoInstrument, MultimeterScreenTicksTheMultimeterInstead) {
    // Each multimeter reading takes exactly one random draw, so counting draws counts readings.
    FakePorts fake;
    int draws = 0;
    Ports ports = fake.make();
    ports.uniform = [&draws] {
        ++draws;
        return 0.5;
    };
    Scope s(std::move(ports));
    DmmState dmm(s);
    s.demo.set(true);
    s.view.set(1);
    dmm.select(DmmMode::vdc);

    for (int i = 0; i < 7; ++i) s.demoTick();
    EXPECT_EQ(dmm.text(), "\u2026");  // the first reading comes on the 8th tick
    for (int i = 0; i < 233; ++i) s.demoTick();
    // 240 ticks (8 s) at one reading per 8: about 30, however the sum of thirtieths rounds.
    EXPECT_NEAR(draws, 30, 1);
    EXPECT_FALSE(s.frame);
    EXPECT_EQ(ScopeSeam::demoSeq(s), 0);
    EXPECT_EQ(dmm.text(), "3.301 V");
    EXPECT_EQ(dmm.detail(), "A2 \u00B7 0\u20135 V \u00B7 rail 4.98 V");

    // The ohms reading includes the null, so the display does not depend on it.
    dmm.nullOhm.set(1234);
    dmm.select(DmmMode::ohm);
    for (int i = 0; i < 8; ++i) s.demoTick();
    ASSERT_TRUE(dmm.value());
    EXPECT_NEAR(*dmm.value(), 4700, 3);

    const std::vector<std::pair<DmmMode, double>> others{
        {DmmMode::diode, 0.652}, {DmmMode::cap, 4.7e-7}, {DmmMode::freq, 1000}};
    for (const auto& [m, want] : others) {
        dmm.select(m);
        for (int i = 0; i < 8; ++i) s.demoTick();
        ASSERT_TRUE(dmm.value()) << label(m);
        EXPECT_NEAR(*dmm.value(), want, want * 0.01) << label(m);
    }

    // AC volts is measured from scope frames of the meter's pin, so frames flow again, of that
    // pin alone, and reach the multimeter.
    dmm.select(DmmMode::vac);
    dmm.vPin.set(0);
    s.demoTick();
    ASSERT_TRUE(s.frame);
    EXPECT_EQ(s.frame->seq, 1);
    EXPECT_EQ(s.frame->pins, std::vector<int>{0});
    ASSERT_TRUE(dmm.value());
    // A0's 0.22 V sine: 0.156 V RMS.
    EXPECT_NEAR(*dmm.value(), 0.22 / std::numbers::sqrt2, 0.004);
    EXPECT_NE(dmm.detail().find("A0"), std::string::npos) << dmm.detail();
    // On A2 the demo has its square wave, 0.2 / 4.6 V, high a quarter of each 1 kHz period: 3 of
    // the 10 samples a period at 10 kS/s, so 4.4 × √(0.3 × 0.7) V RMS.
    dmm.vPin.set(2);
    s.demoTick();
    EXPECT_EQ(s.frame->pins, std::vector<int>{2});
    ASSERT_TRUE(dmm.value());
    EXPECT_NEAR(*dmm.value(), 4.4 * std::sqrt(0.3 * 0.7), 0.02);
    EXPECT_NE(dmm.detail().find("A2"), std::string::npos) << dmm.detail();
}

}  // namespace
