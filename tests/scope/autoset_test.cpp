#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "board_signal.hpp"
#include "fixtures/scope_seam.hpp"
#include "scope_fixture.hpp"

namespace {

using std::numbers::pi;

// One converter step at a 5 V rail.
constexpr double step = 5.0 / 1024;

std::size_t countPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
}

// The scope's initial plan: two channels at 0.5 ms/div sample 75 points at 15 kS/s each.
Frame twoChannelKilohertz() {
    return boardFrame({0, 1}, 75, 15000,
                      [](int slot, double t) { return slot == 0 ? 2.5 + std::sin(2 * pi * 1000 * t) : 1.0; });
}

struct Autoset : ::testing::Test {
    ScopeRig rig;
    Scope& s = rig.s();
    Autoset() { ScopeSeam::needAutoset(s) = false; }
    void feed(const Frame& f, int times = 1) {
        for (int i = 0; i < times; ++i) ingestFrame(s, f);
    }
    static double rel(double a, double b) { return std::fabs(a / b - 1); }
};

TEST_F(Autoset, TwoChannelKilohertzSineEndsOnTheExpectedSettings) {
    s.tdiv.set(0.01);  // start somewhere else so the timebase choice shows
    rig.lines();
    s.autoset();
    const Frame f = twoChannelKilohertz();
    // 1 skipped, pass 1, 2 skipped, pass 2, 2 skipped, pass 3.
    feed(f, 7);
    EXPECT_EQ(s.note(), "");
    EXPECT_EQ(ScopeSeam::autosetPasses(s), 1);
    feed(f);
    EXPECT_EQ(ScopeSeam::autosetPasses(s), 0);
    EXPECT_EQ(s.note(), "Auto-set: 1.00 kHz on CH1");

    // Three periods over ten divisions is 0.3 ms/div: the first list value above is 0.5 ms.
    EXPECT_LT(rel(s.tdiv(), 5e-4), 1e-9);
    EXPECT_LT(rel(s.vdiv()[0], 1), 1e-9);  // 3.5 V top / 6.5 div = 0.54 V -> 1 V
    EXPECT_EQ(s.offset()[0], -3);
    EXPECT_FALSE(s.ac()[0]);
    EXPECT_LT(rel(s.vdiv()[1], 0.2), 1e-9);  // 1 V / 6.5 div = 0.15 V -> 0.2 V
    EXPECT_EQ(s.offset()[1], -3);
    EXPECT_EQ(s.trigCh(), 0);
    EXPECT_TRUE(s.trigRising());
    // Midpoint of the sampled extremes: each is within a step of 2.5 +- 1 V.
    EXPECT_NEAR(s.trigLevel(), 2.5, step);

    // The request sends "RUN"; every pass sends the timebase once and three trigger lines.
    const auto lines = rig.lines();
    EXPECT_EQ(lines.size(), 1u + 3 * 5);
    EXPECT_EQ(lines.front(), "RUN");
    EXPECT_EQ(countPrefix(lines, "N "), 3u);
    EXPECT_EQ(countPrefix(lines, "RATE "), 3u);
    EXPECT_EQ(countPrefix(lines, "TRIG "), 3u * 3);
    feed(f, 3);  // idle afterwards
    EXPECT_TRUE(rig.lines().empty());
}

TEST_F(Autoset, RequestFromSingleShotReArmsBeforeAnyPass) {
    s.trigMode.set("S");
    s.running.set(false);
    rig.lines();
    s.autoset();
    EXPECT_EQ(s.trigMode(), "A");
    EXPECT_TRUE(s.running());
    const auto lines = rig.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].starts_with("TRIG ") && lines[0].find(" A ") != std::string::npos);
    EXPECT_EQ(lines[1], "RUN");
    EXPECT_EQ(ScopeSeam::autosetPasses(s), 3);
    EXPECT_EQ(ScopeSeam::autosetSkip(s), 1);
}

TEST_F(Autoset, FirstFrameAfterConnectionIsItsSkippedFrame) {
    // The frame that starts the automatic autoset uses up the initial skip: eight frames in all.
    ScopeSeam::needAutoset(s) = true;
    feed(twoChannelKilohertz(), 7);
    EXPECT_EQ(ScopeSeam::autosetPasses(s), 1);
    feed(twoChannelKilohertz());
    EXPECT_EQ(ScopeSeam::autosetPasses(s), 0);
    EXPECT_EQ(s.note(), "Auto-set: 1.00 kHz on CH1");
}

TEST_F(Autoset, SmallRippleOnALevelIsShownAc) {
    // 50 mV peak-to-peak on 4 V: about ten converter steps, so it counts as a signal.
    s.autoset();
    feed(boardFrame({0, 1}, 75, 15000,
                    [](int slot, double t) { return slot == 0 ? 4.0 + 0.025 * std::sin(2 * pi * 1000 * t) : 0.0; }),
         8);
    EXPECT_TRUE(s.ac()[0]);
    EXPECT_EQ(s.offset()[0], 0);
    // Quantised pp is 10 steps (48.8 mV): / 6 = 8.1 mV -> 10 mV.
    EXPECT_LT(rel(s.vdiv()[0], 0.01), 1e-9);
    // CH2 flat at 0 V: the minimum height of two steps / 6.5 -> 2 mV.
    EXPECT_FALSE(s.ac()[1]);
    EXPECT_EQ(s.offset()[1], -3);
    EXPECT_LT(rel(s.vdiv()[1], 0.002), 1e-9);
}

