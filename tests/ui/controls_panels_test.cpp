// The texts of the measurement table and the amplifier test, and how they follow the channels.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <memory>

#include "fixtures/fake_ports.hpp"
#include "scope/readout.hpp"
#include "scope/scope.hpp"
#include "ui/oscilloscope/amp_panel.hpp"
#include "ui/oscilloscope/readout_view.hpp"
#include "ui/panel_look.hpp"
#include "ui/ui_style.hpp"

namespace {

// Checks how measured values become text, first through the static formatting functions and then
// through live ReadoutView and AmpTest widgets. The widget tests write to the properties of a
// Scope and its readout, let queued events run and read the labels back. A value that is absent
// shows as this dash, alone or as one half of a pair.
const std::string dash = "\u2014";

TEST(PanelTexts, MeasurementCells) {
    Stats st;
    st.mean = 1.5;
    st.min = 0.2;
    st.max = 3.4;
    st.rms = 1.8;
    st.acRms = 0.9;
    st.duty = 0.5;
    st.rise = 1e-4;
    st.fundPk = 1.6;
    st.thd = 0.0123;
    // One entry per row, in table order. Peak to peak is derived, 3.4 - 0.2 = 3.20 V; frequency
    // and period are dashes until freq is set below, and a missing fall time leaves the rise time
    // readable.
    const std::vector<std::string> want{"1.50 V", "200 mV / 3.40 V", "3.20 V",           "1.80 V", "900 mV", dash,
                                        dash,     "50.0 %",          "100 µs / " + dash, "1.60 V", "1.23 %"};
    // want is indexed unchecked, so a new row in the table needs a new entry there.
    for (int row = 0; row < ReadoutView::rowCount; ++row) {
        EXPECT_EQ(ReadoutView::cell(row, st), want[static_cast<std::size_t>(row)]) << row;
        EXPECT_EQ(ReadoutView::cell(row, std::nullopt), dash) << row;
    }
    st.freq = 250;
    EXPECT_EQ(ReadoutView::cell(5, st), "250 Hz");
    // The period is worked out from the frequency: 1 / 250 Hz = 4 ms.
    EXPECT_EQ(ReadoutView::cell(6, st), "4.00 ms");
}

TEST(PanelTexts, GainAndPhase) {
    EXPECT_EQ(ReadoutView::gainLine(1, 0.5, -90.4), " ");
    // 20 log10(0.5) = -6.02 dB. This line rounds the phase to whole degrees, while phaseText keeps
    // one decimal.
    EXPECT_EQ(ReadoutView::gainLine(2, 0.5, -90.4), "CH2/CH1 0.50 (-6.0 dB), -90°");
    EXPECT_EQ(ReadoutView::gainLine(2, std::nullopt, std::nullopt), "CH2/CH1 " + dash);
    EXPECT_EQ(AmpTest::gainText(0.5), "0.50 (-6.0 dB)");
    EXPECT_EQ(AmpTest::phaseText(-90.4), "-90.4°");
    EXPECT_EQ(AmpTest::gainText(std::nullopt), dash);
}

// Members are destroyed in reverse order, so the widgets go before the Scope they refer to, and
// the Scope before its fake ports.
struct Panels : ::testing::Test {
    FakePorts fake;
    Scope s{fake.make()};
    std::unique_ptr<ReadoutView> table = std::make_unique<ReadoutView>(*s.readout, s);
    std::unique_ptr<AmpTest> amp = std::make_unique<AmpTest>(s, *s.readout);
    void settle() { QCoreApplication::processEvents(); }
};

TEST_F(Panels, OneChannel) {
    s.pins.set({0});
    settle();
    EXPECT_EQ(table->columns(), 1);
    EXPECT_EQ(table->gainLabel()->text(), " ");
    for (QLabel* l : {amp->gainValue(), amp->phaseValue(), amp->thdValue(), amp->rinValue(), amp->routValue()})
        EXPECT_EQ(l->text().toStdString(), dash);
}

TEST_F(Panels, ColumnsFollowThePinsAndSlotsFollowTheFrames) {
    Stats st;
    st.mean = 1;
    st.thd = 0.02;
    s.readout->stats.set({st, st, st, std::nullopt});
    s.readout->gain.set(0.5);
    s.readout->phase.set(-90.4);
    s.pins.set({0, 1, 2, 3});
    settle();
    ASSERT_EQ(table->columns(), 4);
    // Row -1 is the header row.
    EXPECT_EQ(table->cellLabel(-1, 3)->text(), "CH4");
    EXPECT_EQ(table->cellLabel(-1, 2)->palette().color(QPalette::WindowText), Style::channel(2));
    EXPECT_EQ(table->cellLabel(0, 2)->text(), "1.00 V");
    EXPECT_EQ(table->cellLabel(0, 3)->text().toStdString(), dash);  // not measured with four channels yet
    EXPECT_EQ(table->gainLabel()->text(), "CH2/CH1 0.50 (-6.0 dB), -90°");
    EXPECT_EQ(amp->gainValue()->text(), "0.50 (-6.0 dB)");
    EXPECT_EQ(amp->phaseValue()->text(), "-90.4°");
    EXPECT_EQ(amp->thdValue()->text(), "2.00 %");

    s.cap.set({{"rin0", 1.0}, {"rin1", 0.5}});
    settle();
    EXPECT_EQ(amp->rinValue()->text(), "15.1 kΩ");  // half the level: Rin equals Rs
    s.ampRs.set(10000);
    settle();
    // Rin follows a new Rs at once, from the captures already taken: 10000 × 0.5 / (1.0 - 0.5) =
    // 10 kΩ.
    EXPECT_EQ(amp->rinValue()->text(), "10.0 kΩ");
}

}  // namespace
