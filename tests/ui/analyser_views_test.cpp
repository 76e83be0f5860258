// The frequency-response and spectrum screens and their panels, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <memory>

#include "dmm/dmm_state.hpp"
#include "fixtures/fake_ports.hpp"
#include "fixtures/scope_seam.hpp"
#include "scope/analyser.hpp"
#include "scope/board_signal.hpp"
#include "scope/scope.hpp"
#include "scope/sweep.hpp"
#include "ui/controls.hpp"
#include "ui/section.hpp"
#include "ui/number_field.hpp"
#include "ui/oscilloscope/scope_controls.hpp"
#include "ui/segmented.hpp"
#include "ui/spectrum/spectrum_panel.hpp"
#include "ui/spectrum/spectrum_screen.hpp"
#include "ui/bode/sweep_panel.hpp"
#include "ui/bode/sweep_plot.hpp"

namespace {

// Drives the sweep and spectrum panels against a Scope built on fake ports and a recording link. A
// test either works the widgets and checks what reached the model and the link, or writes results
// straight into the model's properties and checks what the panels show. Queued events run in
// between, so that the widgets have caught up before their texts are read. The drawing functions
// are static and paint into a QImage, so pixels and returned rectangles can be checked directly.
// The Scope owns the link and the DmmState is built on the Scope, which fixes the order of
// teardown.
struct AnalyserViews : ::testing::Test {
    FakePorts fake;
    RecordingLink* link = nullptr;
    std::unique_ptr<Scope> s;
    std::unique_ptr<DmmState> dmm;  // dropped before the Scope, as the program does

