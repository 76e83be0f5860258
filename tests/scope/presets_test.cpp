/*
 * Checks the exact command lines that the generator, the square wave and the two presets send to
 * the board, along with the settings the presets leave behind. A set() on an output sends a line
 * at once, while init() prepares state silently, so each expected list holds just what the tested
 * calls caused. Order and repeats in those lists matter.
 */
#include <gtest/gtest.h>

#include "scope_fixture.hpp"

namespace {

using Lines = std::vector<std::string>;
using Table = std::array<PinCal, 16>;

struct Outputs : ::testing::Test {
    ScopeRig rig;
    Scope& s = rig.s();
    // Returns the lines sent since the last call and empties the list, so each check starts
    // afresh.
    Lines lines() { return rig.lines(); }
};

TEST_F(Outputs, GeneratorLines) {
    s.genFreq.set(2000);
    s.genFreq.set(1000);
    EXPECT_EQ(lines(), Lines(2, "GEN 0")) << "every write sends, also while off";
    s.genOn.set(true);
    s.genShape.set("T");
    // The frequency written while off was kept and appears once the output is on. Each write
    // resends the whole setup: first with shape S, then with T.
    EXPECT_EQ(lines(), (Lines{"GEN 1000.00 0.550 S 0.500", "GEN 1000.00 0.550 T 0.500"}));
    s.genFreq.set(250);
    s.genAmp.set(0.3);
    s.genOffset.set(0.45);
    EXPECT_EQ(lines().back(), "GEN 250.00 0.300 T 0.450");
    s.genOn.set(false);
    EXPECT_EQ(lines(), Lines{"GEN 0"});
}

TEST_F(Outputs, SquareWaveLines) {
    s.sqDuty.set(0.25);
    // The duty is stored while the output is off, and shows up as 0.250 when it is switched on.
    EXPECT_EQ(lines(), Lines{"SQ 0"});
    s.sqOn.set(true);
    EXPECT_EQ(lines(), Lines{"SQ 1000.00 0.250"});
    s.sqFreq.set(440);
    EXPECT_EQ(lines(), Lines{"SQ 440.00 0.250"});
    s.sqFreq.set(31.25);
    s.sqDuty.set(0.1);
    EXPECT_EQ(lines().back(), "SQ 31.25 0.100");
}

TEST_F(Outputs, GeneralPreset) {
    // A custom entry and a network input, to show that the preset resets the first and keeps the
    // second.
    s.cal.update([](Table& t) {
        t[2] = {PinCal::Kind::custom, 0.1, 0.5, "probe"};
        t[3] = PinCal::networkInput();
    });
    s.pins.init({2, 3, 4});
    s.trigCh.init(1);
    s.trigRising.init(false);
    s.trigMode.init("N");
    s.trigLevel.init(1.0);
    s.running.init(false);
    s.vdiv.init({0.01, 2, 5, 10});
    s.offset.init({1, 2, 3, 4});
    s.ac.init({true, false, true, false});
    s.average.init(16);

    s.generalPreset();
    // A full setup comes first, still with the old trigger channel, edge and mode, and STOP
    // because the scope was not running. The trigger fields then change one at a time, each
    // sending its own line. The level of 1 V on a 5 V rail is 1 / 5 * 1024 = 204.8, sent as 205.
    EXPECT_EQ(lines(),
              (Lines{"MODE S", "CH 0,1", "N 75", "RATE 15000.000", "TRIG 1 F 205 8 N 50", "GEN 0", "SQ 0", "STOP",
                     "N 150", "RATE 15000.000", "TRIG 0 F 205 8 N 50", "TRIG 0 R 205 8 N 50", "TRIG 0 R 205 8 A 50"}));
    EXPECT_EQ(s.cal()[2], PinCal::directInput());
    EXPECT_EQ(s.cal()[3], PinCal::networkInput());
    // Reads the calibration back from the preferences, so the change must have been saved too.
    EXPECT_EQ(Scope::loadCal(rig.ports.prefs.get()), s.cal());
    EXPECT_EQ(s.pins(), (std::vector<int>{0, 1}));
    EXPECT_EQ(s.vdiv(), (std::array<double, 4>{1, 1, 1, 1}));
    EXPECT_EQ(s.offset(), (std::array<double, 4>{-3, -3, -3, -3}));
    EXPECT_EQ(s.ac(), (std::array<bool, 4>{}));
    EXPECT_EQ(s.tdiv(), 0.001);
    EXPECT_EQ(s.average(), 1);
    EXPECT_FALSE(s.running());
    EXPECT_EQ(s.trigLevel(), 1.0);
    EXPECT_EQ(s.note(), "General: 0\u20135 V on A0/A1; use Auto-set.");
}

TEST_F(Outputs, Fa3Preset) {
    s.cal.update([](Table& t) { t[5] = PinCal::networkInput(); });
    s.sqOn.init(true);
    s.fa3Preset();
    // Writes that repeat the present value still send, hence the equal TRIG lines. The generator's
    // settings go out while it is off, as four GEN 0 lines, before the last line starts it with
    // the complete setup.
    EXPECT_EQ(lines(), (Lines{"MODE S", "CH 0,1", "N 75", "RATE 15000.000", "TRIG 0 R 512 8 A 50", "GEN 0",
                              "SQ 1000.00 0.500", "RUN", "N 75", "RATE 15000.000", "TRIG 0 R 512 8 A 50",
                              "TRIG 0 R 512 8 A 50", "TRIG 0 R 512 8 A 50", "TRIG 0 R 152 8 A 50", "GEN 0", "GEN 0",
                              "GEN 0", "GEN 0", "GEN 1000.00 0.550 S 0.500"}));
    EXPECT_EQ(s.cal()[0], (PinCal{PinCal::Kind::custom, 0, 0.06560636182902585, "IN (divider top \u00d70.0656)"}));
    EXPECT_EQ(s.cal()[1], PinCal::directInput());
    EXPECT_EQ(s.cal()[5], PinCal::networkInput());
    EXPECT_EQ(Scope::loadCal(rig.ports.prefs.get()), s.cal());
    EXPECT_EQ(s.ac(), (std::array<bool, 4>{true, true, true, true}));
    EXPECT_EQ(s.vdiv(), (std::array<double, 4>{0.005, 0.5, 0.5, 0.5}));
    EXPECT_EQ(s.offset(), (std::array<double, 4>{}));
    EXPECT_EQ(s.ampRs(), 15100);
    EXPECT_EQ(s.ampRL1(), 10000);
    EXPECT_EQ(s.ampRL2(), 220);
    EXPECT_EQ(s.average(), 4);
    // Was on before the preset, which leaves it running.
    EXPECT_TRUE(s.sqOn());
    EXPECT_EQ(s.note(),
              "FA3: CH1 on the divider top (rig strip 14), CH2 on Q2's emitter (strip 43), each through 10 k\u03a9.");
}

TEST_F(Outputs, Fa3BeforeConnectionIsSentOnConnection) {
    // While disconnected the preset just changes the stored settings. Nothing is queued for later,
    // so sendAll() must deliver them, with one line per setting in place of the intermediate
    // steps.
    rig.link->connected = false;
    s.fa3Preset();
    rig.link->connected = true;
    EXPECT_TRUE(lines().empty());
    s.sendAll();
    EXPECT_EQ(lines(), (Lines{"MODE S", "CH 0,1", "N 75", "RATE 15000.000", "TRIG 0 R 152 8 A 50",
                              "GEN 1000.00 0.550 S 0.500", "SQ 0", "RUN"}));
}

}  // namespace
