// The control column driven as a user would, offscreen, checking what reaches the board.
#include "ui/controls.hpp"

#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <memory>

#include "analysis/units.hpp"
#include "dmm/dmm_state.hpp"
#include "fixtures/fake_ports.hpp"
#include "fixtures/scope_seam.hpp"
#include "scope/readout.hpp"
#include "scope/scope.hpp"
#include "ui/multimeter/dmm_controls.hpp"
#include "ui/number_field.hpp"
#include "ui/oscilloscope/amp_panel.hpp"
#include "ui/oscilloscope/channel_row.hpp"
#include "ui/oscilloscope/generator.hpp"
#include "ui/oscilloscope/readout_view.hpp"
#include "ui/oscilloscope/scope_controls.hpp"
#include "ui/segmented.hpp"
#include "ui/stepper125.hpp"
#include "ui/value_slider.hpp"

namespace {

// One channel on A0 whose readings span 1.2 V to 3.4 V at the pin: with a 5.12 V rail a reading
// is 5 mV, so 240 and 680 are those two levels exactly.
Frame spanFrame(double vcc = 5.12, std::vector<int> pins = {0}) {
    Frame f;
    f.pins = std::move(pins);
    f.tps = 8;
    f.ttop = 66;
    f.vcc = vcc;
    for (std::size_t k = 0; k < 100 * f.pins.size(); ++k) f.raw.push_back(k % 2 ? 680 : 240);
    // raw holds the readings of all pins together, 100 for each, so n comes out as 100 however
    // many pins are passed.
    f.n = static_cast<int>(f.raw.size() / f.pins.size());
    return f;
}

// Finds the first button under root with exactly this text and returns nullptr if there is none.
// Callers use the result unchecked, so root should be narrow enough for a short text such as "0"
// to mean one button.
QAbstractButton* button(QWidget* root, const QString& text) {
    for (auto* b : root->findChildren<QAbstractButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Puts a real control column in a shown, active window. Tests act on the widgets or the model and
// compare the lines that the recording link took down. No port is reported in SetUp, so the model
// stands as it does before a board answers.
struct ControlsTest : ::testing::Test {
    FakePorts fake;
    RecordingLink* link = nullptr;
    std::unique_ptr<Scope> s;
    std::unique_ptr<DmmState> dmm;
    std::unique_ptr<QWidget> window;
    Controls* controls = nullptr;

    void SetUp() override {
        auto recording = std::make_unique<RecordingLink>();
        // Taken before the move empties recording; the Scope owns the link afterwards.
        link = recording.get();
        s = std::make_unique<Scope>(fake.make(), std::move(recording));
        dmm = std::make_unique<DmmState>(*s);
        s->start(false);
        ScopeSeam::needAutoset(*s) = false;
        window = std::make_unique<QWidget>();
        auto* lay = new QVBoxLayout(window.get());
        lay->setContentsMargins(0, 0, 0, 0);
        // The window is the parent and deletes the controls, so this pointer ends with it.
        controls = new Controls(*s, *dmm, window.get());
        lay->addWidget(controls);
        window->resize(380, 800);
        window->show();
        window->activateWindow();
        // Keys and focus need the active window. A failed ASSERT in SetUp makes GoogleTest skip
        // the test body, so no test runs on a window without focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        settle();
        // take() hands over the recorded lines and empties the record. Dropping those from
        // start-up leaves a test with what its own actions send.
        link->take();
    }
    // The widgets go first, while the Scope and DmmState they refer to still exist.
    void TearDown() override { window.reset(); }

    void settle() { QCoreApplication::processEvents(); }
    ScopeControls& sc() { return *controls->scopeControls(); }
    // Looked up anew on each call, because the list of rows changes with the pins; at() throws for
    // a channel that has no row.
    ChannelRow* row(int c) { return sc().channelRows().at(static_cast<std::size_t>(c)); }
    void click(QAbstractButton* b) {
        // A user can't click a hidden button, so a test must not either. The ASSERT leaves this
        // helper only: the calling test goes on with its next line.
        ASSERT_TRUE(b->isVisible());
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
    // Replaces the field's whole text and commits it with Return, so a refused entry shows by the
    // old text coming back.
    void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
        settle();
    }
};

TEST_F(ControlsTest, SpaceInStoppedSingleModeReturnsToAutoAndRuns) {
    s->trigMode.set("S");
    s->running.set(false);
    settle();
    // Setting the mode and stopping may send lines of their own; they are dropped so that the
    // comparison below sees the key's effect alone.
    link->take();
    EXPECT_EQ(sc().runButton()->text(), "Run");

    QTest::keyClick(controls, Qt::Key_Space);
    settle();
    // The order counts: the trigger has to be set before the board runs. 512 is the 2.5 V level on
    // a 5 V rail in 1024 steps, and the mode letter has gone from S back to A.
    EXPECT_EQ(link->take(), (std::vector<std::string>{"TRIG 0 R 512 8 A 50", "RUN"}));
    EXPECT_EQ(s->trigMode(), "A");
    EXPECT_EQ(sc().runButton()->text(), "Stop");
}

TEST_F(ControlsTest, SingleSendsTheShotThenReadsRunAfterTheFrame) {
    click(sc().singleButton());
    EXPECT_EQ(link->take(), (std::vector<std::string>{"TRIG 0 R 512 8 S 50", "RUN"}));
    // Still "Stop": the shot is under way until its frame arrives.
    EXPECT_EQ(sc().runButton()->text(), "Stop");

    const Frame f = spanFrame(5.0, {0, 1});
    // The frame comes in encoded, through ingest, and is not assigned to s->frame as in other
    // tests, because its arrival is what ends the shot.
    s->ingest(Frame::encode(1, 0, f.pins, 0, f.tps, f.ttop, 50, 5000, f.raw));
    settle();
    // The program stops the board itself once the one frame is in.
    EXPECT_EQ(link->take(), std::vector<std::string>{"STOP"});
    EXPECT_EQ(sc().runButton()->text(), "Run");
}

TEST_F(ControlsTest, ShortcutsBelongToTheOscilloscopeScreenAndNotToTextFields) {
    // Ctrl+A arms an autoset, which starts the acquisition.
    s->running.set(false);
    settle();
    link->take();
    QTest::keyClick(controls, Qt::Key_A, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(s->running());
    EXPECT_GT(ScopeSeam::autosetPasses(*s), 0);
    // Back to zero, so that the later checks would notice a new autoset.
    ScopeSeam::autosetPasses(*s) = 0;
    link->take();

    // A focused number field keeps space and Ctrl+A for its own text.
    NumberField* freq = controls->generator()->genFreqField();
    freq->setFocus();
    QTest::keyClick(freq, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(freq, Qt::Key_Space);
    settle();
    EXPECT_TRUE(link->take().empty());
    EXPECT_EQ(ScopeSeam::autosetPasses(*s), 0);
    EXPECT_TRUE(s->running());
    // Gives up the focus, so that the keys below are not swallowed by the field and the screen
    // alone decides.
    freq->clearFocus();
    settle();

    // On the multimeter screen neither key acts.
    s->view.set(1);
    settle();
    // Switching to the multimeter sends its own lines, which are not what is tested here.
    link->take();
    QTest::keyClick(controls, Qt::Key_Space);
    QTest::keyClick(controls, Qt::Key_A, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(link->take().empty());
    EXPECT_TRUE(s->running());
    EXPECT_EQ(ScopeSeam::autosetPasses(*s), 0);
}

TEST_F(ControlsTest, ScreenSwitchSendsTheChosenInstrument) {
    Segmented* sw = controls->screenSwitch();
    click(sw->segment(1));
    EXPECT_EQ(s->view(), 1);
    EXPECT_EQ(link->take(), (std::vector<std::string>{"MODE V 2", "RUN"}));
    EXPECT_FALSE(controls->scopeControls()->isVisible());
    EXPECT_TRUE(controls->dmmControls()->isVisible());
    // The generator belongs to both screens and stays visible.
    EXPECT_TRUE(controls->generator()->isVisible());

    click(sw->segment(0));
    EXPECT_EQ(s->view(), 0);
    const auto lines = link->take();
    // front() and back() on an empty vector are undefined, hence the ASSERT. The lines between
    // them are left open: "MODE S" has to come first and "RUN" last.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "MODE S");
    EXPECT_EQ(lines.back(), "RUN");
    EXPECT_TRUE(controls->scopeControls()->isVisible());
}

TEST_F(ControlsTest, TheWheelLeavesASettingAloneUnlessItHasFocus) {
    // Scrolling down to Export over the channel rows once moved CH1's offset from -3 to -4.8 div.
    window->resize(380, 500);
    settle();
    QScrollBar* bar = controls->scrollArea()->verticalScrollBar();
    // The column must be taller than the window, or the wheel would have nothing to scroll.
    ASSERT_GT(bar->maximum(), 0);
    const auto wheel = [&](QWidget* w) {
        const QPointF at(w->width() / 2.0, w->height() / 2.0);
        // One notch downwards: Qt counts the wheel in eighths of a degree, and 120 of them are 15
        // degrees.
        QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        // As the window system delivers it: only such an event travels on to the parents, and
        // only it hands out focus to a widget that takes focus by the wheel.
        QSpontaneKeyEvent::setSpontaneous(&e);
        QApplication::sendEvent(w, &e);
        settle();
    };
    // A copy, so it keeps the old values to compare with after the wheel has turned.
    const auto offsets = s->offset();
    const auto pins = s->pins();
    for (QWidget* w :
         std::initializer_list<QWidget*>{row(0)->offsetSlider(), row(0)->pinPicker(), sc().sourcePicker()}) {
        // Back to the top with the focus off the controls, so that each widget meets the wheel
        // under the same conditions.
        bar->setValue(0);
        window->setFocus();
        settle();
        wheel(w);
        EXPECT_EQ(s->offset(), offsets);
        EXPECT_EQ(s->pins(), pins);
        EXPECT_EQ(s->trigCh(), 0);
        EXPECT_FALSE(w->hasFocus()) << "the wheel hands out no focus";
    }
    EXPECT_TRUE(link->take().empty());

    // Given focus (a click, or Tab), the slider takes the wheel.
    ValueSlider* offset = row(0)->offsetSlider();
    bar->setValue(0);
    offset->setFocus();
    settle();
    wheel(offset);
    // How far one notch moves the slider is left open; that it moves is the point.
    EXPECT_NE(s->offset()[0], offsets[0]);
}

TEST_F(ControlsTest, AddAndRemoveChannels) {
    s->pins.set({15});
    settle();
    link->take();
    EXPECT_EQ(sc().channelRows().size(), 1u);
    EXPECT_FALSE(row(0)->removeButton()->isVisible());  // the first channel stays
    click(sc().addButton());
    EXPECT_EQ(s->pins(), (std::vector<int>{15, 0})) << "the next pin no channel reads";
    EXPECT_EQ(link->take().front(), "MODE S");  // one whole configuration

    s->pins.set({0, 1});
    settle();
    click(sc().addButton());
    EXPECT_EQ(s->pins(), (std::vector<int>{0, 1, 2}));
    // The row pointers are fetched again after each change of channels, since the rows are made to
    // follow the pins.
    ASSERT_EQ(sc().channelRows().size(), 3u);
    EXPECT_FALSE(row(0)->removeButton()->isVisible());
    EXPECT_FALSE(row(1)->removeButton()->isVisible());
    // Of the three rows only the last can be removed, so the channels before it keep their
    // numbers.
    EXPECT_TRUE(row(2)->removeButton()->isVisible());
    click(sc().addButton());
    EXPECT_EQ(s->pins().size(), 4u);
    // Four channels are the limit, so the button to add one disappears and returns when one is
    // removed.
    EXPECT_FALSE(sc().addButton()->isVisible());

    click(row(3)->removeButton());
    EXPECT_EQ(s->pins(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(sc().channelRows().size(), 3u);
    EXPECT_TRUE(sc().addButton()->isVisible());
}

TEST_F(ControlsTest, PinPickerOffersEveryPinAndSendsTheChannelList) {
    QComboBox* picker = row(1)->pinPicker();
    // All 16 pins are listed, taken ones included, so an entry's index is its pin number. A taken
    // pin is passed over when choosing.
    ASSERT_EQ(picker->count(), 16);
    EXPECT_EQ(picker->itemText(15), "A15");
    picker->setFocus();
    QTest::keyClick(picker, Qt::Key_Up);  // A1 -> A0 is CH1's pin: not offered
    settle();
    EXPECT_EQ(s->pins(), (std::vector<int>{0, 1}));
    EXPECT_TRUE(link->take().empty());
    QTest::keyClick(picker, Qt::Key_Down);
    settle();
    // The next entry down is free, so the same kind of key press now goes through and the
    // configuration is sent.
    EXPECT_EQ(s->pins(), (std::vector<int>{0, 2}));
    EXPECT_EQ(link->take().front(), "MODE S");
}

TEST_F(ControlsTest, InputKindShowsItsRow) {
    ChannelRow* r = row(0);
    // Segment 0 is the direct input, 1 the network and 2 the custom scale. The scale row goes with
    // custom and the calibrate row with the network; a direct input shows neither.
    click(r->inputPicker()->segment(2));
    EXPECT_EQ(s->cal()[0].kind, PinCal::Kind::custom);
    EXPECT_TRUE(r->scaleRow()->isVisible());
    EXPECT_FALSE(r->calibrateRow()->isVisible());
    click(r->inputPicker()->segment(1));
    EXPECT_EQ(s->cal()[0].kind, PinCal::Kind::network);
    EXPECT_FALSE(r->scaleRow()->isVisible());
    EXPECT_TRUE(r->calibrateRow()->isVisible());
    click(r->inputPicker()->segment(0));
    EXPECT_FALSE(r->scaleRow()->isVisible());
    EXPECT_FALSE(r->calibrateRow()->isVisible());
    EXPECT_TRUE(link->take().empty());  // calibration is the program's business only
}

TEST_F(ControlsTest, TriggerLevelSliderStaysWithinWhatThePinTakes) {
    // A 6 V rail would let a direct pin's slider reach 6 V; the level stops at 5.5 V.
    s->frame = spanFrame(6.0, {0, 1});
    s->pins.set({0, 1});
    settle();
    link->take();
    ValueSlider* level = sc().levelSlider();
    level->setValue(level->maximum());
    EXPECT_DOUBLE_EQ(s->trigLevel(), 5.5);
    // One line for one move, although the level asked for was cut back from 6 V to 5.5 V.
    EXPECT_EQ(link->take().size(), 1u);
    level->setValue(level->minimum());
    EXPECT_DOUBLE_EQ(s->trigLevel(), 0.0);

    // Shown values beyond the range, as a keyboard or a rounding might give, are held at the pin.
    sc().setShownLevel(1e3);
    // The shown value is limited before it reaches the model, so a caller need not check the range
    // first.
    EXPECT_DOUBLE_EQ(s->trigLevel(), 5.5);
    sc().setShownLevel(-1e3);
    EXPECT_DOUBLE_EQ(s->trigLevel(), 0.0);
}

TEST_F(ControlsTest, TriggerSectionIsGreyedInPlaceWhileTheScreenRolls) {
    s->firmware.set("2.1");
    s->trigRising.set(false);  // the edge and the mode come back as chosen, not as the defaults
    s->trigMode.set("N");
    // Collects the state of four trigger controls in one list, so a single comparison covers them
    // and a failure shows which one differs.
    const auto enabled = [&] {
        std::vector<bool> out;
        for (QWidget* w : std::initializer_list<QWidget*>{sc().sourcePicker(), sc().edgePicker(), sc().levelSlider(),
                                                          button(&sc(), QStringLiteral("50 %"))}) {
            EXPECT_TRUE(w->isVisible());  // greyed, never hidden: the column keeps its layout
            out.push_back(w->isEnabled());
        }
        return out;
    };
    // Goes into rolling and out again, so the return to normal is covered too. 0.1 s/div rolls and
    // 0.01 does not; the changeover lies between.
    for (const auto& [tdiv, rolls] : {std::pair{0.001, false}, {1.0, true}, {0.1, true}, {0.01, false}}) {
        s->tdiv.set(tdiv);
        settle();
        // The premise comes first: the checks below mean nothing unless the Scope agrees that it
        // rolls.
        ASSERT_EQ(s->streaming(), rolls) << tdiv;
        EXPECT_EQ(enabled(), std::vector<bool>(4, !rolls)) << tdiv;
        // The trigger mode and the single shot wait with the trigger; greyed, the edge and the
        // mode are unlit, and they come back as chosen.
        EXPECT_EQ(sc().modePicker()->isEnabled(), !rolls) << tdiv;
        EXPECT_EQ(sc().singleButton()->isEnabled(), !rolls) << tdiv;
        // -1 means that no segment is lit. Segment 1 is the falling edge here, and Normal in the
        // mode picker, as set at the top.
        EXPECT_EQ(sc().edgePicker()->current(), rolls ? -1 : 1) << tdiv;
        EXPECT_EQ(sc().modePicker()->current(), rolls ? -1 : 1) << tdiv;
    }
}

TEST_F(ControlsTest, TriggerLevelSliderWorksInTheTriggerChannelsShownVolts) {
    s->frame = spanFrame(5.0, {0, 1});
    s->setInput(1, PinCal::Kind::network);
    s->trigCh.set(3);  // beyond the channels, as just after a removal: the last channel is used
    settle();
    // The stored index 3 is held to the last of the two channels, index 1.
    EXPECT_EQ(sc().levelChannel(), 1);
    ValueSlider* level = sc().levelSlider();
    // The slider runs in the volts shown for the channel, while the stored level is in volts at
    // the pin. With the network, 0 V at the pin is a negative shown voltage, so the slider's lower
    // end lies below zero.
    EXPECT_NEAR(level->lo(), s->pinToShown(0, 1), 1e-9);
    EXPECT_NEAR(level->hi(), s->pinToShown(5.0, 1), 1e-9);
    EXPECT_LT(level->lo(), 0);
    level->setValue(level->minimum());
    // Back at the pin, the slider's lower end is 0 V again: the conversion has to undo itself both
    // ways.
    EXPECT_NEAR(s->trigLevel(), 0.0, 1e-9);
    level->setValue(level->maximum());
    EXPECT_NEAR(s->trigLevel(), 5.0, 1e-9);
    settle();
    EXPECT_EQ(sc().levelText()->text().toStdString(), Units::eng(s->pinToShown(5.0, 1), "V", 3));
}

TEST_F(ControlsTest, HalfLevelSitsBetweenTheTriggerChannelsExtremes) {
    click(sc().halfButton());  // no frame yet
    EXPECT_TRUE(link->take().empty());
    // The level it started with: without a frame there are no extremes to take the middle of.
    EXPECT_DOUBLE_EQ(s->trigLevel(), 2.5);

    s->frame = spanFrame();
    s->trigCh.set(1);  // beyond this frame's single channel
    link->take();
    click(sc().halfButton());
    // The Scope has two channels set up but this frame carries one, so channel 2 has no readings
    // and the click does nothing.
    EXPECT_TRUE(link->take().empty());

    s->trigCh.set(0);
    link->take();
    click(sc().halfButton());
    // (1.2 + 3.4) / 2 = 2.3 V. The tolerance can be this tight because both readings are whole
    // steps of 5 mV.
    EXPECT_NEAR(s->trigLevel(), 2.3, 1e-12);
    EXPECT_EQ(link->take().size(), 1u);
}

TEST_F(ControlsTest, StepperSnapsToTheNearestEntryThenSteps) {
    Stepper125* st = row(0)->stepper();
    s->vdiv.update([](auto& v) { v[0] = 0.7; });
    settle();
    click(st->plus());
    // 0.7 is not in the list. It snaps to its nearest entry, 0.5, and then goes one up to 1.0.
    EXPECT_DOUBLE_EQ(s->vdiv()[0], 1.0);
    EXPECT_EQ(st->valueLabel()->text(), "1.00 V/div");
    s->vdiv.update([](auto& v) { v[0] = 0.7; });
    settle();
    click(st->minus());
    // Down from the same 0.7 gives 0.2 and not 0.5, since the step is counted from the snapped
    // entry.
    EXPECT_DOUBLE_EQ(s->vdiv()[0], 0.2);
    EXPECT_TRUE(link->take().empty());  // volts per division is display only

    const auto& v = Scope::vdivs();
    EXPECT_DOUBLE_EQ(Stepper125::stepped(v, 1.0, +1), 2.0);
    EXPECT_DOUBLE_EQ(Stepper125::stepped(v, 1.0, -1), 0.5);
    // At either end of the list, 10 and 0.001, a further step stays where it is instead of running
    // off.
    EXPECT_DOUBLE_EQ(Stepper125::stepped(v, 10.0, +1), 10.0);
    EXPECT_DOUBLE_EQ(Stepper125::stepped(v, 0.001, -1), 0.001);

    click(sc().timeStepper()->plus());
    EXPECT_DOUBLE_EQ(s->tdiv(), 0.001);
    EXPECT_FALSE(link->take().empty());  // the timebase is sent
}

TEST_F(ControlsTest, OffsetRow) {
    ChannelRow* r = row(0);
    EXPECT_EQ(r->offsetText()->text(), "-3.0 div");
    // Searched within this channel's row, because the text "0" says nothing about which channel it
    // belongs to.
    click(button(r, "0"));
    EXPECT_DOUBLE_EQ(s->offset()[0], 0.0);
    // The sign is shown at zero as well.
    EXPECT_EQ(r->offsetText()->text(), "+0.0 div");
    r->offsetSlider()->setValue(r->offsetSlider()->maximum());
    // The slider ends at 10 divisions.
    EXPECT_DOUBLE_EQ(s->offset()[0], 10.0);
    click(r->acToggle());
    EXPECT_TRUE(s->ac()[0]);
    // Coupling belongs to one channel: switching CH1 leaves CH2 alone.
    EXPECT_FALSE(s->ac()[1]);
    click(sc().xyToggle());
    click(sc().cursorsToggle());
    EXPECT_TRUE(s->xy());
    EXPECT_TRUE(s->cursors());
    EXPECT_TRUE(link->take().empty());  // all of these only change the display
}

TEST_F(ControlsTest, PickersShowTheModel) {
    s->average.set(7);  // set elsewhere to a value the picker does not offer
    settle();
    // -1 leaves every segment unlit, so the picker doesn't claim a value the model lacks.
    EXPECT_EQ(sc().averagePicker()->current(), -1);
    click(sc().averagePicker()->segment(0));
    // "off" is stored as 1, an average over a single frame.
    EXPECT_EQ(s->average(), 1);
    EXPECT_EQ(sc().averagePicker()->segment(0)->text(), "off");
    click(sc().averagePicker()->segment(2));
    EXPECT_EQ(s->average(), 16);

    click(sc().modePicker()->segment(1));
    EXPECT_EQ(s->trigMode(), "N");
    // A change of mode sends the trigger line and nothing else; compared with the line before it,
    // only the letter differs.
    EXPECT_EQ(link->take(), std::vector<std::string>{"TRIG 0 R 512 8 N 50"});
    click(sc().edgePicker()->segment(1));
    EXPECT_FALSE(s->trigRising());
    EXPECT_EQ(link->take(), std::vector<std::string>{"TRIG 0 F 512 8 N 50"});

    s->pins.set({0, 1, 2});
    settle();
    QComboBox* source = sc().sourcePicker();
    ASSERT_EQ(source->count(), 3);
    EXPECT_EQ(source->itemText(2), "CH3");
    link->take();
    source->setFocus();
    // From CH1 one entry down to CH2. The line sent counts channels from 0, so CH2 goes out as 1.
    QTest::keyClick(source, Qt::Key_Down);
    settle();
    EXPECT_EQ(s->trigCh(), 1);
    EXPECT_EQ(link->take(), std::vector<std::string>{"TRIG 1 F 512 8 N 50"});
}

TEST_F(ControlsTest, TriangleSendsItsShape) {
    Generator* g = controls->generator();
    click(g->genToggle());
    EXPECT_EQ(link->take(), std::vector<std::string>{"GEN 1000.00 0.550 S 0.500"});
    click(g->shapePicker()->segment(1));
    EXPECT_EQ(s->genShape(), "T");
    EXPECT_EQ(link->take(), std::vector<std::string>{"GEN 1000.00 0.550 T 0.500"});
    EXPECT_FALSE(s->sqOn());  // the two outputs are independent

    s->genAmp.set(0.5);
    s->genOffset.set(0.5);
    s->sqDuty.set(0.25);
    settle();
    // Amplitude and offset are stored as fractions of 5 V: 0.5 reads as 2.50 V.
    EXPECT_EQ(g->ampText()->text(), "2.50 V p-p");
    EXPECT_EQ(g->offsetText()->text(), "2.50 V");
    EXPECT_EQ(g->dutyText()->text(), "25 %");

    // The generator is on, so the new settings may have been sent already; those lines are dropped
    // before the square wave is tried.
    link->take();
    click(g->sqToggle());
    g->dutySlider()->setValue(30);
    // Two lines: switching on sends the duty of 0.25 set before, then the slider's 30 % sends
    // 0.300.
    EXPECT_EQ(link->take(), (std::vector<std::string>{"SQ 1000.00 0.250", "SQ 1000.00 0.300"}));
    EXPECT_TRUE(s->genOn());
}

TEST_F(ControlsTest, NumberFieldsRefuseWhatIsNotASensibleNumber) {
    // The default locale holds for the whole process, so the last line of the test puts C back.
    // Keep to EXPECT in this body: an ASSERT that returned early would leave later tests in
    // German.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Generator* g = controls->generator();
    // With the generator on, an accepted frequency is sent at once, so an empty record below shows
    // that nothing was accepted.
    s->genOn.set(true);
    settle();
    link->take();
    NumberField* freq = g->genFreqField();
    EXPECT_EQ(freq->text(), "1.000");  // the German thousands separator

    // Negative, zero, letters, an overflow to infinity, not a number, and no text. For a bad entry
    // the field goes back to the last good text and the model keeps its value.
    for (const char* bad : {"-5", "0", "abc", "1e999", "nan", ""}) {
        type(freq, QString::fromUtf8(bad));
        EXPECT_EQ(freq->text(), "1.000") << bad;
        EXPECT_DOUBLE_EQ(s->genFreq(), 1000) << bad;
    }
    EXPECT_TRUE(link->take().empty());

    type(freq, "1,5");
    EXPECT_DOUBLE_EQ(s->genFreq(), 1.5);
    EXPECT_EQ(link->take(), std::vector<std::string>{"GEN 1.50 0.550 S 0.500"});  // '.' on the wire
    EXPECT_EQ(freq->text(), "1,5");

    AmpTest* amp = sc().ampTest();
    // A resistance has to be above zero, like a frequency.
    for (const char* bad : {"0", "-220"}) {
        type(amp->rl2Field(), QString::fromUtf8(bad));
        EXPECT_DOUBLE_EQ(s->ampRL2(), 220) << bad;
        EXPECT_EQ(amp->rl2Field()->text(), "220") << bad;
    }
    type(amp->rsField(), "4700,5");
    EXPECT_DOUBLE_EQ(s->ampRs(), 4700.5);

    // The scale field is visible only with the custom input, so that is chosen first.
    click(row(0)->inputPicker()->segment(2));
    type(row(0)->scaleField(), "0");
    // Zero is refused here as well and leaves the scale at 1.
    EXPECT_DOUBLE_EQ(s->cal()[0].scale, 1.0);
    type(row(0)->scaleField(), "-0,5");  // an inverting probe is fine
    EXPECT_DOUBLE_EQ(s->cal()[0].scale, -0.5);
    QLocale::setDefault(QLocale::c());
}

TEST_F(ControlsTest, MessageLinesAppearWithANoteOrDroppedPackets) {
    EXPECT_FALSE(controls->messages()->isVisible());
    s->rejected.set(3);
    settle();
    EXPECT_TRUE(controls->messages()->isVisible());
    // The two lines are shown separately: dropped packets bring up the message area without an
    // empty note.
    EXPECT_FALSE(controls->noteLabel()->isVisible());
    EXPECT_EQ(controls->rejectedLabel()->text(), "3 corrupt packets dropped");
    s->note.set("Nothing captured yet.");
    settle();
    EXPECT_TRUE(controls->noteLabel()->isVisible());
    EXPECT_EQ(controls->noteLabel()->text(), "Nothing captured yet.");
}

TEST_F(ControlsTest, MultimeterScreenTellsWhyNoBoardConnects) {
    // The oscilloscope screen draws the reasons under its waiting text; the multimeter screen has
    // none, so they join the message lines there until a board answers.
    const std::vector<std::string> why{"/dev/ttyACM0: held by minicom (pid 4242). Close it and Tavrel connects."};
    s->diagnosis.set(why);
    settle();
    // On the oscilloscope screen the message area stays hidden, although there is a diagnosis.
    EXPECT_FALSE(controls->messages()->isVisible());
    s->view.set(1);
    settle();
    EXPECT_TRUE(controls->searchingLabel()->isVisible());
    EXPECT_EQ(controls->searchingLabel()->text(),
              QStringLiteral("Waiting for the Mega\u2026\n") + QString::fromStdString(why[0]));
    // Past four devices the lines would squeeze the column away: the rest are counted.
    std::vector<std::string> many;
    // Eleven devices: the first four are written out and 11 - 4 = 7 are counted.
    for (int k = 0; k < 11; ++k) many.push_back("/dev/ttyUSB" + std::to_string(k) + ": answers nothing");
    s->diagnosis.set(many);
    settle();
    const QStringList shown = controls->searchingLabel()->text().split('\n');
    // The waiting line, four devices and the count make six lines. The ASSERT guards the indexing
    // below.
    ASSERT_EQ(shown.size(), 6);
    EXPECT_EQ(shown[4], QStringLiteral("/dev/ttyUSB3: answers nothing"));
    EXPECT_EQ(shown[5], QStringLiteral("\u2026and 7 more (see --diagnose)"));

    // A port in the model means that a board has answered, so the reasons disappear although the
    // diagnosis is still set.
    s->port.set("/dev/ttyACM0");
    settle();
    EXPECT_FALSE(controls->messages()->isVisible());
}

TEST_F(ControlsTest, PanelTextsReadExactly) {
    // Every fixed label and button text of the column, hidden rows included: a typo here is what
    // the user reads on the instrument.
    QStringList texts;
    // findChildren goes down through the whole tree and includes hidden widgets, so rows and
    // screens that are not showing count too.
    for (auto* l : controls->findChildren<QLabel*>()) texts << l->text();
    for (auto* b : controls->findChildren<QAbstractButton*>()) texts << b->text();
    // Menu entries are actions, not labels or buttons, so they are gathered separately.
    for (auto* m : controls->findChildren<QMenu*>())
        for (auto* a : m->actions()) texts << a->text();
    // Each text has to be present somewhere; order and number are not checked, nor are further
    // texts in the column. A new label therefore needs its own entry to be covered.
    const char* const expected[] = {
        "Oscilloscope",
        "Multimeter",
        "ACQUIRE",
        "Stop",
        "Single",
        "Auto-set",
        "Preset",
        "General",
        "FA3 preamp",
        "Auto",
        "Normal",
        "Time",
        "Average",
        "off",
        "4",
        "16",
        "XY",
        "Cursors",
        "CHANNELS",
        "CH1",
        "AC",
        "Input",
        "0\u20135 V",
        "\u00B110 V net",
        "\u00D7 scale",
        "Calibrate",
        "Zero (on GND)",
        "Span (on 5V)",
        "Scale \u00D7",
        "Scale",
        "\u2212",
        "+",
        "Offset",
        "0",
        "+ Add channel",
        "TRIGGER",
        "Source",
        "\u2197 rising",
        "\u2198 falling",
        "Level",
        "Drag the \u25B6 at the screen's right edge.",
        "50 %",
        "MEASUREMENTS",
        "mean",
        "min / max",
        "p-p",
        "RMS",
        "RMS ac",
        "freq",
        "period",
        "duty",
        "rise / fall",
        "1st harm. pk",
        "THD",
        "Hold",
        "AMPLIFIER TEST",
        "CH1 = amplifier input, CH2 = output.",
        "Gain",
        "Phase",
        "THD at CH2",
        "Rin: capture CH2 without, then with Rs =",
        "\u03A9 in series",
        "Without Rs",
        "With Rs",
        "Rin",
        "Rout: capture CH2 with RL1 =",
        ", then RL2 =",
        "With RL1",
        "With RL2",
        "Rout",
        "Each capture is the median of the last 8 frames.",
        "EXPORT",
        "Save PNG + CSV",
        "Show folder",
        "SIGNAL GENERATOR",
        "D10: filtered PWM (sine / triangle / saw)",
        "Sine",
        "Triangle",
        "Saw",
        "Freq",
        "Hz",
        "Amplitude",
        "Before any filter. 31.4 kHz carrier: filter it (2 \u00D7 220 \u03A9 / 470 nF passes up to "
        "~500 Hz cleanly).",
        "D6: square wave (direct, sharp edges)",
        "Duty"};
    for (const char* text : expected) EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
}

TEST_F(ControlsTest, EveryLayoutFitsTheColumnWidth) {
    // Nothing may be wider than the column: the scroll area only scrolls up and down.
    QScrollArea* scroll = controls->scrollArea();
    // Compares the least width the content can take with the viewport, which leaves out the space
    // of the vertical scroll bar.
    const auto fits = [&](const char* what) {
        settle();
        EXPECT_LE(scroll->widget()->minimumSizeHint().width(), scroll->viewport()->width()) << what;
    };
    // The loop ends on four channels, and the later layouts are measured with these.
    for (std::vector<int> pins : {std::vector<int>{0}, {0, 1}, {0, 1, 2, 3}}) {
        s->pins.set(pins);
        fits("channels");
    }
    s->setInput(0, PinCal::Kind::network);
    // The two inputs bring up different rows, the network its calibration and the custom input its
    // scale, so both are measured together.
    s->setInput(1, PinCal::Kind::custom);
    s->cal.update([](auto& c) { c[1].name = "IN (divider top ×0.0656) with a long name"; });
    fits("inputs");
    // Chosen before the switch, so the multimeter screen is measured in its resistance mode.
    dmm->select(DmmMode::ohm);
    s->view.set(1);
    fits("multimeter");
    // Four channels give the analysers four columns and four channel choices.
    s->view.set(2);
    fits("frequency response");
    s->view.set(3);
    fits("spectrum");
}

TEST_F(ControlsTest, ExportWritesCsvAndPictureOfTheSettledPlot) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // A temporary home keeps the captures out of the real one; QTemporaryDir deletes it when the
    // test ends. It is set before the ports for the new Scope are made.
    fake.home = home.path().toStdString();
    auto recording = std::make_unique<RecordingLink>();
    Scope scope(fake.make(), std::move(recording));
    scope.start(false);
    // Declared after the Scope, so it is destroyed before it.
    ScopeControls panel(scope);
    panel.show();

    click(panel.saveButton());
    EXPECT_EQ(scope.note(), "Nothing captured yet.");
    // A save without a frame leaves a note and doesn't create the folder either.
    EXPECT_FALSE(QDir(home.filePath("Desktop/Tavrel Captures")).exists());

    scope.frame = spanFrame(5.0, {0, 1});
    click(panel.saveButton());
    QDir folder(home.filePath("Desktop/Tavrel Captures"));
    const QStringList csv = folder.entryList({"*.csv"});
    const QStringList png = folder.entryList({"*.png"});
    // One click writes one file of each kind. The ASSERTs also guard the calls to front() below.
    ASSERT_EQ(csv.size(), 1);
    ASSERT_EQ(png.size(), 1);
    QFile file(folder.filePath(csv.front()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    EXPECT_TRUE(lines[0].startsWith("# Tavrel capture, "));
    // Four lines come before the column names. Each channel has a time column of its own beside
    // its volts.
    EXPECT_EQ(lines[4], "t1_s,ch1_V,t2_s,ch2_V");
    const QImage picture(folder.filePath(png.front()));
    // The picture has a fixed size, whatever the size of the window.
    EXPECT_EQ(picture.size(), QSize(2600, 1920));
}

}  // namespace
