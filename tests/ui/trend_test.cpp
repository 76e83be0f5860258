// The multimeter's trend chart, its recording controls, the continuity click and the setup menu.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSoundEffect>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <memory>

#include "dmm/dmm_state.hpp"
#include "fixtures/fake_ports.hpp"
#include "fixtures/temp_dir.hpp"
#include "scope/scope.hpp"
#include "ui/click_sound.hpp"
#include "ui/multimeter/dmm_controls.hpp"
#include "ui/multimeter/dmm_screen.hpp"
#include "ui/oscilloscope/scope_controls.hpp"
#include "ui/multimeter/trend_chart.hpp"

namespace fs = std::filesystem;

namespace {

// Builds a reading in volts mode in which only the value varies, so the trend figures in the tests
// follow from the numbers passed in.
DmmReading volts(double v) {
    DmmReading r;
    r.mode = U'V';
    r.value = v;
    r.range = 2;
    r.vcc = 5.0;
    return r;
}

// Puts the multimeter screen and its controls side by side in one shown window, both on the same
// DmmState, so a click in the controls can be checked on the chart. The temporary directory serves
// as home.
struct TrendTest : ::testing::Test {
    FakePorts fake;
    TempDir dir;
    std::unique_ptr<Scope> s;
    std::unique_ptr<DmmState> d;
    std::unique_ptr<QWidget> window;
    // The window owns both widgets as their Qt parent, so these pointers dangle once it is reset.
    DmmScreen* screen = nullptr;
    DmmControls* controls = nullptr;

    void SetUp() override {
        // Set before the Scope is built from these ports; the record test expects its suggested
        // path under this directory.
        fake.home = dir.path.string();
        s = std::make_unique<Scope>(fake.make(), std::make_unique<RecordingLink>());
        d = std::make_unique<DmmState>(*s);
        s->start(false);
        s->view.set(1);
        window = std::make_unique<QWidget>();
        auto* lay = new QHBoxLayout(window.get());
        screen = new DmmScreen(*d, window.get());
        controls = new DmmControls(*d, *s, window.get());
        controls->setFixedWidth(340);
        lay->addWidget(screen, 1);
        lay->addWidget(controls);
        window->resize(1100, 700);
        // Visibility in Qt needs shown ancestors: without this, click() would fail its check and
        // the chart could never count as visible.
        window->show();
        settle();
    }
    // Widgets go first because they were built on *d and *s, then d, which was built on *s. The
    // Scope goes last, with the fixture's members.
    void TearDown() override {
        window.reset();
        d.reset();
    }

