// The analyser's figures on the demo instrument, whose signals have known answers.
#include "scope/analyser.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/scope_seam.hpp"
#include "scope_fixture.hpp"

namespace {

TEST(Analyser, DemoFiguresHaveKnownAnswers) {
    ScopeRig rig;
    Scope& s = rig.s();
    s.demo.set(true);
    ScopeSeam::needAutoset(s) = false;
    s.start(true);
    s.tdiv.set(0.005);  // 750 samples per channel at 15 kS/s: 50 periods of the 1 kHz demo signal
    rig.ports.clock.advance(0.5);
    // Off the analyser screen nothing is computed.
    EXPECT_FALSE(s.analyser->figures()[0]);
    s.view.set(3);
    rig.ports.clock.advance(0.5);
    const auto& figs = s.analyser->figures();
    ASSERT_TRUE(figs[0] && figs[1]);
    EXPECT_FALSE(figs[2]);

    // A0: 0.22 V at 1 kHz with a uniform count of noise on top of rounding: sqrt(1/3 + 1/12)
    // = 0.645 counts rms against 1024 counts of range, log2(1024 / (sqrt(12) 0.645)) = 8.84 bits.
    // The noise estimate of ~375 bins spreads by ~5 %, 0.04 bit; the median of 8 frames less.
    EXPECT_NEAR(figs[0]->fundHz, 1000, 1);
    EXPECT_NEAR(figs[0]->fundPk, 0.22, 0.003);
    EXPECT_NEAR(figs[0]->enob, 8.84, 0.1);
    // A1: the inverting stage's 0.01 V second harmonic on 0.821 V is 1.22 % (-38.3 dB).
    EXPECT_NEAR(figs[1]->fundPk, 0.821, 0.005);
    EXPECT_NEAR(figs[1]->thd5 * 100, 1.218, 0.05);
    EXPECT_NEAR(figs[1]->thd10 * 100, 1.218, 0.05);

    // Spectra follow the window setting and read in the channel's shown volts.
    s.analyser->window.set(Spectrum::Window::flatTop);
    const auto sp = s.analyser->spectrum(0);
    ASSERT_TRUE(sp);
    EXPECT_EQ(sp->window, Spectrum::Window::flatTop);
    EXPECT_EQ(sp->samples, 750);
    EXPECT_NEAR(sp->pk[0], 0.738, 0.003);
    EXPECT_NEAR(s.analyser->fullScale(0), 4.98 / 2, 1e-12);
    EXPECT_FALSE(s.analyser->spectrum(3));
}

}  // namespace
