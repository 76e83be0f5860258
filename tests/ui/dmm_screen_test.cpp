// The multimeter screen and its controls, driven offscreen.
#include "ui/multimeter/dmm_screen.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "dmm/dmm_state.hpp"
#include "fixtures/fake_ports.hpp"
#include "scope/scope.hpp"
#include "ui/multimeter/dmm_controls.hpp"

namespace {

// Puts the multimeter screen and its controls side by side in one shown window, over a shared
// DmmState and a Scope built on fake ports. The tests click real buttons or change the model
// directly, let pending events run, then compare the model, the label texts and the command lines
// collected by the link. Taking those lines also empties the collection, so each comparison covers
// only what was sent since the previous one.
struct DmmTest : ::testing::Test {
    FakePorts fake;
    RecordingLink* link = nullptr;
    std::unique_ptr<Scope> s;
    std::unique_ptr<QWidget> window;
    DmmScreen* screen = nullptr;
    DmmControls* controls = nullptr;
    std::unique_ptr<DmmState> d;

    void SetUp() override {
        // The raw pointer is read before the move, because afterwards the local unique_ptr is
        // empty and the Scope has the link.
        auto recording = std::make_unique<RecordingLink>();
        link = recording.get();
        s = std::make_unique<Scope>(fake.make(), std::move(recording));
        d = std::make_unique<DmmState>(*s);
        s->start(false);
        s->view.set(1);
        window = std::make_unique<QWidget>();
        auto* lay = new QHBoxLayout(window.get());
        // Both widgets get the window as Qt parent, which deletes them; screen and controls are
        // plain observers and dangle once the window is reset.
        screen = new DmmScreen(*d, window.get());
        controls = new DmmControls(*d, *s, window.get());
        controls->setFixedWidth(340);
        lay->addWidget(screen, 1);
        lay->addWidget(controls);
        window->resize(1100, 700);
        window->show();
        settle();
        // Drops the lines sent during start-up, so a test's first take() holds only the results of
        // its own steps.
        link->take();
    }
    // Members die in reverse order of declaration, so d would go before window while the widgets
    // still refer to it. Resetting the window here removes them first.
    void TearDown() override { window.reset(); }

