#include "scope/readout.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "board_signal.hpp"
#include "fixtures/scope_seam.hpp"
#include "scope/doubt.hpp"
#include "scope_fixture.hpp"

namespace {

using std::numbers::pi;

// Two-channel frames at the board's 15 kS/s per channel: 150 samples hold 10 periods of 1 kHz.
// Quantisation to one converter step (5 V / 1024 = 4.9 mV) is the only error in these frames; a
// fit over ~140 samples averages it down to well under a step, so one step is a safe bound on
// fitted amplitudes and one step over the amplitude (in radians) on phases.
constexpr double step = 5.0 / 1024;

Frame sines(std::vector<int> pins, double a1, double a2, double phase2Deg) {
    return boardFrame(pins, 150, 15000, [&](int slot, double t) {
        const double w = 2 * pi * 1000 * t;
        if (slot == 0) return 2.5 + a1 * std::cos(w);
        if (slot == 1) return 2.5 + a2 * std::cos(w + phase2Deg * pi / 180);
        return 1.0;
    });
}

struct ReadoutRig : ::testing::Test {
    ScopeRig rig;
    Scope& s = rig.s();
    Readout& r = *s.readout;
    ReadoutRig() { ScopeSeam::needAutoset(s) = false; }
    void tick() { rig.ports.clock.advance(Readout::refreshSeconds); }
};

TEST(ReadoutMedian, EvenOddAndEmpty) {
    EXPECT_FALSE(Readout::med({}));
    EXPECT_EQ(Readout::med({3}), 3);
    EXPECT_EQ(Readout::med({5, 1, 3}), 3);
    EXPECT_EQ(Readout::med({4, 1, 3, 2}), 2.5);  // the mean of the two middle values
    EXPECT_EQ(Readout::med({-1, 7}), 3);
    // A NaN is no measurement: it is left out rather than breaking the ordering.
    const double nan = std::nan("");
    EXPECT_EQ(Readout::med({nan, 5, 1, nan, 3}), 3);
    EXPECT_FALSE(Readout::med({nan}));
}

TEST(ReadoutMedian, FieldByField) {
    EXPECT_FALSE(Readout::median({}));
    Stats a, b, c;
    a.mean = 1, b.mean = 2, c.mean = 10;
    a.freq = 100, c.freq = 200;            // b has no frequency: the median is over the two present
    a.fundPhase = 0.5, b.fundPhase = 1.0;  // c, the newest, has none
    const auto m = Readout::median({a, b, c});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->mean, 2);
    EXPECT_EQ(m->freq, 150);
    EXPECT_FALSE(m->duty);
    EXPECT_FALSE(m->fundPhase) << "the phase is the newest entry's, not a median";
    c.fundPhase = -3.0;
    EXPECT_EQ(Readout::median({a, b, c})->fundPhase, -3.0);
}

TEST_F(ReadoutRig, NothingBeforeTheFirstFrame) {
    int wakes = 0;
    r.listen([&] { ++wakes; });
    rig.ports.clock.advance(1.0);
    for (const auto& slot : r.stats()) EXPECT_FALSE(slot);
    EXPECT_FALSE(r.gain());
    EXPECT_FALSE(r.phase());
    EXPECT_EQ(wakes, 0);
}

TEST_F(ReadoutRig, TwoPinsFillTwoSlotsWithGainAndPhase) {
    ingestFrame(s, sines({0, 1}, 0.5, 1.5, 30));
    tick();
    ASSERT_TRUE(r.stats()[0] && r.stats()[1]);
    EXPECT_FALSE(r.stats()[2]);
    EXPECT_FALSE(r.stats()[3]);
    EXPECT_NEAR(*r.stats()[0]->freq, 1000, 5);  // crossings interpolated between 15 samples per period
    EXPECT_NEAR(*r.stats()[1]->fundPk, 1.5, step);
    ASSERT_TRUE(r.gain() && r.phase());
    // Gain 3 from amplitudes each within a step: 3 x (1 + step / 0.5) bounds it.
    EXPECT_NEAR(*r.gain(), 3, 3 * step / 0.5 * 2);
    EXPECT_NEAR(*r.phase(), 30, step / 0.5 * 180 / pi);  // positive: CH2 leads
}

TEST_F(ReadoutRig, EvenCountOfFramesTakesTheMeanOfTheMiddleTwo) {
    ingestFrame(s, sines({0, 1}, 0.5, 1, 0));
    ingestFrame(s, sines({0, 1}, 1.0, 1, 0));
    tick();
    ASSERT_TRUE(r.stats()[0] && r.stats()[0]->fundPk);
    EXPECT_NEAR(*r.stats()[0]->fundPk, 0.75, step);
    EXPECT_NEAR(*r.gain(), (2.0 + 1.0) / 2, 4 * step / 0.5);
}

