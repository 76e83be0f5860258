// Every text of the legend, the measurement table and the status line stays whole at every window
// size the program allows, with one to four channels, cursors and averaging on.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include "dmm/dmm_state.hpp"
#include "fixtures/fake_ports.hpp"
#include "scope/readout.hpp"
#include "scope/scope.hpp"
#include "ui/content_view.hpp"
#include "ui/controls.hpp"
#include "ui/main_window.hpp"
#include "ui/oscilloscope/readout_view.hpp"
#include "ui/oscilloscope/scope_controls.hpp"
#include "ui/scale_bar.hpp"
#include "ui/status_bar.hpp"

namespace {

/// Measurements whose texts are as long as the table's cells get: three significant digits, a
/// sign and a milli or micro prefix on both sides of "min / max" ('-12.3 mV / -4.56 mV').
Stats widest() {
    Stats s;
    s.mean = -0.00888, s.min = -0.0123, s.max = -0.00456, s.rms = 0.00888, s.acRms = 0.000123;
    s.freq = 12300, s.duty = 0.123, s.rise = 123e-6, s.fall = 456e-6, s.fundPk = 0.00123, s.thd = 1.23;
    return s;
}

// The numbers agree with a small sine on a DC level: half of 0.958 - 0.516 is 0.221, close to
// fundPk, and 0.22 / √2 is about the acRms of 0.155.
Stats typical() {
    Stats s;
    s.mean = 0.738, s.min = 0.516, s.max = 0.958, s.rms = 0.754, s.acRms = 0.155;
    s.freq = 1000, s.duty = 0.5, s.rise = 306e-6, s.fall = 306e-6, s.fundPk = 0.22, s.thd = 0.0074;
    return s;
}

// Runs the whole main window at the size given by the test parameter. The member order matters:
// ports, scope, meter state and window are each built from earlier ones and destroyed in reverse,
// so the window goes before the models it refers to.
struct Fit : ::testing::TestWithParam<QSize> {
    FakePorts ports;
    Scope s{ports.make()};
    DmmState dmm{s};
    MainWindow window{s, dmm};
    ContentView& content = *window.content();

