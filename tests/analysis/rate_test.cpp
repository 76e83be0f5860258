#include "analysis/rate.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "analysis/units.hpp"

namespace {

TEST(RatePlan, Table) {
    struct Case {
        double tdiv;
        int nch;
        double rate;
        int n;
    };
    const Case cases[] = {
        {50e-6, 1, 30000, 16},   {50e-6, 2, 15000, 16},  {50e-6, 3, 10000, 16},  {50e-6, 4, 7500, 16},
        {500e-6, 1, 30000, 150}, {500e-6, 2, 15000, 75}, {500e-6, 3, 10000, 50}, {500e-6, 4, 7500, 38},
        {5e-3, 1, 30000, 1500},  {5e-3, 2, 15000, 750},  {5e-3, 3, 10000, 500},  {5e-3, 4, 7500, 375},
        {10e-3, 1, 16000, 1600}, {10e-3, 2, 8000, 800},  {10e-3, 3, 5330, 533},  {10e-3, 4, 4000, 400},
        {1, 1, 160, 1600},       {1, 2, 80, 800},        {1, 3, 53.3, 533},      {1, 4, 40, 400},
    };
    for (const auto& c : cases) {
        const auto p = Rate::plannedRate(c.nch, c.tdiv);
        EXPECT_NEAR(p.perChannel / c.rate, 1, 1e-12) << c.tdiv << " s/div, " << c.nch << " ch";
        EXPECT_EQ(p.n, c.n) << c.tdiv << " s/div, " << c.nch << " ch";
    }
}

/// The double nearest to a value's six-digit decimal name ("5e-05"), whatever the locale.
double decimalName(double x) {
    const std::string text = fmt::format("{:.6g}", x);
    double out = 0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

TEST(RatePlan, LadderTimebasesGiveTheSamePlan) {
    // The scope's timebases come from the ladder, whose values may be off their decimal names in
    // the last bit; rounding the sample need up must not turn 150 into 151.
    for (double tdiv : Units::ladder(5e-5, 1)) {
        for (int nch = 1; nch <= 4; ++nch) {
            const auto p = Rate::plannedRate(nch, tdiv);
            const auto exact = Rate::plannedRate(nch, decimalName(tdiv));
            EXPECT_EQ(p.n, exact.n) << tdiv << " " << nch;
        }
    }
}

TEST(RateTimer, Examples) {
    struct Case {
        double perChannel;
        int nch;
        Rate::Timer timer;
    };
    const Case cases[] = {
        {15000, 2, {1, 532}},  // total 30000: 16e6 / 533 = 30018.8 S/s
        {80, 2, {8, 12499}},   // total 160 needs 100000 ticks at prescaler 1
        {40, 4, {8, 12499}},
        {0, 1, {256, 62499}},  // raised to 1 S/s
        {-5, 3, {256, 62499}},
        {30000, 4, {1, 532}},  // lowered to the 30000 S/s limit
        {9e18, 1, {1, 532}},   // still an int64 total
        {-9e18, 1, {256, 62499}},
        {7500, 4, {1, 532}},
        {1e6, 1, {1, 532}},
        // The prescaler-1 boundary: 16e6 / 244 rounds to 65574 ticks (too many), 16e6 / 245 to 65306.
        {244, 1, {8, 8196}},
        {245, 1, {1, 65305}},
    };
    for (const auto& c : cases) {
        const auto t = Rate::timer(c.perChannel, c.nch);
        ASSERT_TRUE(t) << c.perChannel;
        EXPECT_EQ(*t, c.timer) << c.perChannel << " x " << c.nch;
    }
}

TEST(RateTimer, RefusesTotalsWithoutAnInt64Value) {
    const double inf = std::numeric_limits<double>::infinity();
    for (double pc : {std::nan(""), inf, -inf, 1e19, -1e19, 9.3e18, std::numeric_limits<double>::max()})
        EXPECT_FALSE(Rate::timer(pc, 1)) << pc;
    EXPECT_FALSE(Rate::timer(5e18, 2));  // the product overflows even though each factor fits
}

}  // namespace
