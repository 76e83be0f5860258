#include "ui/oscilloscope/scope_plot.hpp"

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

TEST_F(PlotTest, DevicesPastWhatFitsAreCountedAndPointToDiagnose) {
    // Eleven serial devices on the plot of a 1100 x 700 window: those that fit, then a line that
    // says how many more there are and where to read them all.
    img = QImage(QSize(700, 520), QImage::Format_RGB32);
    std::vector<std::string> lines;
    for (int k = 0; k < 11; ++k)
        lines.push_back("/dev/ttyUSB" + std::to_string(k) +
                        ": answers nothing: is the instrument firmware on it? Flash it with firmware/upload");
    s.diagnosis.set(lines);
    const auto d = draw();
    EXPECT_GE(d.diagnosisLines, 1);
    EXPECT_GE(d.diagnosisHidden, 1);
    EXPECT_EQ(d.diagnosisLines + d.diagnosisHidden, 11) << "every device shown or counted";

    // Two devices fit whole, with no count under them.
    s.diagnosis.set({lines[0], lines[1]});
    const auto two = draw();
    EXPECT_EQ(two.diagnosisLines, 2);
    EXPECT_EQ(two.diagnosisHidden, 0);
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

// The live screen keeps the graticule and its scale labels between redraws; every redraw must
// still look as if drawn from nothing, through the waiting text, a new scale, a new timebase, two
// channels and back to one.
TEST_F(PlotTest, TheCachedGraticuleAndLabelsFollowEverySetting) {
    QImage live(QSize(600, 400), QImage::Format_RGB32);
    const auto same = [&](const char* step) {
        s.anim->step(s, true);
        plot.draw(live, QSizeF(live.size()));
        QImage fresh(live.size(), QImage::Format_RGB32);
        ScopePlot uncached(s, false);
        QPainter p(&fresh);
        uncached.draw(p, QSizeF(fresh.size()));
        p.end();
        EXPECT_TRUE(live == fresh) << step;
    };
    same("waiting");
    accept(frame({0}, 1));
    same("first frame");
    s.vdiv.set({0.2, 1, 1, 1});
    same("volts per division");
    s.offset.set({-1.5, 0, 0, 0});
    same("offset");
    s.tdiv.set(0.002);
    same("timebase");
    accept(frame({0, 1}, 2));
    same("two channels");
    accept(frame({0}, 3));
    same("one channel again");
    live = QImage(QSize(640, 420), QImage::Format_RGB32);
    same("resized");
}

TEST_F(PlotTest, NonFiniteScaleDrawsNothingBroken) {
    accept(frame({0, 1}, 1));
    s.vdiv.set({0, 1e-300, 1, 1});
    const auto d = draw();
    EXPECT_FALSE(d.waiting);
}

// Pixels of a rendered plot, placed by the geometry's own formulas worked out here by hand. The
// canvas is 600 x 401 points at one pixel per point: R = (66, 10, 468, 367), dx = 46.8, dy = 45.875,
// midY = 193.5, so a level drawn at the centre line covers pixel row 193 exactly.
struct PlotPixels : ::testing::Test {
    FakePorts ports;
    Scope s{ports.make()};
    ScopePlot plot{s};
    QImage img{QSize(600, 401), QImage::Format_RGB32};
    const QColor ch1 = QColor::fromRgbF(1.0f, 0.85f, 0.2f);

    PlotPixels() {
        s.offset.set({-2, -2, -2, -2});  // 2.0 V on CH1 (1 V/div) sits on the centre line
        s.trigLevel.set(0.5);            // the level line far from the trace unless a test moves it
    }
    /// One channel on a 5.12 V rail (5 mV a step): `before` until the trigger sample, `after` from
    /// it, 200 samples 33.5 us apart (+-3.35 ms, wider than the 5 ms screen).
    void show(std::uint16_t before, std::uint16_t after) {
        Frame f;
        f.pins = {0};
        f.tps = 8;
        f.ttop = 66;
        f.n = 200;
        f.trigPos = 100;
        f.vcc = 5.12;
        for (int i = 0; i < f.n; ++i) f.raw.push_back(i < f.trigPos ? before : after);
        s.history = {f};
        s.frame = f;
        QPainter p(&img);
        plot.paint(p, QSizeF(img.size()), true);
    }
    QColor at(int x, int y) const { return img.pixelColor(x, y); }
    /// Near the channel's colour: its dominant red and green well lit, whatever a glow adds.
    bool lit(QColor c) const { return c.red() > 200 && c.green() > 170; }
};

TEST_F(PlotPixels, ATraceSampleLandsWhereItsTimeAndValueSay) {
    show(400, 500);  // 2.0 V, then 2.5 V from the trigger sample on
    // The trigger sample stands at x = 66 + 46.8 x 5 = 300, the one before it 33.5 us earlier at
    // 300 - 46.8 x 0.067 = 296.86; 2.5 V is half a division up, y = 193.5 - 22.94 = 170.56. Half-way
    // up the rise (y = 182) the line is at x = 298.4.
    EXPECT_TRUE(lit(at(150, 193))) << "2.0 V on the centre line";
    EXPECT_FALSE(lit(at(150, 188)));
    EXPECT_TRUE(lit(at(450, 170)));
    EXPECT_FALSE(lit(at(450, 193)));
    EXPECT_TRUE(lit(at(298, 182))) << "the rise stands at the trigger's time";
    EXPECT_FALSE(lit(at(293, 182)));
    EXPECT_FALSE(lit(at(303, 182)));
}

TEST_F(PlotPixels, TheTriggerHandleAndACursorLandOnTheirPixels) {
    s.cursors.set(true);
    s.curT.set({3, 7});
    s.curV.set({0.5, 7.5});
    show(100, 100);
    // The handle: tip at (534, yc), base at x = 522. Level 0.5 V is 1.5 divisions below the
    // centre line: y = 193.5 + 68.8 = 262.3.
    EXPECT_TRUE(lit(at(530, 262)));
    EXPECT_FALSE(lit(at(530, 252)));
    EXPECT_FALSE(lit(at(537, 262))) << "nothing right of the tip";
    // Time cursor 3 at x = 66 + 140.4 = 206.4: a dashed white line, 6 on and 4 off from the top.
    const auto white = [](QColor c) { return c.red() > 150 && c.green() > 150 && c.blue() > 150; };
    EXPECT_TRUE(white(at(206, 12)));
    EXPECT_FALSE(white(at(206, 18))) << "the first gap of the dash";
    EXPECT_FALSE(white(at(200, 12)));
}

TEST_F(PlotPixels, ARolledScreenEndsNowAtTheRightEdgeAndHasNoTrigger) {
    const auto orange = [](QColor c) { return c.red() > 200 && c.green() > 80 && c.green() < 180 && c.blue() < 90; };
    show(100, 100);
    ASSERT_TRUE(lit(at(530, 262))) << "a block capture shows the level handle";
    ASSERT_TRUE(orange(at(300, 13))) << "and the trigger position";

    // Streamed: time zero is the newest reading. 2.0 V until 99 readings before it
    // (-3.3165 ms, 6.633 divisions left of the right edge: x = 223.6), then 2.5 V from 3.2830 ms (x = 226.7).
    Frame f = *s.frame;
    f.flags = Frame::flagStreamed;
    f.trigPos = f.n - 1;
    for (int i = 0; i < f.n; ++i) f.raw[static_cast<std::size_t>(i)] = i <= 100 ? 400 : 500;
    s.history = {f};
    s.frame = f;
    {
        QPainter p(&img);
        plot.paint(p, QSizeF(img.size()), true);
    }
    EXPECT_TRUE(lit(at(150, 193)));
    EXPECT_TRUE(lit(at(450, 170)));
    EXPECT_TRUE(lit(at(532, 170))) << "the newest reading reaches the right edge";
    EXPECT_TRUE(lit(at(225, 182))) << "the rise stands 3.3 ms before now";
    EXPECT_FALSE(lit(at(219, 182)));
    EXPECT_FALSE(lit(at(231, 182)));
    EXPECT_FALSE(lit(at(530, 262))) << "no level handle";
    EXPECT_FALSE(orange(at(300, 13))) << "no trigger position";
}

TEST_F(PlotPixels, LevelAndCursorLinesNeverNotchATrace) {
    // The trigger level right on a flat trace: its dashes, 4 on and 6 off from x = 66, lie along
    // the trace's pixel row; under them the trace keeps its colour.
    s.trigLevel.set(2.0);
    show(400, 400);
    for (int x : {67, 68, 77, 78, 87, 200, 201})
        EXPECT_TRUE(lit(at(x, 193))) << x << ": " << at(x, 193).name().toStdString();

    // A voltage cursor along the same row (4 divisions from the top): white over yellow, never grey.
    s.trigLevel.set(0.5);
    s.cursors.set(true);
    s.curV.set({4, 7});
    show(400, 400);
    for (int x : {67, 70, 77, 80, 200})
        EXPECT_GT(at(x, 193).red(), 230) << x << ": " << at(x, 193).name().toStdString();
}

}  // namespace