    // Brings the models to a crowded state with n channels, all showing the same statistics. n
    // must be 1 to 4: the pins run from 12 to at most 15, and measured has four slots. Tests call
    // it repeatedly on one open window, so each pass also checks the change from the previous
    // layout.
    void setUpChannels(int n, const Stats& st) {
        std::vector<int> pins;
        for (int i = 0; i < n; ++i) pins.push_back(12 + i);  // two-digit pins: 'A12'
        s.pins.set(pins);
        // The longest input label and scale texts: a custom scale, millivolts, AC.
        s.cal.update([](auto& t) {
            for (int p = 12; p < 16; ++p) t[static_cast<std::size_t>(p)] = {PinCal::Kind::custom, 0, 0.06561, ""};
        });
        s.vdiv.set({0.2, 0.2, 0.2, 0.2});
        s.ac.set({true, true, true, true});
        s.average.set(16);
        s.cursors.set(true);
        // The cursors stand 5.75 apart in time and 5.25 in voltage, so their differences are not
        // round numbers either.
        s.curT.set({1.5, 7.25});
        s.curV.set({1.25, 6.5});
        // Slots from n upwards stay empty, since no channel stands behind them.
        std::array<std::optional<Stats>, 4> measured{};
        for (int i = 0; i < n; ++i) measured[static_cast<std::size_t>(i)] = st;
        s.readout->stats.set(measured);
        // Handling the first batch can post new events, such as layout requests from labels whose
        // text changed. The second call handles those before any geometry is read.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

TEST_P(Fit, LegendTextsStandWholeAndApart) {
    window.resize(GetParam());
    window.show();
    for (int n = 1; n <= 4; ++n) {
        setUpChannels(n, typical());
        ScaleBar& legend = *content.scaleBar();
        std::vector<QLabel*> texts = legend.channelLabels();
        texts.push_back(legend.timeLabel());
        texts.push_back(legend.cursorLabel());
        for (QLabel* l : texts) {
            // geometry() is in the parent's coordinates, so the comparisons below rely on the
            // labels being direct children of the legend.
            const QRect r = l->geometry();
            const std::string what = std::to_string(n) + " channels: " + l->text().toStdString();
            EXPECT_GE(r.width(), l->sizeHint().width()) << what;  // never cut mid-word
            EXPECT_GE(r.left(), 0) << what;
            // QRect::right() is left + width - 1, so in a legend 300 wide the last column allowed
            // is 299; bottom() works the same way.
            EXPECT_LE(r.right(), legend.width() - 1) << what;
            EXPECT_LE(r.bottom(), legend.height() - 1) << what;
            for (QLabel* other : texts) {
                if (other == l) continue;
                // Labels may touch: one ending at column 99 and the next starting at 100 do not
                // intersect.
                EXPECT_FALSE(r.intersects(other->geometry())) << what << " / " << other->text().toStdString();
            }
        }
        // Only a single channel is held to one line; with two to four the legend may wrap.
        if (n == 1) {
            EXPECT_EQ(legend.lineCount(), 1) << "one channel fits one line";
        }
    }
}

TEST_P(Fit, TableValuesAndLabelsStayInView) {
    window.resize(GetParam());
    window.show();
    ReadoutView* table = content.controls()->scopeControls()->readoutView();
    ASSERT_NE(table, nullptr);
    for (const Stats& st : {typical(), widest()})
        for (int n = 1; n <= 4; ++n) {
            setUpChannels(n, st);
            const std::string what = std::to_string(n) + " channels";
            // Stops the test on a wrong column count, because the loops below fetch a cell for
            // every channel up to n.
            ASSERT_EQ(table->columns(), n);
            for (QScrollArea* block : table->blockScrolls()) {
                // Compares the width the content asks for with the visible part of its scroll
                // area; if it asked for more, values could be reached only by scrolling sideways.
                EXPECT_LE(block->widget()->sizeHint().width(), block->viewport()->width()) << what;
                EXPECT_FALSE(block->horizontalScrollBar()->isVisible())
                    << what << " per block " << table->channelsPerBlock() << " need "
                    << block->widget()->sizeHint().width() << " widget " << block->widget()->width() << " view "
                    << block->viewport()->width() << " table " << table->width();
            }
            for (int row = 0; row < ReadoutView::rowCount; ++row)
                for (int ch = 0; ch < n; ++ch) {
                    // A label narrower than its size hint would cut its text, even where the block
                    // as a whole fits.
                    QLabel* cell = table->cellLabel(row, ch);
                    EXPECT_GE(cell->width(), cell->sizeHint().width()) << what << " row " << row;
                }
            // Maps the table's right edge into window coordinates, as a table whose cells all fit
            // could still reach past the window. The mapped point is one past the last column, so
            // equality is allowed.
            EXPECT_LE(table->mapTo(&window, QPoint(table->width(), 0)).x(), window.width()) << what;
        }
}

TEST_P(Fit, ALongPortEndsInAnEllipsis) {
    window.resize(GetParam());
    window.show();
    // A by-id path as udev makes them, long enough to overflow the widest window.
    s.port.set("/dev/serial/by-id/usb-Arduino__www.arduino.cc__0042_95032303737351F0A1B1-if00-port0"
               "-behind-a-hub-behind-a-dock-behind-another-hub-on-a-very-long-cable-from-the-next-room");
    s.firmware.set("2.1");
    QCoreApplication::processEvents();
    ElidedLabel* port = content.statusBar()->portLabel();
    // shownText() is the shortened string on screen, while text() keeps the full path for the
    // tooltip check below.
    const QString shown = port->shownText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // Measured with the label's own font against the area inside its margins, so the ellipsis
    // itself has to fit too.
    EXPECT_LE(port->fontMetrics().horizontalAdvance(shown), port->contentsRect().width());
    EXPECT_EQ(port->toolTip(), port->text()) << "the tooltip keeps the whole text";
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, Fit, ::testing::Values(QSize(1100, 700), QSize(1360, 820)),
                         [](const auto& size) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, hence the plain x, as in 1100x700. Each size needs a name of
                             // its own.
                             return std::to_string(size.param.width()) + "x" + std::to_string(size.param.height());
                         });

}  // namespace