    void SetUp() override {
        auto recording = std::make_unique<RecordingLink>();
        // The raw pointer has to be taken before the move, which leaves recording empty. The Scope
        // owns the link from then on, so link is valid only as long as s lives.
        link = recording.get();
        s = std::make_unique<Scope>(fake.make(), std::move(recording));
        dmm = std::make_unique<DmmState>(*s);
        s->start(false);
        link->onPort("/dev/ttyACM0", "2.0");
        // Clears the pending autoset, so that it can't change the settings the tests compare.
        ScopeSeam::needAutoset(*s) = false;
    }
    void TearDown() override { dmm.reset(); }
    static void settle() { QApplication::processEvents(); }
};

// Types a value as a user would: selectAll makes the first key replace the old text instead of
// adding to it, and Return commits the entry.
void enter(NumberField* f, const QString& text) {
    f->setFocus();
    f->selectAll();
    QTest::keyClicks(f, text);
    QTest::keyClick(f, Qt::Key_Return);
    QApplication::processEvents();
}

TEST_F(AnalyserViews, ScreenSwitchShowsEachScreensSections) {
    QWidget window;
    // Owned by window, a local of the test body, so the controls are gone before TearDown drops
    // the DmmState and the Scope they were given.
    auto* controls = new Controls(*s, *dmm, &window);
    window.resize(380, 900);
    // A child widget reports isVisible() only once its window is shown, so the visibility checks
    // below depend on this.
    window.show();
    settle();
    Segmented* sw = controls->screenSwitch();
    QTest::mouseClick(sw->segment(2), Qt::LeftButton);
    settle();
    EXPECT_EQ(s->view(), 2);
    EXPECT_TRUE(controls->sweepPanel()->isVisible());
    EXPECT_FALSE(controls->scopeControls()->isVisible());
    EXPECT_FALSE(controls->spectrumPanel()->isVisible());

    // The spectrum takes its own record: of the oscilloscope's controls only the channels stay.
    s->sweeper->start();
    // Proves the sweep was running before the switch; without it the later check for an ended
    // sweep could pass on one that had not started.
    ASSERT_TRUE(s->sweeper->active());
    QTest::mouseClick(sw->segment(3), Qt::LeftButton);
    settle();
    EXPECT_EQ(s->view(), 3);
    EXPECT_FALSE(s->sweeper->active());  // leaving the sweep's screen ends it
    EXPECT_TRUE(controls->spectrumPanel()->isVisible());
    EXPECT_TRUE(controls->scopeControls()->isVisible());
    EXPECT_FALSE(controls->sweepPanel()->isVisible());
    int shownSections = 0;
    // Direct children only, so a section nested inside another is not counted twice.
    for (auto* sec : controls->scopeControls()->findChildren<Section*>(QString(), Qt::FindDirectChildrenOnly))
        shownSections += sec->isVisible();
    EXPECT_EQ(shownSections, 1);  // Channels
}

TEST_F(AnalyserViews, SpectrumPanelSpanAveragingAndReasons) {
    SpectrumPanel panel(*s);
    panel.show();
    settle();
    // Two channels: 100 Hz to 7.5 kHz, the widest chosen; 800 samples at 15 kS/s through
    // Blackman-Harris's 2.00 bins of noise bandwidth.
    ASSERT_EQ(panel.spanPicker()->count(), 7);
    // Half the 15 kS/s sample rate, the highest frequency the record can hold.
    EXPECT_EQ(panel.spanPicker()->currentText(), QStringLiteral("7.50 kHz"));
    // 15000 / 800 gives bins of 18.75 Hz; a noise bandwidth of about 2.004 bins makes 37.6 Hz,
    // where exactly 2 would read 37.5.
    EXPECT_EQ(panel.rbwLabel()->text(), QStringLiteral("RBW 37.6 Hz"));
    panel.spanPicker()->setCurrentIndex(3);
    // setCurrentIndex doesn't emit activated, which Qt keeps for a user's choice, so the test
    // emits it by hand to reach the panel's handler.
    emit panel.spanPicker()->activated(3);
    EXPECT_DOUBLE_EQ(s->analyser->span(), 1000);
    settle();
    // The same sum at the narrower span: 800 samples at 2 kS/s, twice the span, give bins of 2.5
    // Hz, and 2.5 times 2.004 is 5.01.
    EXPECT_EQ(panel.rbwLabel()->text(), QStringLiteral("RBW 5.01 Hz"));
    QTest::mouseClick(panel.averagePicker()->segment(2), Qt::LeftButton);
    EXPECT_EQ(s->analyser->averaging(), 16);

    // A blank channel gives its reason in every cell; a doubtful figure in its own.
    Spectrum::Figures fig;
    fig.fundHz = 1000;
    fig.fundPk = 1.0;
    fig.thd5 = 0.01;
    fig.doubt[static_cast<std::size_t>(Spectrum::Figure::thd5)] = "left out: 3rd (folds onto the fundamental)";
    // The lists have four slots whatever the number of channels in use; an empty optional stands
    // for a channel without figures.
    s->analyser->figures.set({fig, std::nullopt, std::nullopt, std::nullopt});
    s->analyser->why.set({"", "no signal: the channel is flat", "", ""});
    settle();
    EXPECT_EQ(panel.cell(2, 0)->toolTip(), QStringLiteral("left out: 3rd (folds onto the fundamental)"));
    // A figure without a doubt of its own keeps its row's definition as the tooltip.
    EXPECT_EQ(panel.cell(1, 0)->toolTip(), SpectrumPanel::rows()[1].second);
    for (int row = 0; row < 11; ++row)
        EXPECT_EQ(panel.cell(row, 1)->toolTip(), QStringLiteral("no signal: the channel is flat")) << row;
}

TEST_F(AnalyserViews, SpectrumScreenShowsTheTroubleshooterWithoutABoard) {
    // Takes back the port that SetUp reported, so the screen falls to its waiting text.
    link->onPort(std::nullopt, "");
    s->demoTick();  // no frame comes: not in demo mode
    // QImage leaves its pixels uninitialised here, so the comparison depends on draw painting the
    // whole compared band in both images.
    QImage plain(900, 600, QImage::Format_RGB32), told(900, 600, QImage::Format_RGB32);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&plain);
        SpectrumScreen::draw(*s, p, QSizeF(900, 600));
    }
    s->diagnosis.set({"/dev/ttyACM0: permission denied: add yourself to the group dialout"});
    {
        QPainter p(&told);
        SpectrumScreen::draw(*s, p, QSizeF(900, 600));
    }
    // The panel of reasons lies under the waiting text, mid-screen.
    int differing = 0;
    // The band holds 700 by 100 pixels. A floor of 500 differing ones shows that something was
    // drawn there without tying the test to a font's exact shapes.
    for (int y = 300; y < 400; ++y)
        for (int x = 100; x < 800; ++x) differing += plain.pixel(x, y) != told.pixel(x, y);
    EXPECT_GT(differing, 500);
}

