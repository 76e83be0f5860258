// The analyser: figures on the demo instrument, whose signals have known answers; its own record
// while its screen is shown, given back exactly on leaving; blank figures with their reasons.
#include "scope/analyser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "board_signal.hpp"
#include "fixtures/scope_seam.hpp"
#include "same_setup.hpp"
#include "scope_fixture.hpp"

namespace {

using std::numbers::pi;

TEST(Analyser, DemoFiguresHaveKnownAnswers) {
    ScopeRig rig;
    Scope& s = rig.s();
    s.demo.set(true);
    ScopeSeam::needAutoset(s) = false;
    s.start(true);
    rig.ports.clock.advance(0.5);
    // Off the analyser screen nothing is computed.
    EXPECT_FALSE(s.analyser->figures()[0]);
    s.view.set(3);
    rig.ports.clock.advance(1);
    const auto& figs = s.analyser->figures();
    ASSERT_TRUE(figs[0] && figs[1]);
    EXPECT_FALSE(figs[2]);

    // The analyser's own record: two channels, the widest span (7.5 kHz): 800 samples at 15 kS/s.
    EXPECT_EQ(s.frame->n, 800);
    // A0: 0.22 V at 1 kHz with a uniform count of noise on top of rounding: sqrt(1/3 + 1/12)
    // = 0.645 counts rms against 1024 counts of range, log2(1024 / (sqrt(12) 0.645)) = 8.84 bits.
    // The noise estimate of ~400 bins spreads by ~5 %, 0.04 bit; the median of 8 frames less.
    EXPECT_NEAR(figs[0]->fundHz, 1000, 0.5);
    EXPECT_NEAR(figs[0]->fundPk, 0.22, 0.003);
    EXPECT_NEAR(figs[0]->enob, 8.84, 0.1);
    // A1: the inverting stage's 0.01 V second harmonic on 0.821 V is 1.22 % (-38.3 dB).
    EXPECT_NEAR(figs[1]->fundPk, 0.821, 0.005);
    EXPECT_NEAR(figs[1]->thd5 * 100, 1.218, 0.05);
    EXPECT_NEAR(figs[1]->thd10 * 100, 1.218, 0.05);
    EXPECT_EQ(s.analyser->why()[0], "");

    // Spectra follow the window setting and read in the channel's shown volts.
    s.analyser->window.set(Spectrum::Window::flatTop);
    const auto sp = s.analyser->spectrum(0);
    ASSERT_TRUE(sp);
    EXPECT_EQ(sp->window, Spectrum::Window::flatTop);
    EXPECT_EQ(sp->samples, 800);
    EXPECT_NEAR(sp->pk[0], 0.738, 0.003);
    EXPECT_NEAR(s.analyser->fullScale(0), 4.98 / 2, 1e-12);
    EXPECT_FALSE(s.analyser->spectrum(3));

    // A 2 kHz span: a record at 4 kS/s per channel, where the tone still reads 1 kHz.
    s.analyser->span.set(2000);
    rig.ports.clock.advance(1);
    EXPECT_NEAR(s.frame->perChannelRate(), 4000, 5);
    ASSERT_TRUE(s.analyser->figures()[0]);
    EXPECT_NEAR(s.analyser->figures()[0]->fundHz, 1000, 0.5);
}

TEST(Analyser, SpansAndResolution) {
    EXPECT_EQ(Analyser::spans(1), (std::vector<double>{100, 200, 500, 1000, 2000, 5000, 10000, 15000}));
    EXPECT_EQ(Analyser::spans(2), (std::vector<double>{100, 200, 500, 1000, 2000, 5000, 7500}));
    EXPECT_EQ(Analyser::spans(3), (std::vector<double>{100, 200, 500, 1000, 2000, 5000}));
    EXPECT_EQ(Analyser::spans(4), (std::vector<double>{100, 200, 500, 1000, 2000, 3750}));
    ScopeRig rig;
    Analyser& an = *rig.s().analyser;
    // The widest by default; a chosen span holds while the channels allow it.
    EXPECT_EQ(an.plan(2), (Rate::Plan{15000, 800}));
    an.span.set(10000);
    EXPECT_EQ(an.plan(1), (Rate::Plan{20000, 1600}));
    EXPECT_EQ(an.plan(2), (Rate::Plan{15000, 800}));
    EXPECT_EQ(an.plan(3), (Rate::Plan{10000, 533}));
    an.span.set(1000);
    EXPECT_EQ(an.plan(4), (Rate::Plan{2000, 400}));
    // Bins of 5 Hz through Blackman-Harris's 2.00-bin noise bandwidth.
    EXPECT_NEAR(an.rbw(4), 5 * 2.0044, 0.001);
}

TEST(Analyser, OwnRecordWhileShownAndTheScopeGivenBackExactly) {
    ScopeRig rig;
    Scope& s = rig.s();
    s.start(false);
    rig.link->onPort("/dev/ttyACM0", "2.0");
    // A scope left stopped in normal trigger at 2 ms/div.
    s.tdiv.set(0.002);
    s.trigMode.set("N");
    s.running.set(false);
    const ::Setup before = s.setup();
    rig.lines();

    s.analyser->span.set(1000);
    EXPECT_TRUE(rig.lines().empty()) << "off its screen the analyser sends nothing";
    s.view.set(3);
    EXPECT_TRUE(s.held());
    const auto shown = rig.lines();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "N 800"), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), "RATE 2000.000"), shown.end()) << ::testing::PrintToString(shown);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "RUN"), shown.end());
    ASSERT_FALSE(shown.empty());
    bool freeRunning = false;
    for (const auto& l : shown)
        freeRunning = freeRunning || (l.starts_with("TRIG ") && l.find(" A ") != std::string::npos);
    EXPECT_TRUE(freeRunning) << ::testing::PrintToString(shown);
    s.analyser->span.set(500);
    const auto narrower = rig.lines();
    EXPECT_NE(std::find(narrower.begin(), narrower.end(), "RATE 1000.000"), narrower.end())
        << ::testing::PrintToString(narrower);

    // Unplugged and back on this screen: the analyser's record again, and no autoset.
    rig.link->onPort(std::nullopt, "");
    rig.link->onPort("/dev/ttyACM0", "2.0");
    const auto again = rig.lines();
    EXPECT_NE(std::find(again.begin(), again.end(), "RATE 1000.000"), again.end()) << ::testing::PrintToString(again);
    for (int i = 0; i < 6; ++i)
        ingestFrame(s, boardFrame(s.pins(), 800, 1000, [](int, double t) { return 2.5 + std::sin(2 * pi * 50 * t); }));
    EXPECT_EQ(ScopeSeam::autosetPasses(s), 0);
    EXPECT_FALSE(ScopeSeam::needAutoset(s));
    s.autoset();  // the keyboard's autoset is refused while the analyser holds the acquisition
    EXPECT_EQ(ScopeSeam::autosetPasses(s), 0);
    EXPECT_TRUE(s.running()) << "a single shot does not stop the analyser";

    s.view.set(0);
    EXPECT_FALSE(s.held());
    expectSameSetup(before, s.setup());
    const auto back = rig.lines();
    const Rate::Plan scope = s.plannedRate();
    EXPECT_NE(std::find(back.begin(), back.end(), "N " + std::to_string(scope.n)), back.end())
        << ::testing::PrintToString(back);
    EXPECT_NE(std::find(back.begin(), back.end(), "STOP"), back.end());
}

