#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/tv_dds.h"

namespace {

constexpr double pwmRate = 16e6 / 510;  // phase-correct 8-bit PWM, no prescaler

// One second of the generator at its PWM rate: the phase wraps f times, and the samples span
// the amplitude around the offset as fractions of 5 V against the rail.
TEST(FirmwareGenerator, FrequencyAndLevels) {
    struct Case {
        char shape;
        std::uint32_t centi;
        std::uint16_t amp, offset, vcc;
        int low, high;  // expected PWM counts, 0 ... 255 of the rail
    };
    const Case cases[] = {
        {'S', 100000, 550, 500, 5000, 58, 198},  // 2.75 V p-p around 2.5 V
        {'T', 25000, 300, 450, 5000, 77, 153},
        {'W', 1, 1000, 500, 5000, 0, 255},       // 0.01 Hz, full swing
        {'S', 1500000, 200, 500, 4800, 106, 160},
        {'S', 100000, 1000, 900, 5000, 204, 255},  // would leave the rail: narrowed around 4.5 V
        {'T', 5000, 0, 250, 5000, 64, 64},
    };
    for (const auto& c : cases) {
        tv_gen_t g;
        tv_gen_plan(&g, c.shape, c.centi, c.amp, c.offset, c.vcc);
        const double f = c.centi / 100.0;
        // The step is the nearest integer to f / rate * 2^32.
        EXPECT_NEAR(g.step, f / pwmRate * 4294967296.0, 0.5) << c.shape << " " << f;
        std::uint32_t phase = 0, wraps = 0;
        int lo = 255, hi = 0;
        const long samples = static_cast<long>(pwmRate * (f < 1 ? 100 : 1));
        for (long i = 0; i < samples; ++i) {
            const std::uint32_t next = phase + g.step;
            wraps += next < phase;
            phase = next;
            const int v = tv_gen_sample(&g, phase);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        EXPECT_NEAR(wraps, f * (f < 1 ? 100 : 1), 1) << c.shape << " " << f;
        EXPECT_NEAR(lo, c.low, 1) << c.shape << " " << f;
        EXPECT_NEAR(hi, c.high, 1) << c.shape << " " << f;
    }
}

TEST(FirmwareGenerator, TablesHoldOnePeriodOfEachShape) {
    EXPECT_EQ(*std::max_element(tv_dds_sine, tv_dds_sine + TV_DDS_SIZE), 255);
    EXPECT_EQ(*std::min_element(tv_dds_sine, tv_dds_sine + TV_DDS_SIZE), 0);
    for (int i = 0; i < TV_DDS_SIZE; ++i) {
        // Half a count of rounding each way.
        EXPECT_NEAR(tv_dds_sine[i], 127.5 + 127.5 * std::sin(2 * M_PI * i / 256), 0.5) << i;
        EXPECT_EQ(tv_dds_saw[i], i);
        EXPECT_NEAR(tv_dds_triangle[i], 255 * (1 - std::abs(2.0 * i / 256 - 1)), 0.5) << i;
    }
}

/// The frequency of the timer settings the square-wave plan gives, and the best any prescaler
/// and top could give, found by trying them all.
TEST(FirmwareSquare, NearestTimerSettings) {
    const unsigned prescalers[] = {1, 8, 64, 256, 1024};
    for (double f : {0.12, 0.5, 1.0, 31.25, 440.0, 1000.0, 12345.67, 1e6, 8e6}) {
        for (std::uint16_t duty : {500, 250, 900}) {
            tv_square_t s;
            ASSERT_TRUE(tv_square_plan(&s, static_cast<std::uint32_t>(std::lround(f * 100)), duty)) << f;
            const bool toggle = duty == 500;
            EXPECT_EQ(s.kind, toggle ? TV_SQ_TOGGLE : TV_SQ_PWM);
            const double got = 16e6 / tv_square_period(&s);
            double best = 1e9;
            for (unsigned p : prescalers)
                for (unsigned counts = toggle ? 1 : 2; counts <= 65536; ++counts)
                    best = std::min(best, std::abs(16e6 / (p * counts * (toggle ? 2.0 : 1.0)) - f));
            // Nearest in period, which is nearest in frequency up to the second order.
            EXPECT_LE(std::abs(got - f), best * 1.0001 + 1e-9) << f << " Hz, duty " << duty;
            if (!toggle) {
                const double high = (s.high + 1.0) / (s.top + 1.0);
                // One timer count of the period either way, or the nearest that keeps both levels.
                EXPECT_NEAR(high, duty / 1000.0, std::max(1.0 / (s.top + 1.0), 0.5)) << f;
            }
        }
    }
}

TEST(FirmwareSquare, EdgesOfTheRange) {
    tv_square_t s;
    ASSERT_TRUE(tv_square_plan(&s, 100000, 0));
    EXPECT_EQ(s.kind, TV_SQ_LOW);
    ASSERT_TRUE(tv_square_plan(&s, 100000, 1000));
    EXPECT_EQ(s.kind, TV_SQ_HIGH);
    EXPECT_FALSE(tv_square_plan(&s, 5, 500));  // 0.05 Hz: even the slowest setting is 2.4 times off
    ASSERT_TRUE(tv_square_plan(&s, 100000, 500));
    EXPECT_EQ(tv_square_period(&s), 16000u);  // 1 kHz exactly
}

}  // namespace