TEST_F(ReadoutRig, PhasesEitherSideOfHalfATurnStayTogether) {
    // +179 and -179 are two degrees apart; their median is 180, where a plain median says 0.
    ingestFrame(s, sines({0, 1}, 1, 1, 179));
    ingestFrame(s, sines({0, 1}, 1, 1, -179));
    tick();
    ASSERT_TRUE(r.phase());
    EXPECT_NEAR(std::fabs(*r.phase()), 180, step * 180 / pi);
    EXPECT_LE(std::fabs(*r.phase()), 180);
}

TEST_F(ReadoutRig, OnlyFramesWithTheCurrentPinsCount) {
    for (int i = 0; i < 3; ++i) ingestFrame(s, sines({0, 1}, 1.0, 1, 0));
    for (int i = 0; i < 2; ++i) ingestFrame(s, sines({0, 1, 2}, 2.0, 1, 0));
    tick();
    ASSERT_TRUE(r.stats()[0] && r.stats()[2]);
    EXPECT_NEAR(*r.stats()[0]->fundPk, 2.0, step);
    EXPECT_NEAR(r.stats()[2]->mean, 1.0, step);

    // Of ten compatible frames only the newest eight are measured.
    for (int i = 0; i < 2; ++i) ingestFrame(s, sines({0, 1}, 2.0, 1, 0));
    for (int i = 0; i < 8; ++i) ingestFrame(s, sines({0, 1}, 0.5, 1, 0));
    tick();
    EXPECT_NEAR(*r.stats()[0]->fundPk, 0.5, step);
    EXPECT_FALSE(r.stats()[2]);
}

TEST_F(ReadoutRig, HoldFreezesEverything) {
    ingestFrame(s, sines({0, 1}, 1.0, 2, 10));
    tick();
    const auto frozen = r.stats()[0]->fundPk;
    const auto gain = r.gain();
    r.hold.set(true);
    for (int i = 0; i < 10; ++i) ingestFrame(s, sines({0}, 0.3, 0, 0));
    rig.ports.clock.advance(3.0);
    EXPECT_EQ(r.stats()[0]->fundPk, frozen);
    EXPECT_TRUE(r.stats()[1]);
    EXPECT_EQ(r.gain(), gain);
    r.hold.set(false);
    tick();
    EXPECT_NEAR(*r.stats()[0]->fundPk, 0.3, step);
    EXPECT_FALSE(r.stats()[1]);
    EXPECT_FALSE(r.gain());
    EXPECT_FALSE(r.phase());
}

TEST_F(ReadoutRig, ChannelOneWithoutAPeriodFitsEachChannelOnItsOwn) {
    // CH1 flat: no window, so CH2 is fitted on its own crossings and there is no gain or phase.
    ingestFrame(s, boardFrame({0, 1}, 150, 15000,
                              [](int slot, double t) { return slot == 0 ? 1.0 : 2.5 + std::cos(2 * pi * 1000 * t); }));
    tick();
    ASSERT_TRUE(r.stats()[1] && r.stats()[1]->fundPk);
    EXPECT_NEAR(*r.stats()[1]->fundPk, 1, step);
    EXPECT_FALSE(r.stats()[0]->fundPk);
    EXPECT_FALSE(r.gain());
    EXPECT_FALSE(r.phase());
}

TEST_F(ReadoutRig, AFlatChannelHasNoFundamentalGainOrPhase) {
    // CH2 fitted at CH1's frequency: a level held still (mid-range, or stuck at either rail) fits
    // a fundamental of rounding noise, ~1e-17 V, which once gave THD of 48-228 % and a random phase.
    for (const double level : {1.0, 0.0, 6.0}) {
        ScopeRig fresh;
        Scope& sc = fresh.s();
        ScopeSeam::needAutoset(sc) = false;
        for (int i = 0; i < 3; ++i)
            ingestFrame(sc, boardFrame({0, 1}, 150, 15000, [&](int slot, double t) {
                            return slot == 0 ? 2.5 + std::cos(2 * pi * 1000 * t) : level;
                        }));
        fresh.ports.clock.advance(Readout::refreshSeconds);
        const Readout& rd = *sc.readout;
        ASSERT_TRUE(rd.stats()[1]) << level;
        EXPECT_FALSE(rd.stats()[1]->fundPk) << level;
        EXPECT_FALSE(rd.stats()[1]->fundPhase) << level;
        EXPECT_FALSE(rd.stats()[1]->thd) << level;
        EXPECT_FALSE(rd.gain()) << level;
        EXPECT_FALSE(rd.phase()) << level;
        ASSERT_TRUE(rd.facts()[1]);
        EXPECT_TRUE(rd.facts()[1]->unresolved) << level;
        EXPECT_TRUE(rd.stats()[0]->fundPk) << "CH1 keeps its own fit";

        sc.capture("rl1");
        EXPECT_TRUE(sc.cap().empty()) << "an amplifier capture stores nothing for a flat CH2";
        EXPECT_EQ(sc.note(), "No steady signal on CH2 to capture.");
    }
}

