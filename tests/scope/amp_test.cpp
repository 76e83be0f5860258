/*
 * Checks the input and output resistance of an amplifier, worked out from pairs of captured signal
 * levels. A test puts a level on CH2, and capture stores it in the cap table under a name. From
 * there rinValue reads the rin pair and routValue the rl pair, and each stays empty until both of
 * its levels are present and plausible.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "board_signal.hpp"
#include "fixtures/scope_seam.hpp"
#include "scope/readout.hpp"
#include "scope_fixture.hpp"

namespace {

Stats withFund(double pk) {
    Stats s;
    s.fundPk = pk;
    return s;
}

struct Amp : ::testing::Test {
    ScopeRig rig;
    Scope& s = rig.s();
    Amp() { ScopeSeam::needAutoset(s) = false; }
    // CH1 stays at 1 so that the number captured equals the level given for CH2. An empty x means
    // CH2 has no figures at all.
    void ch2(std::optional<Stats> x) { s.readout->stats.set({withFund(1), x, std::nullopt, std::nullopt}); }
};

TEST_F(Amp, InputResistanceFromTwoCaptures) {
    ch2(withFund(1.0));
    s.capture("rin0");
    ch2(withFund(0.5));
    s.capture("rin1");
    ASSERT_TRUE(s.rinValue());
    EXPECT_NEAR(*s.rinValue(), 15100, 1e-9);  // half the level: Rin equals Rs
    s.ampRs.set(10000);                       // the stored levels are reused with the new resistor
    EXPECT_NEAR(*s.rinValue(), 10000, 1e-9);
}

TEST_F(Amp, OutputResistanceFromTwoLoads) {
    ch2(withFund(1.0));
    s.capture("rl1");
    ch2(withFund(0.5));
    s.capture("rl2");
    ASSERT_TRUE(s.routValue());
    // The level sags by 0.5 V while the load current grows from 0.1 mA into 10 kilohms to 2.27 mA
    // into 220 ohms.
    EXPECT_NEAR(*s.routValue(), 0.5 / (0.5 / 220 - 1.0 / 10000), 1e-9);  // about 230 ohms
}

TEST(AmpValues, AbsentUntilTheLevelsMakeSense) {
    struct Case {
        std::map<std::string, double> cap;
        bool rin, rout;
    };
    // In the last row Rin is 15100 x 0.9 / 0.1, about 136 kilohms, and Rout is 0.1 / (0.9 / 220 -
    // 1 / 10000), about 25 ohms.
    const Case cases[] = {
        {{}, false, false},
        {{{"rin0", 1.0}}, false, false},
        {{{"rin0", 0.5}, {"rin1", 0.5}}, false, false},  // not lower with Rs in series
        {{{"rin0", 0.5}, {"rin1", 0.7}}, false, false},
        {{{"rin0", 0.5}, {"rin1", 0.0}}, false, false},
        {{{"rl1", 1.0}}, false, false},
        {{{"rl1", 1.0}, {"rl2", 0.01}}, false, false},  // d = 0.01/220 - 1/10000 < 0
        // d > 0 but the output rose under the heavier load: Rout = -0.1 / d = -37 ohms
        {{{"rl1", 0.5}, {"rl2", 0.6}}, false, false},
        {{{"rl1", 0.5}, {"rl2", 0.5}}, false, false},  // no sag at all: Rout = 0
        {{{"rin0", 1.0}, {"rin1", 0.9}, {"rl1", 1.0}, {"rl2", 0.9}}, true, true},
    };
    for (const auto& c : cases) {
        ScopeRig rig;
        rig.s().cap.set(c.cap);
        EXPECT_EQ(rig.s().rinValue().has_value(), c.rin) << c.cap.size();
        EXPECT_EQ(rig.s().routValue().has_value(), c.rout) << c.cap.size();
    }
}

TEST_F(Amp, RecaptureReplacesAndFailureKeepsTheTable) {
    ch2(withFund(0.8));
    s.capture("rin1");
    ch2(withFund(0.6));
    s.capture("rin1");
    EXPECT_EQ(s.cap().at("rin1"), 0.6);
    EXPECT_EQ(s.cap().size(), 1u);

    ch2(std::nullopt);
    s.capture("rin0");
    EXPECT_EQ(s.note(), "No steady signal on CH2 to capture.");
    Stats noFit;
    // Without this the text left by the failure above would satisfy the next check. The figures
    // now exist but hold no fundamental, which must be refused as well.
    s.note.set("");
    ch2(noFit);
    s.capture("rin0");
    EXPECT_EQ(s.note(), "No steady signal on CH2 to capture.");
    EXPECT_EQ(s.cap().size(), 1u);
}

TEST_F(Amp, HoldCapturesTheFrozenMedian) {
    using std::numbers::pi;
    const auto frame = [](double a2) {
        return boardFrame({0, 1}, 150, 15000, [a2](int slot, double t) {
            return 2.5 + (slot == 0 ? 1.0 : a2) * std::cos(2 * pi * 1000 * t);
        });
    };
    ingestFrame(s, frame(1.2));
    rig.ports.clock.advance(0.25);
    s.readout->hold.set(true);
    // Eight frames at a third of the level would pull an unfrozen median down to 0.4.
    for (int i = 0; i < 8; ++i) ingestFrame(s, frame(0.4));
    rig.ports.clock.advance(1.0);
    s.capture("rl1");
    EXPECT_NEAR(s.cap().at("rl1"), 1.2, 5.0 / 1024);  // within one converter step of the held level
}

}  // namespace
