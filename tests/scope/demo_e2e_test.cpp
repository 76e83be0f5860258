// The whole program without a board: the demo instrument on the manual clock drives autoset, the
// readout and the amplifier figures exactly as a board would.
#include <gtest/gtest.h>

#include <cmath>

#include "dmm/dmm_state.hpp"
#include "fixtures/scope_seam.hpp"
#include "scope/readout.hpp"
#include "scope_fixture.hpp"

namespace {

TEST(DemoEndToEnd, AutosetsAndMeasuresTheSyntheticAmplifier) {
    ScopeRig rig;
    Scope& s = rig.s();
    s.start(true);
    EXPECT_EQ(s.port(), "demo (synthetic signals)");
    EXPECT_EQ(s.firmware(), "2.1 demo");

    rig.ports.clock.advance(2.0);

    // 60 ticks: autoset has long finished (it needs 8 frames) and chose A1, the larger swing.
    EXPECT_EQ(ScopeSeam::demoSeq(s), 60);
    EXPECT_EQ(s.note(), "Auto-set: 1.00 kHz on CH2");
    EXPECT_EQ(s.trigCh(), 1);
    EXPECT_TRUE(s.trigRising());
    EXPECT_EQ(ScopeSeam::autosetPasses(s), 0);
    EXPECT_DOUBLE_EQ(s.tdiv(), 0.0005);  // three periods of 1 kHz fit the first 1-2-5 step
    // A1 swings 3.115 ... 4.757 V: the trigger sits near the middle.
    EXPECT_NEAR(s.trigLevel(), 3.936, 0.02);

    const Readout& r = *s.readout;
    const auto& ch1 = r.stats()[0];
    ASSERT_TRUE(ch1);
    ASSERT_TRUE(ch1->freq);
    EXPECT_NEAR(*ch1->freq, 1000, 10);
    // 2 × 0.22 V, within the noise and rounding of the peaks (about 1.5 counts of 4.86 mV each).
    EXPECT_NEAR(ch1->max - ch1->min, 0.44, 0.015);
    ASSERT_TRUE(r.stats()[1]);
    EXPECT_FALSE(r.stats()[2]);

    // The ratio of fundamentals, 0.821 / 0.22, with the inverting stage's half-turn of phase.
    ASSERT_TRUE(r.gain());
    EXPECT_NEAR(*r.gain(), 0.821 / 0.22, 0.05);
    ASSERT_TRUE(r.phase());
    EXPECT_NEAR(std::fabs(*r.phase()), 180, 3);

    // Demo mode sends nothing, whatever autoset changed.
    EXPECT_TRUE(rig.lines().empty());
}

TEST(DemoEndToEnd, MultimeterScreenOnDemoReadings) {
    ScopeRig rig({"--dmm", "--demo"});
    Scope& s = rig.s();
    s.start(true);
    EXPECT_EQ(s.view(), 1);
    rig.ports.clock.advance(1.0);
    EXPECT_FALSE(s.frame);  // DC volts come as readings, not frames
    ASSERT_TRUE(rig.dmm->value());
    EXPECT_NEAR(*rig.dmm->value(), 3.3, 0.002);
    EXPECT_TRUE(rig.lines().empty());
}

}  // namespace
