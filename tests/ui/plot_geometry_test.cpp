#include "ui/plot_geometry.hpp"

#include <gtest/gtest.h>

#include "fixtures/fake_ports.hpp"
#include "scope/scope.hpp"

namespace {

TEST(PlotGeometry, RectangleAndDivisions) {
    const auto g = Plot::geometry(300, 200);
    EXPECT_DOUBLE_EQ(g.x, 66);
    EXPECT_DOUBLE_EQ(g.y, 10);
    EXPECT_DOUBLE_EQ(g.w, 168);
    EXPECT_DOUBLE_EQ(g.h, 166);
    EXPECT_DOUBLE_EQ(g.dx, 16.8);
    EXPECT_DOUBLE_EQ(g.dy, 20.75);
    EXPECT_DOUBLE_EQ(g.midX(), 150);
    EXPECT_DOUBLE_EQ(g.midY(), 93);

    // Too small for the margins: R keeps a 10 x 10 point minimum.
    const auto tiny = Plot::geometry(100, 40);
    EXPECT_DOUBLE_EQ(tiny.x, 66);
    EXPECT_DOUBLE_EQ(tiny.y, 10);
    EXPECT_DOUBLE_EQ(tiny.w, 10);
    EXPECT_DOUBLE_EQ(tiny.h, 10);
}

TEST(PlotGeometry, SamplePositions) {
    const auto g = Plot::geometry(1132, 834);  // R 1000 x 800: 100 points per division
    EXPECT_DOUBLE_EQ(Plot::xOfTime(g, 0, 1e-3, 50), 66 + 500);
    EXPECT_DOUBLE_EQ(Plot::xOfTime(g, -5e-3, 1e-3, 50), 66);
    // 1 V at 0.5 V/div, offset -3 div: 2 - 3 = 1 division below the centre.
    EXPECT_DOUBLE_EQ(Plot::yOfValue(g, 1, 0, 0.5, -3), 410 + 100);
    // An AC channel is drawn around its mean.
    EXPECT_DOUBLE_EQ(Plot::yOfValue(g, 2.5, 2.5, 0.5, 0), 410);
}

TEST(PlotGeometry, NarrowDivisionsLabelEveryOtherLine) {
    EXPECT_EQ(Plot::bottomLabelDivs(57.9), (std::vector<int>{0, 2, 4, 6, 8, 10}));
    EXPECT_EQ(Plot::bottomLabelDivs(58), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(PlotLabels, TimeAxisAroundTheTrigger) {
    std::vector<std::string> labels;
    for (int m = 0; m <= 10; ++m) labels.push_back(Plot::timeLabel(m, 1e-3, 50));
    EXPECT_EQ(labels.front(), "-5.00 ms");
    EXPECT_EQ(labels[4], "-1.00 ms");
    EXPECT_EQ(labels[5], "0 s");
    EXPECT_EQ(labels.back(), "5.00 ms");
    // A rounding residue at the trigger still reads zero.
    EXPECT_EQ(Plot::timeLabel(3, 0.1, 30), "0 s");
}

TEST(PlotLabels, VoltageLabels) {
    // 1 V/div, offset -3: the top line is 7 V, the bottom -1 V.
    EXPECT_EQ(Plot::gridVoltLabel(0, 1, -3, false), "7.00 V");
    EXPECT_EQ(Plot::gridVoltLabel(7, 1, -3, false), "0 V");
    EXPECT_EQ(Plot::gridVoltLabel(8, 1, -3, false), "-1.00 V");
    // AC channels sign their non-negative values, zero included.
    EXPECT_EQ(Plot::gridVoltLabel(3, 1, 0, true), "+1.00 V");
    EXPECT_EQ(Plot::gridVoltLabel(4, 1, 0, true), "+0 V");
    EXPECT_EQ(Plot::gridVoltLabel(5, 1, 0, true), "-1.00 V");
    // A fractional offset leaves a residue far below the scale: shown as zero.
    EXPECT_EQ(Plot::gridVoltLabel(4, 0.002, 1e-10, false), "0 V");
    EXPECT_EQ(Plot::gridVoltLabel(0, 0.005, 0, false), "20.0 mV");
    // XY: the bottom axis is channel 1's volts, centred on the middle line.
    EXPECT_EQ(Plot::xyLabel(5, 0.5, 0, false), "0 V");
    EXPECT_EQ(Plot::xyLabel(10, 0.5, 0, true), "+2.50 V");
    EXPECT_EQ(Plot::xyLabel(0, 0.5, 1, false), "-3.00 V");
}

TEST(PlotMarkers, ZeroMarkers) {
    const auto g = Plot::geometry(300, 200);  // R y 10 .. 176, midY 93, dy 20.75
    struct Case {
        int slot;
        double offset;
        bool ac;
        std::string text;
        double y;
    };
    const Case cases[] = {
        {0, 0, false, "1\u25B6", 93},   {1, -1, false, "2\u25B6", 93 + 20.75},
        {0, 5, false, "1\u25B2", 17},    // above R: clamped to R.minY + 7
        {2, -5, false, "3\u25BC", 169},  // below R: clamped to R.maxY - 7
        {0, 5, true, "1~", 17},          // AC reads '~' wherever it is
        {3, 0, true, "4~", 93},         {0, 83.0 / 20.75 - 0.1, false, "1\u25B2", 17},  // inside R but above the clamp
    };
    for (const auto& c : cases) {
        const auto m = Plot::zeroMarker(g, c.slot, c.offset, c.ac);
        EXPECT_EQ(m.text, c.text) << c.slot << " " << c.offset;
        EXPECT_NEAR(m.y, c.y, 1e-9) << c.slot << " " << c.offset;
    }
}

TEST(PlotMarkers, TriggerMarkerOffScreen) {
    const auto g = Plot::geometry(300, 200);  // R y 10 .. 176
    const auto inside = Plot::trigMarker(g, 100);
    EXPECT_DOUBLE_EQ(inside.yc, 100);
    EXPECT_FALSE(inside.text);

    const auto below = Plot::trigMarker(g, 500);
    EXPECT_DOUBLE_EQ(below.yc, 168);
    ASSERT_TRUE(below.text);
    EXPECT_EQ(*below.text, "\u25BC trig");
    EXPECT_DOUBLE_EQ(below.textY, 158);

    const auto above = Plot::trigMarker(g, -40);
    EXPECT_DOUBLE_EQ(above.yc, 18);
    ASSERT_TRUE(above.text);
    EXPECT_EQ(*above.text, "\u25B2 trig");
    EXPECT_DOUBLE_EQ(above.textY, 28);

    // Just inside R's top but above the clamp: the arrow still points up, into the screen.
    const auto nearTop = Plot::trigMarker(g, 12);
    ASSERT_TRUE(nearTop.text);
    EXPECT_EQ(*nearTop.text, "\u25B2 trig");
}

TEST(PlotWarnings, OrderAndConditions) {
    auto texts = [](const std::vector<Plot::Warning>& w) {
        std::vector<std::string> out;
        for (const auto& x : w) out.push_back(x.text.substr(0, x.text.find(':')));
        return out;
    };
    EXPECT_TRUE(Plot::warnings(0, 5.0, std::nullopt, 15000).empty());
    const auto both = Plot::warnings(Frame::flagClip | Frame::flagFreeRun, 5.0, std::nullopt, 15000);
    EXPECT_EQ(texts(both), (std::vector<std::string>{"CLIP", "AUTO"}));
    EXPECT_EQ(both[0].tint, Plot::Tint::red);
    EXPECT_EQ(both[1].tint, Plot::Tint::orange);

    const auto all = Plot::warnings(0x07, 4.55, 2500.0, 15000);
    EXPECT_EQ(texts(all), (std::vector<std::string>{"CLIP", "AUTO", "USB rail low", "Only 6 samples per period"}));
    EXPECT_EQ(all[2].text, "USB rail low: 4.55 V");
    EXPECT_EQ(all[3].text, "Only 6 samples per period: slow the timebase or expect aliasing");
    EXPECT_EQ(all[3].tint, Plot::Tint::yellow);

    // 4.60 V is not low; exactly 8 samples per period is enough.
    EXPECT_TRUE(Plot::warnings(0, 4.6, 1875.0, 15000).empty());
    EXPECT_EQ(Plot::warnings(0, 4.6, 1876.0, 15000).size(), 1u);
    EXPECT_TRUE(Plot::warnings(0, 5, 1e6, std::nullopt).empty());
}

TEST(PlotRate, PerChannelRate) {
    Frame f;
    f.pins = {0, 1};
    f.tps = 8;
    f.ttop = 66;
    EXPECT_NEAR(*Plot::channelRate(f), 16e6 / (8.0 * 67 * 2), 1e-9);
    f.tps = 0;
    EXPECT_FALSE(Plot::channelRate(f));
}

TEST(PlotHandles, TriggerZoneWinsOverCursors) {
    const auto g = Plot::geometry(1132, 834);  // R x 66 .. 1066, 100 points per division
    const std::array<double, 2> curT{9.8, 7}, curV{2, 6};
    // 20 points left of R's right edge, right on time cursor 0.
    EXPECT_EQ(Plot::chooseHandle(g, {1046, 300}, true, curT, curV), "trig");
    EXPECT_EQ(Plot::chooseHandle(g, {1100, 300}, false, curT, curV), "trig");
    EXPECT_EQ(Plot::chooseHandle(g, {1036, 300}, true, curT, curV), "t0");
    EXPECT_FALSE(Plot::chooseHandle(g, {1036, 300}, false, curT, curV));
}

TEST(PlotHandles, NearestCursorWithinSixteenPoints) {
    const auto g = Plot::geometry(1132, 834);  // R origin (66, 10), 100 points per division
    const std::array<double, 2> curT{3, 7}, curV{2, 6};
    // Time cursor 0 at x 366; voltage cursors at y 210 and 610, far from y 400.
    EXPECT_EQ(Plot::chooseHandle(g, {381, 400}, true, curT, curV), "t0");
    EXPECT_FALSE(Plot::chooseHandle(g, {382, 400}, true, curT, curV));
    EXPECT_EQ(Plot::chooseHandle(g, {766 - 15, 400}, true, curT, curV), "t1");
    EXPECT_EQ(Plot::chooseHandle(g, {500, 620}, true, curT, curV), "v1");
    // Equal distances: the earlier candidate (time before voltage) wins.
    EXPECT_EQ(Plot::chooseHandle(g, {376, 220}, true, curT, curV), "t0");
    // Two time cursors on the same place: the first.
    EXPECT_EQ(Plot::chooseHandle(g, {570, 400}, true, {5, 5}, curV), "t0");
}

TEST(PlotHandles, CursorsStayOnScreen) {
    const auto g = Plot::geometry(1132, 834);
    EXPECT_DOUBLE_EQ(Plot::cursorTAt(g, 2000), 10);
    EXPECT_DOUBLE_EQ(Plot::cursorTAt(g, -50), 0);
    EXPECT_DOUBLE_EQ(Plot::cursorTAt(g, 416), 3.5);
    EXPECT_DOUBLE_EQ(Plot::cursorVAt(g, -30), 0);
    EXPECT_DOUBLE_EQ(Plot::cursorVAt(g, 900), 8);
    EXPECT_DOUBLE_EQ(Plot::cursorVAt(g, 260), 2.5);
}

struct TriggerDrag : ::testing::Test {
    FakePorts ports;
    Scope s{ports.make()};
    Plot::Geometry g = Plot::geometry(1132, 834);  // midY 410, 100 points per division
    void SetUp() override {
        Frame f;
        f.pins = {0, 1};
        f.n = 2;
        f.vcc = 4.9;
        f.raw = {100, 200, 300, 400};
        s.frame = f;
        s.history = {f};
    }
};

TEST_F(TriggerDrag, LevelFromTheSettingsClampedToTheRail) {
    // 1 V/div, offset -3: the centre line is 3 V.
    auto level = Plot::trigLevelAt(s, g, 410);
    ASSERT_TRUE(level);
    EXPECT_NEAR(*level, 3, 1e-12);
    EXPECT_NEAR(*Plot::trigLevelAt(s, g, 310), 4, 1e-12);
    EXPECT_DOUBLE_EQ(*Plot::trigLevelAt(s, g, -500), 4.9);
    EXPECT_DOUBLE_EQ(*Plot::trigLevelAt(s, g, 5000), 0);
}

TEST_F(TriggerDrag, IgnoredWithoutFrameOrChannel) {
    s.trigCh.set(2);
    EXPECT_FALSE(Plot::trigLevelAt(s, g, 400));
    s.trigCh.set(1);
    EXPECT_TRUE(Plot::trigLevelAt(s, g, 400));
    s.frame.reset();
    EXPECT_FALSE(Plot::trigLevelAt(s, g, 400));
}

}  // namespace
