/*
 * Checks how the drawn scales, offsets and XY blend glide towards the scope's settings. Each step
 * covers the share 1 - exp(-14 dt) of the way left, with dt measured from the reading kept in last
 * and held between 0 and 0.1 s. Scales move evenly in their logarithm, and a settling step jumps
 * straight to the target.
 */
#include "scope/anim.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/fake_ports.hpp"
#include "scope/scope.hpp"

namespace {

// The fourth scale equals the starting 0.5, so it must not move.
const Anim::Target target{{1, 10, 0.01, 0.5}, {-3, 2, 0, 0}, true};

TEST(Anim, SettleJumpsAndLeavesTheClockAlone) {
    Anim a(100);
    a.step(target, 250, true);
    EXPECT_EQ(a.vdiv, target.vdiv);
    EXPECT_EQ(a.offset, target.offset);
    EXPECT_EQ(a.xy, 1);
    EXPECT_EQ(a.last, 100);
}

TEST(Anim, ExponentialApproachByElapsedTime) {
    Anim a(100);
    a.step(target, 100.05, false);
    // After 50 ms k is about 0.50, which puts the first offset near -1.51.
    const double k = 1 - std::exp(-14 * 0.05);
    EXPECT_DOUBLE_EQ(a.last, 100.05);
    EXPECT_NEAR(a.offset[0], -3 * k, 1e-12);
    EXPECT_NEAR(a.offset[1], 2 * k, 1e-12);
    EXPECT_NEAR(a.xy, k, 1e-12);
    // Geometric in the scale: 0.5 -> 10 and 0.5 -> 0.01 cover the same share of their log span.
    EXPECT_NEAR(std::log(a.vdiv[1] / 0.5), k * std::log(10 / 0.5), 1e-12);
    EXPECT_NEAR(std::log(a.vdiv[2] / 0.5), k * std::log(0.01 / 0.5), 1e-12);
    EXPECT_NEAR(a.vdiv[3], 0.5, 1e-15);
}

TEST(Anim, SameSpeedWhateverTheRefreshRate) {
    Anim fast(0), slow(0);
    // Both runs last 0.1 s. Each step multiplies what is left by exp(-14 dt), so only the total
    // time counts.
    for (int i = 1; i <= 12; ++i) fast.step(target, i / 120.0, false);
    for (int i = 1; i <= 3; ++i) slow.step(target, i / 30.0, false);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(fast.vdiv[i], slow.vdiv[i], 1e-12);
        EXPECT_NEAR(fast.offset[i], slow.offset[i], 1e-12);
    }
    EXPECT_NEAR(fast.xy, slow.xy, 1e-12);
}

TEST(Anim, LongPauseMovesAtMostOneTenthSecondsWorth) {
    // This is 1 - exp(-1.4), the share covered in 0.1 s.
    const double capped = 0.7534030360583935;
    for (double dt : {0.1, 0.5, 30.0}) {
        Anim a(0);
        a.step(target, dt, false);
        EXPECT_NEAR(a.xy, capped, 1e-15) << dt;
    }
    Anim just(0);
    just.step(target, 0.0999, false);
    EXPECT_NEAR(just.xy, 1 - std::exp(-14 * 0.0999), 1e-15);
}

TEST(Anim, ClockStepsBackMoveNothing) {
    Anim a(10);
    a.step(target, 9, false);
    EXPECT_EQ(a.xy, 0);
    // The clock reading is taken over even when it runs backwards, so the next step measures from
    // 9.
    EXPECT_EQ(a.last, 9);
}

TEST(Anim, XyGlidesPastHalfAfterLnTwoOverFourteen) {
    Anim a(0);
    // Half the way is left when exp(-14 t) = 0.5, at about 49.5 ms.
    a.step(target, std::log(2.0) / 14 - 1e-4, false);
    EXPECT_LT(a.xy, 0.5);
    Anim b(0);
    b.step(target, std::log(2.0) / 14 + 1e-4, false);
    EXPECT_GT(b.xy, 0.5);
}

TEST(Anim, StepsOnTheScopesClock) {
    FakePorts ports;
    Scope s(ports.make());
    Anim& a = *s.anim;
    EXPECT_EQ(a.last, ports.clock.now);
    ports.clock.advance(0.02);
    a.step(s, false);
    const double k = 1 - std::exp(-14 * 0.02);
    EXPECT_DOUBLE_EQ(a.last, ports.clock.now);
    EXPECT_NEAR(a.offset[0], -3 * k, 1e-12);
    // From 0.5 towards 1.0 with k about 0.244 gives 0.5 x 2^0.244, or 0.59.
    EXPECT_NEAR(a.vdiv[0], std::exp(std::log(0.5) + k * (std::log(1.0) - std::log(0.5))), 1e-12);
    EXPECT_EQ(a.xy, 0);

    s.xy.set(true);
    s.vdiv.update([](auto& v) { v[1] = 0.2; });
    a.step(s, true);
    EXPECT_EQ(a.xy, 1);
    EXPECT_EQ(a.vdiv[1], 0.2);
    EXPECT_EQ(a.offset[0], -3);
}

}  // namespace