    void settle() { QCoreApplication::processEvents(); }
    void click(QAbstractButton* b) {
        // A failed ASSERT returns from click() only; the calling test carries on without the
        // click.
        ASSERT_TRUE(b->isVisible());
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
};

TEST_F(DmmTest, FunctionButtonsSendTheirLinesAndWaitForAReading) {
    EXPECT_EQ(controls->functionButton(0)->text(), "V\u2393");
    EXPECT_EQ(controls->functionButton(6)->text(), "Hz");
    // Puts a reading of 1.5 V on screen first, so the ellipsis after the click proves that
    // changing the function cleared it.
    d->show(1.5, "V", "x");
    settle();
    click(controls->functionButton(2));  // "Ω"
    EXPECT_EQ(d->mode(), DmmMode::ohm);
    EXPECT_EQ(link->take(), (std::vector<std::string>{"MODE R", "RUN"}));
    EXPECT_EQ(screen->reading()->text(), "\u2026");
    EXPECT_EQ(screen->titleLabel()->text(), "RESISTANCE");
    // The two functions show opposite controls: resistance has the null button and no pin row, V~
    // below has the reverse.
    EXPECT_TRUE(controls->nullButton()->isVisible());
    EXPECT_FALSE(controls->pinRow()->isVisible());
    EXPECT_FALSE(controls->pinCaption()->isVisible());

    click(controls->functionButton(1));  // "V~": the board captures the pin as scope frames
    EXPECT_EQ(link->take(),
              (std::vector<std::string>{"MODE S", "CH 2", "N 1600", "RATE 10000", "TRIG 0 R 512 8 A 50", "RUN"}));
    EXPECT_EQ(screen->titleLabel()->text(), "AC VOLTS (TRUE RMS)");
    EXPECT_TRUE(controls->pinRow()->isVisible());
    EXPECT_TRUE(controls->pinCaption()->isVisible());
    EXPECT_FALSE(controls->nullButton()->isVisible());
}

TEST_F(DmmTest, PinPickerListsEachPinsInputAndCommandsTheNewPin) {
    s->cal.update([](auto& c) {
        c[3] = PinCal{PinCal::Kind::custom, 0, 2.5, ""};
        c[4] = PinCal::networkInput();
    });
    settle();
    QComboBox* pin = controls->pinPicker();
    ASSERT_EQ(pin->count(), 16);
    EXPECT_EQ(pin->itemText(3), "A3 · ×2.5");
    EXPECT_EQ(pin->itemText(4), "A4 · ±10 V");
    EXPECT_EQ(pin->itemText(15), "A15 · 0–5 V");
    // The picker starts on pin 2, so one press of Down must land on pin 3.
    EXPECT_EQ(pin->currentIndex(), 2);
    link->take();
    pin->setFocus();
    QTest::keyClick(pin, Qt::Key_Down);
    settle();
    EXPECT_EQ(d->vPin(), 3);
    EXPECT_EQ(link->take(), (std::vector<std::string>{"MODE V 3", "RUN"}));
}

TEST_F(DmmTest, KeysActOnTheModel) {
    click(controls->functionButton(2));
    // Kept for comparison: a null click without a resistance reading must leave the stored value
    // as it was.
    const double null = d->nullOhm();
    click(controls->nullButton());  // no resistance reading yet
    EXPECT_DOUBLE_EQ(d->nullOhm(), null);
    EXPECT_EQ(d->text(), "\u2026");

    // Sets the raw resistance without a new reading. Nulling then stores 1003.0, and 1003.0 -
    // 1003.0 gives the 0 Ω on screen.
    d->lastRawOhm = 1003.0;
    click(controls->nullButton());
    EXPECT_DOUBLE_EQ(d->nullOhm(), 1003.0);
    EXPECT_EQ(screen->reading()->text(), "0 \u03A9");
    EXPECT_EQ(screen->detailLabel()->text(), "nulled");

    d->show(12.0, "Ω", "");
    settle();
    EXPECT_EQ(controls->relButton()->text(), "REL Δ");
    click(controls->relButton());
    EXPECT_EQ(d->rel(), 12.0);
    EXPECT_EQ(controls->relButton()->text(), "REL off");
    click(controls->relButton());
    EXPECT_FALSE(d->rel());

    EXPECT_FALSE(screen->holdLabel()->isVisible());
    click(controls->holdToggle());
    EXPECT_TRUE(d->hold());
    EXPECT_TRUE(screen->holdLabel()->isVisible());
    click(controls->holdToggle());

    d->show(11.0, "\u03A9", "");  // REL restarted the extremes; a reading gives them values again
    settle();
    // Makes sure a minimum is showing; otherwise the dash expected after the reset could have been
    // there all along.
    EXPECT_NE(screen->minLabel()->text(), "MIN \u2014");
    click(controls->resetButton());
    EXPECT_EQ(screen->minLabel()->text(), "MIN \u2014");
    EXPECT_EQ(screen->maxLabel()->text(), "MAX \u2014");
}

TEST_F(DmmTest, ALongReadingShrinksOnOneLine) {
    FitLabel* reading = screen->reading();
    d->show(std::nullopt, "V", "", std::string("A very long message on the meter"));
    settle();
    const double full = QFontInfo(reading->font()).pixelSize();
    // The label's own font keeps its full size; only the size used for drawing drops, and by the
    // next check never below 30 % of it.
    EXPECT_LT(reading->drawnPixelSize(), full);
    EXPECT_GE(reading->drawnPixelSize(), 0.3 * full);
    EXPECT_EQ(reading->height(), reading->sizeHint().height());  // still one line
    d->show(1.0, "V", "");
    settle();
    EXPECT_DOUBLE_EQ(reading->drawnPixelSize(), full);
}

}  // namespace