    void settle() { QCoreApplication::processEvents(); }
    void click(QAbstractButton* b) {
        ASSERT_TRUE(b->isVisible());
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
    /// One reading a second.
    void feed(std::initializer_list<double> values) {
        for (double v : values) {
            // The clock moves before the reading is accepted, so no two readings share a time.
            fake.clock.now += 1;
            d->accept(volts(v));
        }
        settle();
    }
};

}  // namespace

TEST(ClickSound, TheBundledClickLoads) {
    ClickSound click;
    // QSoundEffect loads asynchronously, so the wait runs the event loop. An error status also
    // ends it, and loaded() then tells the two outcomes apart.
    ASSERT_TRUE(QTest::qWaitFor([&] { return click.effect()->status() != QSoundEffect::Loading; }, 5000));
    EXPECT_TRUE(click.loaded()) << "status " << static_cast<int>(click.effect()->status());
}

TEST_F(TrendTest, TheChartShowsTheSpanWhenAskedAndReadsNothingWhileHidden) {
    TrendChart* chart = screen->trend();
    EXPECT_FALSE(chart->isVisible());
    feed({1, 2, 3});
    EXPECT_TRUE(chart->shown().empty()) << "a hidden chart does not look at the history";

    click(controls->chartToggle());
    EXPECT_TRUE(d->trendShown());
    ASSERT_TRUE(chart->isVisible());
    EXPECT_EQ(chart->shown().size(), 3u);
    // The spread divides by N - 1: deviations -1, 0, 1 give sqrt(2 / 2) = 1.000, where dividing by
    // N would give 0.816.
    EXPECT_EQ(chart->statsLabel()->text(),
              "5 min  MIN 1.000 V   MAX 3.000 V   MEAN 2.000 V   \u03C3 1.000 V   N 3");

    // REL shows the trend relative to the reference, as the display does; the spread is the same.
    d->toggleRel();  // reference 3 V
    feed({4});
    // Earlier readings are shifted too: 1, 2, 3, 4 less 3 are -2, -1, 0, 1, with mean -0.5 V and
    // spread sqrt(5 / 3) = 1.291.
    EXPECT_EQ(chart->statsLabel()->text(),
              "5 min  MIN -2.000 V   MAX 1.000 V   MEAN -500.0 mV   \u03C3 1.291 V   N 4");

    // Hold freezes the chart with the display.
    d->hold.set(true);
    feed({10});
    EXPECT_EQ(chart->shown().size(), 4u);
    d->hold.set(false);
    feed({5});
    // The 10 V reading taken during hold was kept in the history, so it appears now along with the
    // 5 V one.
    EXPECT_EQ(chart->shown().size(), 6u);

    // A span of one minute leaves out what came earlier.
    fake.clock.now += 100;
    // This reading comes 101 s after the previous one: within five minutes, but alone in a
    // one-minute span.
    feed({7});
    controls->spanPicker()->setCurrentIndex(0);
    // Qt emits activated only for a user's choice, not for setCurrentIndex, so the test emits it
    // itself.
    emit controls->spanPicker()->activated(0);
    settle();
    EXPECT_EQ(d->trendSpan(), 60);
    EXPECT_TRUE(chart->statsLabel()->text().endsWith("N 1")) << chart->statsLabel()->text().toStdString();
}

TEST_F(TrendTest, RecordStartsAndStopsARecordingInTheChosenFile) {
    std::string suggested;
    const fs::path file = dir.path / "run.csv";
    controls->chooseRecordFile = [&](const std::string& start) -> std::optional<std::string> {
        suggested = start;
        return file.string();
    };
    EXPECT_EQ(controls->recordButton()->text(), "Record\u2026");
    click(controls->recordButton());
    EXPECT_TRUE(fs::path(suggested).string().starts_with((dir.path / "Desktop/Tavrel Captures/dmm_").string()))
        << suggested;
    // The chosen file lies outside this folder, so the folder comes from preparing the suggestion,
    // not from writing the recording.
    EXPECT_TRUE(fs::is_directory(dir.path / "Desktop/Tavrel Captures"));
    EXPECT_EQ(d->recording(), file.string());
    feed({1, 2});
    EXPECT_EQ(controls->recordButton()->text(), "Stop recording");
    EXPECT_EQ(controls->recordStatus()->text(), "\u25CF run.csv \u00B7 2 readings");

    click(controls->recordButton());
    EXPECT_EQ(d->recording(), std::nullopt);
    EXPECT_EQ(controls->recordButton()->text(), "Record\u2026");
    EXPECT_EQ(s->note(), "Recorded 2 readings to run.csv");

    // Cancelling the dialog records nothing.
    controls->chooseRecordFile = [](const std::string&) { return std::optional<std::string>(); };
    // An empty optional stands for a cancelled dialog.
    click(controls->recordButton());
    EXPECT_EQ(d->recording(), std::nullopt);
}

TEST(SetupMenu, SaveAndOpenFromThePresetMenu) {
    TempDir dir;
    FakePorts fake;
    fake.home = dir.path.string();
    Scope s(fake.make(), std::make_unique<RecordingLink>());
    ScopeControls controls(s);
    QStringList items;
    for (QAction* a : controls.presetButton()->menu()->actions())
        if (!a->isSeparator()) items << a->text();
    EXPECT_EQ(items, (QStringList{"General", "FA3 preamp", "Save setup\u2026", "Open setup\u2026", "Calibrate rail\u2026"}));

    const fs::path file = dir.path / "mine.json";
    std::vector<std::string> starts;
    // Serves both the save and the open dialog with the same file, so openSetup() reads back what
    // saveSetup() wrote.
    controls.chooseSetupFile = [&](bool, const std::string& start) -> std::optional<std::string> {
        starts.push_back(start);
        return file.string();
    };
    s.tdiv.set(0.01);
    controls.saveSetup();
    EXPECT_EQ(s.note(), "Saved setup mine.json");
    // Moves away from the saved 0.01, so the check below passes only if opening the file restores
    // it.
    s.tdiv.set(0.1);
    controls.openSetup();
    EXPECT_EQ(s.tdiv(), 0.01);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0], (dir.path / "Desktop/Tavrel Captures/setup.json").string());
    EXPECT_EQ(starts[1], file.string()) << "the dialog starts at the last setup file";
}