TEST_F(ReadoutRig, ANoisyDcChannelHasNoTimingFigures) {
    // CH1 a DC level with three converter steps of noise; CH2 a 1 kHz sine. The noise's crossings
    // would give a "frequency", a duty and edge times of the noise.
    std::mt19937_64 rng(22);
    std::uniform_int_distribution<int> codes(-1, 1);
    for (int i = 0; i < 8; ++i)
        ingestFrame(s, boardFrame({0, 1}, 150, 15000, [&](int slot, double t) {
                        return slot == 0 ? 1.2 + step * codes(rng) : 2.5 + std::cos(2 * pi * 1000 * t);
                    }));
    tick();
    ASSERT_TRUE(r.stats()[0] && r.facts()[0]);
    const Stats& noisy = *r.stats()[0];
    EXPECT_GE(noisy.max - noisy.min, 2 * step * 0.99) << "the test's noise spans three codes";
    EXPECT_FALSE(noisy.freq || noisy.duty || noisy.rise || noisy.fall || noisy.fundPk);
    for (Quantity q : {Quantity::freq, Quantity::period, Quantity::duty, Quantity::riseFall, Quantity::fundPk}) {
        const Doubt d = Doubts::cell(q, r.stats()[0], r.facts()[0]);
        EXPECT_EQ(d.reason, Doubts::noise) << static_cast<int>(q);
        EXPECT_TRUE(d.absent);
    }
    EXPECT_FALSE(Doubts::cell(Quantity::mean, r.stats()[0], r.facts()[0]));
    EXPECT_FALSE(r.facts()[0]->ch1Window) << "nothing to fit CH2 at";
    ASSERT_TRUE(r.stats()[1] && r.stats()[1]->freq && r.stats()[1]->fundPk) << "CH2 measured on its own";
    EXPECT_NEAR(*r.stats()[1]->freq, 1000, 10);
    EXPECT_EQ(Doubts::gain(2, r.stats()[0], r.facts()[0], r.stats()[1], r.facts()[1], r.gain()).reason,
              std::string("CH1: ") + Doubts::noise);
}

TEST_F(ReadoutRig, FactsBehindTheNumbers) {
    // CH1 a 1 kHz sine that hits both rails; CH2 a small sine of one step's swing; 15 kS/s.
    ingestFrame(s, boardFrame({0, 1}, 150, 15000, [](int slot, double t) {
                    const double c = std::cos(2 * pi * 1000 * t);
                    return slot == 0 ? 2.5 + 3 * c : 2.5 + step * 0.6 * c;
                }));
    tick();
    ASSERT_TRUE(r.facts()[0] && r.facts()[1]);
    EXPECT_FALSE(r.facts()[2]);
    const SignalFacts& a = *r.facts()[0];
    EXPECT_TRUE(a.clips);
    EXPECT_FALSE(r.facts()[1]->clips);
    EXPECT_TRUE(a.ch1Window);
    EXPECT_DOUBLE_EQ(a.step, step);
    EXPECT_NEAR(a.sampleInterval, 1 / 15000.0, 1e-6);  // the board's timer is within 0.1 % of the rate asked
    EXPECT_NEAR(a.span, 149 / 15000.0, 1e-5);
}

TEST(ReadoutMedian, PhasesThatAreNotNumbersAreLeftOut) {
    const double nan = std::nan("");
    EXPECT_EQ(Readout::medianPhase({nan, 10, 20}), 15);  // a NaN first once poisoned every sample
    EXPECT_EQ(Readout::medianPhase({10, nan, 20}), 15);
    EXPECT_FALSE(Readout::medianPhase({nan, nan}));
    EXPECT_FALSE(Readout::medianPhase({}));
    EXPECT_NEAR(std::fabs(*Readout::medianPhase({179, -179})), 180, 1e-9);
}

TEST(ReadoutLifetime, TimerTicksAfterTheScopeIsGoneDoNothing) {
    ScopeRig rig;
    ingestFrame(rig.s(), sines({0, 1}, 1, 1, 0));
    rig.dmm.reset();  // the multimeter detaches from a living Scope, as in the program
    rig.scope.reset();
    rig.ports.clock.advance(1.0);  // must not touch the destroyed readout (ASan would say)
    SUCCEED();
}

}  // namespace