TEST_F(AnalyserViews, SweepPanelEditsTheSettingsAndRunsTheSweep) {
    // Three channels, because the output chosen below has index 2 and the trusted band is worded
    // for three.
    s->pins.set({0, 1, 2});
    SweepPanel panel(*s);
    panel.show();
    panel.activateWindow();
    // Typing into the fields needs keyboard focus, which Qt grants only within the active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
    settle();
    enter(panel.fromField(), QStringLiteral("50"));
    enter(panel.toField(), QStringLiteral("2000"));
    enter(panel.perDecadeField(), QStringLiteral("2.5"));  // refused: whole steps only
    enter(panel.framesField(), QStringLiteral("3"));
    QTest::mouseClick(panel.stimulusPicker()->segment(1), Qt::LeftButton);
    QTest::mouseClick(panel.outputPicker()->segment(2), Qt::LeftButton);
    settle();
    const Sweep::Settings& st = s->sweeper->settings();
    EXPECT_EQ(st.start, 50);
    EXPECT_EQ(st.stop, 2000);
    // Still the value from before: the refused 2.5 was not rounded to a whole number.
    EXPECT_EQ(st.perDecade, 10);
    EXPECT_EQ(st.frames, 3);
    EXPECT_EQ(st.stimulus, Sweep::Stimulus::square);
    EXPECT_EQ(st.out, 2);
    // From 50 to 2000 Hz is log10(40) = 1.602 decades, or 16.02 steps at 10 per decade. Rounded up
    // that is 17 intervals, and the starting point makes 18.
    EXPECT_EQ(panel.progressLabel()->text(), QStringLiteral("18 points"));
    // The stop of 2000 Hz lies above the trusted 1 kHz and was accepted all the same: the band
    // informs and does not limit the entry.
    EXPECT_TRUE(panel.bandLabel()->text().startsWith(QStringLiteral("Trusted from 100 mHz to 1.00 kHz with 3 channels.")))
        << panel.bandLabel()->text().toStdString();

    QTest::mouseClick(panel.startButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(s->sweeper->active());
    EXPECT_EQ(panel.startButton()->text(), QStringLiteral("Stop sweep"));
    // The settings are locked while a sweep runs and open again once it is stopped, as checked at
    // the end.
    EXPECT_FALSE(panel.fromField()->isEnabled());
    EXPECT_EQ(panel.progressLabel()->text(), QStringLiteral("step 1/18 \u00b7 50.0 Hz"));
    // The board is told: the square output at the first step, the timebase that holds it.
    const auto lines = link->take();
    // Searched for rather than compared with the whole list, since starting a sweep sends other
    // lines too.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "SQ 50.00 0.500"), lines.end());
    QTest::mouseClick(panel.startButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(s->sweeper->active());
    EXPECT_EQ(panel.startButton()->text(), QStringLiteral("Start sweep"));
    EXPECT_TRUE(panel.fromField()->isEnabled());
}

TEST_F(AnalyserViews, SweepPlotMarksHollowPointsWithTheirReason) {
    s->sweeper->settings.update([](auto& st) {
        st.start = 100;
        st.stop = 10000;
    });
    // Written straight into the model, so no sweep has to run: frequency, gain, phase, whether the
    // point is valid, and the reason if it is not.
    s->sweeper->points.set({{100, 1.0, -5.0, true, ""},
                            {1000, 0.7071, -45.0, true, ""},
                            {5000, 0.2, -78.0, false, "Above 1.50 kHz: fewer than 10 samples per period."}});
    const QSizeF size(800, 500);
    QImage img(size.toSize(), QImage::Format_RGB32);
    {
        QPainter p(&img);
        SweepPlot::draw(*s, p, size);
    }
    // Find the hollow point's gain dot from the plot's own axes: 5 kHz sits at log(50) / log(100)
    // of the width; its tooltip names the reason, a valid point's has none.
    const double x5k = 66 + (800 - 132) * std::log10(50.0) / 2;
    QString tip;
    // The dot's height depends on the gain scale, so the column at x = 633.5 is searched downwards
    // pixel by pixel until a tooltip answers.
    for (double y = 10; y < 476 && tip.isEmpty(); y += 1) tip = SweepPlot::tipAt(*s, size, QPointF(x5k, y));
    ASSERT_FALSE(tip.isEmpty());
    EXPECT_TRUE(tip.startsWith(QStringLiteral("5.00 kHz: ")));
    EXPECT_TRUE(tip.endsWith(QStringLiteral("\nAbove 1.50 kHz: fewer than 10 samples per period."))) << tip.toStdString();
    // 100 Hz is the start of the sweep, so its point sits on the left axis.
    const double x100 = 66;
    tip.clear();
    for (double y = 10; y < 476 && tip.isEmpty(); y += 1) tip = SweepPlot::tipAt(*s, size, QPointF(x100, y));
    // A reason follows the reading on a second line, so a valid point's tooltip has no line break.
    EXPECT_FALSE(tip.contains('\n'));
    // x = 400 is the middle of the two decades, 1 kHz, where a point exists; y = 5 lies above the
    // rows searched before, so there is no tooltip.
    EXPECT_TRUE(SweepPlot::tipAt(*s, size, QPointF(400, 5)).isEmpty());

    const auto png = renderSweepPng(*s);
    ASSERT_TRUE(png);
    QImage back;
    ASSERT_TRUE(back.loadFromData(png->data(), static_cast<int>(png->size()), "PNG"));
    // The export has its own fixed size, independent of the 800 by 500 drawing above.
    EXPECT_EQ(back.size(), QSize(2600, 1920));
}

TEST_F(AnalyserViews, SpectrumPanelShowsFiguresPerChannel) {
    SpectrumPanel panel(*s);
    panel.show();
    settle();
    // One row per figure, each with its definition; dashes until there are figures.
    ASSERT_EQ(SpectrumPanel::rows().size(), 11u);
    for (const auto& [name, definition] : SpectrumPanel::rows()) EXPECT_FALSE(definition.isEmpty()) << name.toStdString();
    ASSERT_NE(panel.cell(0, 1), nullptr);
    EXPECT_EQ(panel.cell(0, 2), nullptr);  // two channels
    EXPECT_EQ(panel.cell(2, 0)->text(), QString::fromUtf8("\u2014"));
    // The definition is there even while the value is a dash.
    EXPECT_FALSE(panel.cell(2, 0)->toolTip().isEmpty());

    Spectrum::Figures fig;
    fig.fundHz = 1000;
    fig.fundPk = 1.0;
    fig.thd5 = 0.01;
    fig.thd10 = 0.0123;
    fig.thdN = 0.02;
    fig.sinad = 34;
    fig.snr = 40.04;
    fig.sfdr = 40;
    fig.enob = 5.36;
    s->analyser->figures.set({fig, std::nullopt, std::nullopt, std::nullopt});
    settle();
    // A 1 V peak is 0.707 V RMS, or -3.0 dBV. Distortion is shown twice from one ratio: 0.0123 is
    // 1.230 % and 20 log10(0.0123) = -38.2 dB.
    const char* const expected[] = {"1.000 kHz", "-3.0 dBV", "1.000 %", "-40.0 dB", "1.230 %", "-38.2 dB",
                                    "2.000 %",   "34.0 dB",  "40.0 dB", "40.0 dB",  "5.36 bit"};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(panel.cell(i, 0)->text().toStdString(), expected[i]) << i;
    EXPECT_EQ(panel.cell(0, 1)->text(), QString::fromUtf8("\u2014"));

    // dBFS against the channel's full-scale sine: 1 V peak on a 5 V rail is -8.0 dBFS.
    QTest::mouseClick(panel.unitPicker()->segment(1), Qt::LeftButton);
    settle();
    EXPECT_TRUE(s->analyser->dbfs());
    // A full-scale sine on a 5 V rail peaks at 2.5 V, and 20 log10(1 / 2.5) = -7.96.
    EXPECT_EQ(panel.cell(1, 0)->text(), QStringLiteral("-8.0 dBFS"));
    panel.windowPicker()->setCurrentIndex(2);
    emit panel.windowPicker()->activated(2);
    EXPECT_EQ(s->analyser->window(), Spectrum::Window::flatTop);
}

TEST_F(AnalyserViews, SpectrumScreenDrawsWithAndWithoutFrames) {
    SpectrumScreen screen(*s);
    screen.resize(700, 450);
    QImage img(700, 450, QImage::Format_RGB32);
    {
        QPainter p(&img);
        SpectrumScreen::draw(*s, p, QSizeF(700, 450));  // waiting text, no frame
    }
    s->demo.set(true);
    s->tdiv.set(0.01);
    s->demoTick();
    {
        QPainter p(&img);
        SpectrumScreen::draw(*s, p, QSizeF(700, 450));
    }
    // The trace is drawn in the channels' colours somewhere in the plot.
    int coloured = 0;
    // The limits keep the count inside the axes, 66 pixels from either side and 24 from the
    // bottom: 700 - 66 = 634, 450 - 24 = 426. High saturation tells the trace from grey lines and
    // text.
    for (int y = 10; y < 426; ++y)
        for (int x = 66; x < 634; ++x) coloured += QColor(img.pixel(x, y)).saturation() > 150;
    EXPECT_GT(coloured, 200);
}

TEST_F(AnalyserViews, PeakMarkersStayClearOfTheReadoutLabels) {
    // A strong low tone: its peak sits at the left edge, one division under the top line, where
    // the "CH1 peak" readout starts.
    for (int i = 0; i < 4; ++i)
        ingestFrame(*s, boardFrame({0, 1}, 800, 15000, [](int slot, double t) {
            // 2.5 ± 2.4 V stays between 0.1 and 4.9 V, so the loud tone isn't clipped by a 5 V
            // rail. The second channel's 20 mV tone is far weaker and lies at 3 kHz, away from the
            // first.
            return slot == 0 ? 2.5 + 2.4 * std::sin(2 * M_PI * 200 * t) : 2.5 + 0.02 * std::sin(2 * M_PI * 3000 * t);
        }));
    QImage img(1000, 560, QImage::Format_RGB32);
    QPainter p(&img);
    const SpectrumScreen::Drawn d = SpectrumScreen::draw(*s, p, QSizeF(img.size()));
    ASSERT_FALSE(d.markers.empty());
    ASSERT_EQ(d.labels.size(), 2u);
    // Checks the premise: the marker shares columns with the readout. Otherwise the two could miss
    // each other sideways and the check below would prove nothing about their heights.
    EXPECT_LT(d.markers[0].left(), d.labels[0].right()) << "the marker stands in the readout's columns";
    for (const QRectF& m : d.markers)
        for (const QRectF& l : d.labels) EXPECT_FALSE(m.intersects(l)) << "a marker on a label";
}

}  // namespace
