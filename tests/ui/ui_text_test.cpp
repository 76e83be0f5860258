/*
 * Checks the exact wording the status line and the plot legends get from UiText, which builds each
 * string from plain values, so no window or board is needed.
 */
#include "ui/ui_text.hpp"

#include <gtest/gtest.h>

#include "protocol/frame.hpp"

namespace {

// Two pins share the converter: 16 MHz / (8 × (66 + 1)) / 2 = 14 925 samples a second each, the
// 14.9 kS/s expected below.
Frame frame(double vcc, std::uint8_t flags = 0) {
    Frame f;
    f.pins = {0, 1};
    f.tps = 8;
    f.ttop = 66;
    f.n = 800;
    f.vcc = vcc;
    f.flags = flags;
    return f;
}

TEST(StatusText, PortAndFirmware) {
    EXPECT_EQ(UiText::portText(std::nullopt, "2.0"), "no Mega");
    EXPECT_EQ(UiText::portText(std::string("demo (synthetic signals)"), "2.0 demo"),
              "demo (synthetic signals) \u00B7 fw 2.0 demo");
    // An empty firmware version drops the separator too.
    EXPECT_EQ(UiText::portText(std::string("/dev/ttyACM0"), ""), "/dev/ttyACM0");
}

TEST(StatusText, Acquisition) {
    auto a = UiText::acquisition(frame(4.97));
    EXPECT_EQ(a.text, "USB rail 4.97 V \u00B7 14.9 kS/s /ch \u00B7 800 pts");
    EXPECT_FALSE(a.lowRail);
    EXPECT_EQ(UiText::acquisition(frame(4.97, Frame::flagFastAdc)).text,
              "USB rail 4.97 V \u00B7 14.9 kS/s /ch \u00B7 800 pts \u00B7 FAST ADC");
    // The limit is exclusive: 4.60 V itself still passes.
    EXPECT_TRUE(UiText::acquisition(frame(4.59)).lowRail);
    EXPECT_FALSE(UiText::acquisition(frame(4.60)).lowRail);
}

TEST(StatusText, RunBadge) {
    EXPECT_EQ(UiText::runBadge(true, "A"), "RUN");
    EXPECT_EQ(UiText::runBadge(true, "N"), "RUN");
    EXPECT_EQ(UiText::runBadge(true, "S"), "SINGLE");
    // Being stopped outranks the trigger mode.
    EXPECT_EQ(UiText::runBadge(false, "S"), "STOP");
    EXPECT_EQ(UiText::runBadge(false, "A"), "STOP");
}

TEST(LegendText, Channels) {
    EXPECT_EQ(UiText::channelLegend(0, 0, PinCal::directInput(), 1, false), "CH1 A0 0\u20135 V 1.00 V/div");
    EXPECT_EQ(UiText::channelLegend(1, 12, PinCal::networkInput(), 0.005, true), "CH2 A12 \u00B110 V 5.00 mV/div AC");
    PinCal custom{PinCal::Kind::custom, 0, 2.5, "probe"};
    // Channel indexes count from 0, so 3 reads CH4, while the pin number is shown unchanged.
    EXPECT_EQ(UiText::channelLegend(3, 5, custom, 2, false), "CH4 A5 \u00D72.5 2.00 V/div");
    custom.scale = 1.0 / 3;
    EXPECT_EQ(custom.inputLabel(), "\u00D70.3333");
}

TEST(LegendText, TimebaseAndAveraging) {
    EXPECT_EQ(UiText::timeLegend(0.0005, 1), "500 \u00B5s/div");
    // The suffix appears only when more than one frame is averaged.
    EXPECT_EQ(UiText::timeLegend(0.0005, 4), "500 \u00B5s/div \u00B7 avg 4");
    EXPECT_EQ(UiText::timeLegend(1, 16), "1.00 s/div \u00B7 avg 16");
}

TEST(LegendText, Cursors) {
    // Positions are in divisions: (7 - 3) × 1 ms = 4 ms, hence 250 Hz, and (6 - 2) × 1 V = 4 V.
    EXPECT_EQ(UiText::cursorLegend({3, 7}, {2, 6}, 1e-3, 1), "\u0394t 4.00 ms  1/\u0394t 250 Hz  \u0394V(CH1) 4.00 V");
    // Coinciding time cursors have no finite frequency, so a dash replaces the quotient.
    EXPECT_EQ(UiText::cursorLegend({5, 5}, {2, 2}, 1e-3, 1), "\u0394t 0 s  1/\u0394t \u2014  \u0394V(CH1) 0 V");
}

}  // namespace
