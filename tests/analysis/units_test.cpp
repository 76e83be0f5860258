#include "analysis/units.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

struct EngCase {
    std::optional<double> value;
    const char* unit;
    int sig;
    const char* text;
};

TEST(UnitsEng, Table) {
    const double inf = std::numeric_limits<double>::infinity();
    const EngCase cases[] = {
        // The five texts the self-test requires.
        {0.0145, "V", 3, "14.5 mV"},
        {20000, "S/s", 3, "20.0 kS/s"},
        {999.97, "Hz", 3, "1.00 kHz"},
        {0.994, "V", 3, "994 mV"},
        {9.996, "V", 3, "10.0 V"},
        // Just below the prefix tolerance: no prefix change, no decimals.
        {999.4, "Hz", 3, "999 Hz"},
        {0.00099949, "V", 3, "999 \u00B5V"},
        {0.0001, "s", 3, "100 \u00B5s"},
        {-0.0145, "V", 3, "-14.5 mV"},
        {5e-13, "V", 3, "0.500 pV"},
        {2.5e9, "Hz", 3, "2500 MHz"},
        {999.4, "\u03A9", 4, "999.4 \u03A9"},
        {999.6, "\u03A9", 4, "1.000 k\u03A9"},
        {1500, "\u03A9", 4, "1.500 k\u03A9"},
        {1, "V", 3, "1.00 V"},
        {0.5e-3, "s", 3, "500 \u00B5s"},
        {-0.0, "V", 3, "0 V"},
        {0.0, "Hz", 4, "0 Hz"},
        {std::nullopt, "V", 3, "\u2014"},
        {inf, "V", 3, "\u2014"},
        {-inf, "V", 3, "\u2014"},
        {std::nan(""), "V", 3, "\u2014"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Units::eng(c.value, c.unit, c.sig), c.text)
            << "value " << (c.value ? *c.value : -1) << " sig " << c.sig;
    }
}

TEST(UnitsLadder, CountsAndEnds) {
    struct Case {
        double from, to;
        std::size_t count;
        double first, last;
    };
    const Case cases[] = {
        {1e-4, 1, 13, 1e-4, 1},     // the timebase ladder the self-test checks
        {5e-5, 1, 14, 5e-5, 1},     // the scope's timebase list, 50 us ... 1 s
        {0.001, 10, 13, 1e-3, 10},  // the volts-per-division list
        {3e-3, 0.1, 5, 5e-3, 0.1},  // a bound off the ladder starts at the next value above it
        {3, 4, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto l = Units::ladder(c.from, c.to);
        ASSERT_EQ(l.size(), c.count) << c.from << " ... " << c.to;
        if (c.count == 0) continue;
        // The values are decade times mantissa products, so they may differ from their decimal
        // names in the last bit: compare relatively.
        EXPECT_NEAR(l.front() / c.first, 1, 1e-12);
        EXPECT_NEAR(l.back() / c.last, 1, 1e-12);
        for (std::size_t i = 1; i < l.size(); ++i) EXPECT_LT(l[i - 1], l[i]);
    }
    // Bounds at the ends of the double range: the decade underflows to zero or overflows to
    // infinity. The list must still end, and hold only finite values within the bounds.
    const double big = std::numeric_limits<double>::max();
    const auto top = Units::ladder(1e300, big);
    EXPECT_EQ(top.size(), 25u);  // 1e300 ... 1e308: 2e308 and 5e308 are not doubles
    for (double v : top) EXPECT_TRUE(std::isfinite(v) && v >= 1e300 * 0.9999);
    const double tiny = std::numeric_limits<double>::denorm_min();
    for (double v : Units::ladder(tiny, 1e-300)) EXPECT_TRUE(v > 0 && v <= 1e-300 * 1.0001);
    EXPECT_TRUE(Units::ladder(1, std::numeric_limits<double>::infinity()).empty());

    const auto vd = Units::ladder(0.001, 10);
    const double expect[] = {1e-3, 2e-3, 5e-3, 1e-2, 2e-2, 5e-2, 0.1, 0.2, 0.5, 1, 2, 5, 10};
    for (std::size_t i = 0; i < vd.size(); ++i) EXPECT_NEAR(vd[i] / expect[i], 1, 1e-12);
}

}  // namespace