TEST(Analyser, BlankFiguresSayWhyAndSpectraAverageTheirPower) {
    ScopeRig rig;
    Scope& s = rig.s();
    ScopeSeam::needAutoset(s) = false;
    s.view.set(3);
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> phase(0, 2 * pi);
    std::normal_distribution<double> noise(0, 0.01);
    for (int i = 0; i < 8; ++i) {
        const double ph = phase(rng);
        Frame f = boardFrame({0, 1}, 800, 15000, [&](int slot, double t) {
            return slot == 0 ? 2.5 + std::sin(2 * pi * 1000 * t + ph) + noise(rng) : 1.2;
        });
        f.seq = static_cast<std::uint16_t>(i + 1);
        ingestFrame(s, f);
    }
    s.analyser->update();
    EXPECT_TRUE(s.analyser->figures()[0]);
    EXPECT_FALSE(s.analyser->figures()[1]);
    EXPECT_EQ(s.analyser->why()[1], "no signal: the channel is flat");

    // Four spectra averaged: the mean of the four powers, bin by bin.
    std::vector<double> mean;
    const auto hist = s.history;
    for (std::size_t i = hist.size() - 4; i < hist.size(); ++i) {
        const auto r = Spectrum::analyse(s.trace(hist[i], 0).v, hist[i].perChannelRate(), s.analyser->window());
        ASSERT_TRUE(r);
        mean.resize(r->power.size());
        for (std::size_t k = 0; k < mean.size(); ++k) mean[k] += r->power[k] / 4;
    }
    s.analyser->averaging.set(4);
    const auto avg = s.analyser->spectrum(0);
    ASSERT_TRUE(avg);
    for (std::size_t k = 1; k < mean.size(); ++k) EXPECT_NEAR(avg->power[k], mean[k], 1e-12 + 1e-9 * mean[k]) << k;
}

}  // namespace
