#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "core/tv_dmm.h"

namespace {

constexpr double refs[3] = {220, 2000, 10000};
// The driving pin's own resistance, in series with each reference: the chip's pins are not ideal
// sources, and a model without it would let arithmetic that forgets it pass.
constexpr double pinOhms = 25;

/// What the converter sums over `count` readings of a node at `fraction` of the rail: each
/// reading is the floor of fraction * 1024, as on the chip.
std::uint32_t sumOf(double fraction, std::uint16_t count) {
    return static_cast<std::uint32_t>(std::floor(fraction * 1024)) * count;
}

// A divider of known resistances reads back within what one converter step allows.
TEST(FirmwareDmm, OhmsFromTheDivider) {
    for (std::uint8_t range = 0; range < 3; ++range) {
        for (double r : {1000.0, 1010.0, 1500.0, 2000.0, 4700.0, 11000.0, 101000.0}) {
            const double drive = refs[range] + pinOhms;
            const double node = r / (drive + r);
            const float got = tv_dmm_ohms(tv_dmm_fraction(sumOf(node, 100), 100), range);
            // Half a step (1/2048 of the rail) moves R by at most R_ref / (1 - x)^2 / 2048, x at the
            // far end of that half step.
            const double step = drive / std::pow(1 - node - 1.0 / 2048, 2) / 2048;
            EXPECT_NEAR(got, r, step) << "range " << int(range) << ", " << r << " ohm";
        }
    }
    EXPECT_LT(tv_dmm_ohms(tv_dmm_fraction(sumOf(1.0, 50), 50), 2), 0);  // node at the rail: open
}

// Sweeping a resistance up then down, the reference moves to the nearer one, only 15 % past the
// geometric middle (663 ohm and 4472 ohm), so nothing flaps at a boundary.
TEST(FirmwareDmm, RangeChoiceWithHysteresis) {
    std::uint8_t range = 1;
    int changes = 0;
    double upAt = 0, downAt = 0;
    for (double r = 1000; r < 2e6; r *= 1.01) {
        const auto next = tv_dmm_ohm_range(range, static_cast<float>(r));
        if (next != range) {
            ++changes;
            upAt = r;
        }
        range = next;
    }
    EXPECT_EQ(range, 2);
    for (double r = 2e6; r > 300; r /= 1.01) {
        const auto next = tv_dmm_ohm_range(range, static_cast<float>(r));
        if (next != range && next == 1) downAt = r;
        if (next != range) ++changes;
        range = next;
    }
    EXPECT_EQ(range, 0);
    EXPECT_EQ(changes, 3);  // 1 -> 2 going up; 2 -> 1 -> 0 coming down
    const double middle = std::sqrt(2000.0 * 10000.0);
    EXPECT_NEAR(upAt, middle * 1.15, middle * 1.15 * 0.011);
    EXPECT_NEAR(downAt, middle / 1.15, middle / 1.15 * 0.011);
    // Anything from the middle band stays where it is, from either side.
    for (float r : {4000.0f, 4472.0f, 5100.0f}) {
        EXPECT_EQ(tv_dmm_ohm_range(1, r), 1) << r;
        EXPECT_EQ(tv_dmm_ohm_range(2, r), 2) << r;
    }
    EXPECT_EQ(tv_dmm_ohm_range(0, -1.0f), 2);  // open leads wait on the highest range
}

TEST(FirmwareDmm, VoltsAndDiode) {
    EXPECT_NEAR(tv_dmm_volts(tv_dmm_fraction(sumOf(3.3 / 5.0, 256), 256), 5000), 3.3, 5.0 / 2048);
    for (double vd : {0.3, 0.6, 1.2, 2.0}) {
        // 2 kohm and the pin from the 5 V rail, then 1 kohm and the diode to COM.
        const double i = (5.0 - vd) / (3000 + pinOhms);
        const double node = (vd + 1000 * i) / 5.0;
        float amps = 0;
        const float got = tv_dmm_diode(tv_dmm_fraction(sumOf(node, 64), 64), 5000, &amps);
        // Half a step of the node moves Vd by 1.5 times 2.4 mV.
        EXPECT_NEAR(got, vd, 1.5 * 5.0 / 2048) << vd;
        EXPECT_NEAR(amps, i, 5.0 / 2048 / (2000 + pinOhms)) << vd;
    }
}

TEST(FirmwareDmm, FaradsFromTheChargeTime) {
    for (double c : {100e-9, 4.7e-6, 1e-3}) {
        for (double from : {0.0, 0.02, 0.3}) {
            const double ohms = 11000, to = 0.5;
            const double t = ohms * c * std::log((1 - from) / (1 - to));
            EXPECT_NEAR(tv_dmm_farads(static_cast<float>(t), static_cast<float>(from), static_cast<float>(to),
                                      static_cast<float>(ohms)),
                        c, c * 1e-5)
                << c << " F from " << from;
        }
    }
    EXPECT_EQ(tv_dmm_farads(1.0f, 0.6f, 0.5f, 1000.0f), 0.0f);  // already past the level
    // The node and the capacitor's level convert into each other for both charging references.
    for (std::uint8_t range : {0, 2}) {
        for (float level : {0.0f, 0.5f, 0.8f}) {
            const float node = tv_dmm_node_level(level, range);
            EXPECT_NEAR(tv_dmm_cap_level(node, range), level, 1e-6f);
            const double k = 1000 / (refs[range] + pinOhms + 1000);
            EXPECT_NEAR(node, k + level * (1 - k), 1e-6);
        }
    }
}

}  // namespace