TEST_F(Autoset, BipolarSignalOnANetworkPin) {
    s.cal.update([](auto& c) { c[0] = PinCal::networkInput(); });
    const PinCal net = PinCal::networkInput();
    // Shown -8 ... +8 V is pin volts x / scale + zero x rail.
    s.autoset();
    feed(boardFrame({0}, 150, 30000,
                    [&](int, double t) { return 8 * std::sin(2 * pi * 1000 * t) / net.scale + net.zeroFrac * 5; }),
         8);
    EXPECT_FALSE(s.ac()[0]);
    EXPECT_EQ(s.offset()[0], 0);
    EXPECT_LT(rel(s.vdiv()[0], 5), 1e-9);  // 8 V / 3.5 div = 2.3 V -> 5 V
    EXPECT_EQ(s.note(), "Auto-set: 1.00 kHz on CH1");
}

TEST_F(Autoset, UndersampledSignalZoomsIn) {
    // 5 kHz at 15 kS/s per channel: three samples per period, not more than four.
    s.autoset();
    const Frame f = boardFrame({0, 1}, 75, 15000, [](int slot, double t) {
        return slot == 0 ? 2.5 + 2 * std::sin(2 * pi * 5000 * t + 0.3) : 1.0;
    });
    feed(f, 2);
    EXPECT_LT(rel(s.tdiv(), 5e-5), 1e-9);  // 0.5 ms / 10 = 50 us
    EXPECT_EQ(ScopeSeam::autosetPasses(s), 2);
    feed(f, 6);  // at 50 us the target maps back onto the list's end: no further pass
    EXPECT_EQ(ScopeSeam::autosetPasses(s), 0);
    EXPECT_LT(rel(s.tdiv(), 5e-5), 1e-9);
    EXPECT_TRUE(s.note().starts_with("Auto-set: ")) << s.note();
}

TEST_F(Autoset, NoPeriodZoomsOutUntilTheEndOfTheList) {
    // A single step in view: a signal, but no period. Each pass multiplies the timebase by 5
    // (0.5 -> 5 -> 50 -> 500 ms -> 1 s); a change in the last pass adds one more, until 1 s maps
    // onto itself: 1 + 1 + 3 x 4 = 14 frames.
    s.autoset();
    const Frame f = boardFrame({0}, 150, 30000, [](int, double t) { return t < 0 ? 0.5 : 4.5; });
    feed(f, 13);
    EXPECT_EQ(s.note(), "");
    feed(f);
    EXPECT_EQ(ScopeSeam::autosetPasses(s), 0);
    EXPECT_LT(rel(s.tdiv(), 1), 1e-9);
    EXPECT_EQ(s.note(), "Auto-set: DC levels");
}

TEST_F(Autoset, FlatLevelsKeepTheTimebase) {
    s.trigCh.set(1);
    s.autoset();
    feed(boardFrame({0, 1}, 75, 15000, [](int slot, double) { return slot == 0 ? 2.0 : 3.3; }), 8);
    EXPECT_LT(rel(s.tdiv(), 5e-4), 1e-9);
    EXPECT_EQ(s.note(), "Auto-set: DC levels");
    EXPECT_EQ(s.trigCh(), 0);  // both peak-to-peaks are zero: the lower slot wins
    EXPECT_NEAR(s.trigLevel(), 2.0, step);
    // Each level goes below 6.5 divisions with zero three divisions below centre.
    EXPECT_LT(rel(s.vdiv()[0], 0.5), 1e-9);  // 2.0 / 6.5 = 0.31 V -> 0.5 V
    EXPECT_LT(rel(s.vdiv()[1], 1), 1e-9);    // 3.3 / 6.5 = 0.51 V -> 1 V
    EXPECT_EQ(s.offset()[1], -3);
}

TEST_F(Autoset, ANoteNamingAChannelNoLongerShownIsTakenDown) {
    const auto sineOn = [&](int ch) {
        s.pins.set({0, 1});
        s.note.set("");
        s.autoset();
        feed(boardFrame({0, 1}, 75, 15000,
                        [ch](int slot, double t) { return slot == ch ? 2.5 + std::sin(2 * pi * 1000 * t) : 1.0; }),
             8);
    };
    sineOn(1);
    ASSERT_EQ(s.note(), "Auto-set: 1.00 kHz on CH2");
    s.pins.set({0, 1, 2});  // CH2 still shown
    EXPECT_EQ(s.note(), "Auto-set: 1.00 kHz on CH2");
    s.pins.set({0});
    EXPECT_EQ(s.note(), "");

    // A note about a channel still shown, or about no channel, stays.
    sineOn(0);
    ASSERT_EQ(s.note(), "Auto-set: 1.00 kHz on CH1");
    s.pins.set({0});
    EXPECT_EQ(s.note(), "Auto-set: 1.00 kHz on CH1");
    for (const std::string other : {"Auto-set: DC levels", "Recording finished: 10.0 s."}) {
        s.pins.set({0, 1});
        s.note.set(other);
        s.pins.set({0});
        EXPECT_EQ(s.note(), other);
    }
}

TEST_F(Autoset, EqualPeakToPeakTriggersOnTheLowerChannel) {
    // CH2 is CH1 mirrored about mid-rail: the same readings upside down, the same peak-to-peak.
    s.trigCh.set(1);
    s.autoset();
    feed(boardFrame({0, 1}, 75, 15000,
                    [](int slot, double t) {
                        const double x = std::sin(2 * pi * 1000 * t);
                        return slot == 0 ? 2.5 + x : 2.5 - x;
                    }),
         8);
    EXPECT_EQ(s.trigCh(), 0);
    EXPECT_EQ(s.note(), "Auto-set: 1.00 kHz on CH1");
}

}  // namespace
