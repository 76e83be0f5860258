#include "ui/scope_plot.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "fixtures/fake_ports.hpp"
#include "scope/anim.hpp"
#include "scope/scope.hpp"

namespace {

Frame frame(std::vector<int> pins, std::uint16_t seq, std::uint8_t flags = 0) {
    Frame f;
    f.seq = seq;
    f.flags = flags;
    f.pins = std::move(pins);
    f.tps = 8;
    f.ttop = 66;
    f.n = 50;
    f.trigPos = 25;
    f.vcc = 5.0;
    for (int i = 0; i < f.n; ++i)
        for (int c = 0; c < f.nch(); ++c) f.raw.push_back(static_cast<std::uint16_t>(300 + 10 * i + 50 * c));
    return f;
}

struct PlotTest : ::testing::Test {
    FakePorts ports;
    Scope s{ports.make()};
    ScopePlot plot{s};
    QImage img{QSize(600, 400), QImage::Format_RGB32};

    void accept(const Frame& f) {
        s.history.push_back(f);
        s.frame = f;
    }
    const ScopePlot::Drawn& draw() {
        QPainter p(&img);
        plot.paint(p, QSizeF(img.size()), true);
        return plot.lastDrawn();
    }
};

TEST_F(PlotTest, WaitsWithoutAUsableFrame) {
    EXPECT_TRUE(draw().waiting);
    Frame one = frame({0}, 1);
    one.n = 1;
    one.raw.resize(1);
    accept(one);
    EXPECT_TRUE(draw().waiting);
    accept(frame({0}, 2));
    EXPECT_FALSE(draw().waiting);
}

TEST_F(PlotTest, SearchReportsUnderTheWaitingTextUntilABoardAnswers) {
    EXPECT_EQ(draw().diagnosisLines, 0);
    s.diagnosis.set(
        {"/dev/ttyACM0: no permission (group dialout). Install the tavrel package (its udev rule gives "
         "the logged-in user access), or join the group: sudo usermod -aG dialout $USER, then log in again.",
         "/dev/ttyUSB0: held by minicom (pid 4242). Close it and Tavrel connects."});
    const auto& d = draw();
    EXPECT_TRUE(d.waiting);
    EXPECT_EQ(d.diagnosisLines, 2);
    // A board that connects but has not sent a frame yet has nothing left to explain.
    s.port.set("/dev/ttyACM0");
    EXPECT_EQ(draw().diagnosisLines, 0);
}

TEST_F(PlotTest, TrailOfSixFramesUnlessAveraging) {
    for (std::uint16_t k = 0; k < 10; ++k) accept(frame({0, 1}, k));
    auto d = draw();
    EXPECT_EQ(d.frames, 6);
    EXPECT_EQ(d.traces, 2);
    EXPECT_EQ(d.trailStrokes, 10);

    s.average.set(4);
    d = draw();
    EXPECT_EQ(d.frames, 1);
    EXPECT_EQ(d.trailStrokes, 0);
    EXPECT_EQ(d.traces, 2);
}

TEST_F(PlotTest, OlderFramesWithMoreChannelsAreSafe) {
    // A channel was removed: the history still holds four-channel frames.
    for (std::uint16_t k = 0; k < 4; ++k) accept(frame({0, 1, 2, 3}, k));
    accept(frame({0}, 9));
    const auto d = draw();
    EXPECT_EQ(d.frames, 5);
    EXPECT_EQ(d.traces, 1);
    EXPECT_EQ(d.trailStrokes, 4);  // only slot 0 of the older frames: the others have no mean here
}

TEST_F(PlotTest, XyHidesChannelOneTraceOnlyWithTwoChannels) {
    accept(frame({0, 1}, 1));
    s.xy.set(true);
    EXPECT_EQ(draw().traces, 1);
    accept(frame({0}, 2));
    s.history = {*s.frame};
    EXPECT_EQ(draw().traces, 1);  // one channel: XY never engages, channel 1 stays
    EXPECT_EQ(s.anim->xy, 1);
}

TEST_F(PlotTest, WarningsFromTheFrame) {
    accept(frame({0, 1}, 1, Frame::flagClip | Frame::flagFreeRun));
    EXPECT_EQ(draw().warnings, 2);
}

TEST_F(PlotTest, ExportPicture) {
    accept(frame({0, 1}, 1));
    s.vdiv.set({0.2, 2, 1, 1});
    const QImage picture = renderPlot(s, QSize(1300, 960), 2);
    EXPECT_EQ(picture.size(), QSize(2600, 1920));
    // The export settles the shared animation at once.
    EXPECT_EQ(s.anim->vdiv[0], 0.2);
    EXPECT_EQ(s.anim->offset[0], -3);

    const auto png = renderPlotPng(s);
    ASSERT_TRUE(png);
    ASSERT_GT(png->size(), 8u);
    EXPECT_EQ((std::vector<std::uint8_t>(png->begin(), png->begin() + 4)),
              (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(png->data(), static_cast<int>(png->size()), "PNG"));
    EXPECT_EQ(decoded.size(), QSize(2600, 1920));
}

TEST_F(PlotTest, NonFiniteScaleDrawsNothingBroken) {
    accept(frame({0, 1}, 1));
    s.vdiv.set({0, 1e-300, 1, 1});
    const auto d = draw();
    EXPECT_FALSE(d.waiting);
}

}  // namespace
