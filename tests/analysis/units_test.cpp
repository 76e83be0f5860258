#include "analysis/units.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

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

TEST(UnitsTicks, OnTheOneTwoFiveGridInOneUnitPerAxis) {
    struct Case {
        double lo, hi;
        int most;
        double step;
        const char* unit;
        std::vector<std::string> labels;
    };
    const std::vector<Case> cases{
        // The spectrum's frequency axis at 1.6 kS/s: 0 to 799 Hz, not 266 / 533 / 799 Hz.
        {0, 799.2, 5, 200, "Hz", {"0 Hz", "200 Hz", "400 Hz", "600 Hz"}},
        {0, 7500, 10, 1000, "Hz", {"0 kHz", "1 kHz", "2 kHz", "3 kHz", "4 kHz", "5 kHz", "6 kHz", "7 kHz"}},
        // A trend from -190.9 uV to 3.477 mV: one unit, the step's decimals, no "-0".
        {-190.9e-6, 3.477e-3, 4, 1e-3, "V", {"0 mV", "1 mV", "2 mV", "3 mV"}},
        {-0.4e-3, 0.35e-3, 4, 0.2e-3, "V", {"-400 \u00B5V", "-200 \u00B5V", "0 \u00B5V", "200 \u00B5V"}},
        {-1.5e-3, 1.5e-3, 6, 0.5e-3, "V", {"-1.5 mV", "-1.0 mV", "-0.5 mV", "0.0 mV", "0.5 mV", "1.0 mV", "1.5 mV"}},
        {0.9999, 1.0003, 4, 1e-4, "V", {"0.9999 V", "1.0000 V", "1.0001 V", "1.0002 V", "1.0003 V"}},
        {-24, 0, 6, 5, "h", {"-20 h", "-15 h", "-10 h", "-5 h", "0 h"}},
        {1e-9, 1e-9, 4, 0, "V", {}},  // an empty range has no marks
    };
    for (const auto& c : cases) {
        const Units::Ticks t = Units::ticks(c.lo, c.hi, c.most);
        EXPECT_NEAR(t.step, c.step, c.step * 1e-9) << c.lo << " ... " << c.hi;
        EXPECT_EQ(Units::axisLabels(t, c.unit), c.labels) << c.lo << " ... " << c.hi;
    }

    // Any range: at most `most` intervals, every mark a whole multiple of a 1-2-5 step, in range.
    for (double lo : {-3.3e-3, -1.0, 0.0, 0.123, 47.0, 1e5})
        for (double span : {1e-6, 0.37, 1.0, 9.99, 1234.5})
            for (int most : {3, 4, 6, 10}) {
                const Units::Ticks t = Units::ticks(lo, lo + span, most);
                ASSERT_FALSE(t.values.empty()) << lo << " + " << span;
                const double mantissa = t.step / std::pow(10.0, std::floor(std::log10(t.step) + 1e-9));
                EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
                            std::abs(mantissa - 5) < 1e-9)
                    << t.step;
                EXPECT_LE(static_cast<int>(t.values.size()) - 1, most) << lo << " + " << span << " / " << most;
                EXPECT_GE(t.step * most, span * (1 - 1e-9)) << "the smallest step that keeps to `most`";
                for (double v : t.values) {
                    EXPECT_GE(v, lo - t.step * 1e-6);
                    EXPECT_LE(v, lo + span + t.step * 1e-6);
                    EXPECT_NEAR(v / t.step, std::round(v / t.step), 1e-6 * std::max(1.0, std::abs(v / t.step)));
                }
                const auto labels = Units::axisLabels(t, "V");
                ASSERT_EQ(labels.size(), t.values.size());
                const auto unitOf = [](const std::string& l) { return l.substr(l.find(' ')); };
                for (const auto& l : labels) {
                    EXPECT_EQ(unitOf(l), unitOf(labels.front())) << "one unit per axis";
                    EXPECT_FALSE(l.starts_with("-0 ") || l.starts_with("-0.0")) << l;
                }
            }
}

}  // namespace
