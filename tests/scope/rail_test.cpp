// The rail's calibration from a meter reading, and outputs that go off rather than run wrong.
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures/scope_seam.hpp"
#include "scope_fixture.hpp"

namespace {

/// A connected board that said `id` in its banner and has sent one reading with this rail.
void connect(ScopeRig& rig, const BoardId& id, int railMv) {
    Scope& s = rig.s();
    s.start(false);
    ScopeSeam::needAutoset(s) = false;
    rig.link->onPort("/dev/ttyACM0", id);
    rig.lines();
    Packets::Reading r;
    r.vccMv = static_cast<std::uint16_t>(railMv);
    rig.link->onBytes(Packets::reading(r));
}

BoardId v21(int mv, bool calibrated) {
    BoardId id("2.1");
    id.bandgapMv = mv;
    id.railCalibrated = calibrated;
    return id;
}

}  // namespace

// A 1.050 V bandgap on a 4.98 V rail: the board, assuming 1.100 V, reads 5.239 V. The meter's
// 4.980 V makes the bandgap 1100 x 4.980 / 5.239 = 1045.6, sent as 1046 mV.
TEST(RailCalibration, MeterReadingBecomesTheBoardsBandgap) {
    ScopeRig rig;
    connect(rig, v21(1100, false), 5239);
    Scope& s = rig.s();
    EXPECT_FALSE(s.railCalibrated());
    EXPECT_FALSE(s.railCalBlocker().has_value());
    ASSERT_DOUBLE_EQ(*s.boardRail(), 5.239);
    EXPECT_FALSE(s.calibrateRail(4.980).has_value());
    EXPECT_EQ(rig.lines(), std::vector<std::string>{"VBG 1046"});
    EXPECT_TRUE(s.railCalibrated());
    EXPECT_EQ(s.bandgapMv(), 1046);
    EXPECT_EQ(s.note(), "Rail calibrated: bandgap 1.046 V (was 1.100 V); the board keeps it.");
    // Until the board's next reading, the rail is what the board now works out itself, so a
    // second calibration right away starts from the right place.
    EXPECT_NEAR(*s.boardRail(), 4.982, 0.001);
    EXPECT_FALSE(s.calibrateRail(4.982).has_value());
    EXPECT_EQ(rig.lines(), std::vector<std::string>{"VBG 1046"});

    // A lost board takes its bandgap along; the next says its own.
    rig.link->onPort(std::nullopt, BoardId{});
    EXPECT_FALSE(s.bandgapMv().has_value());
    EXPECT_FALSE(s.railCalibrated());
    rig.link->onPort("/dev/ttyACM0", v21(1046, true));
    EXPECT_TRUE(s.railCalibrated());
    EXPECT_EQ(s.bandgapMv(), 1046);
}

TEST(RailCalibration, RefusedWithTheReason) {
    {
        ScopeRig rig;
        connect(rig, BoardId("2.0"), 5100);
        EXPECT_EQ(rig.s().calibrateRail(5.0),
                  "Calibrating the rail needs firmware 2.1 on the Mega (it runs 2.0): run firmware/upload.");
        EXPECT_TRUE(rig.lines().empty());
        EXPECT_FALSE(rig.s().railCalibrated()) << "a 2.0 board's rail is as uncalibrated as ever";
    }
    {
        ScopeRig rig;
        rig.s().start(false);
        EXPECT_EQ(rig.s().calibrateRail(5.0), "Connect the Mega first: its rail is measured on the board.");
    }
    {
        ScopeRig rig;
        rig.s().start(false);
        rig.link->onPort("/dev/ttyACM0", v21(1100, false));
        rig.lines();
        EXPECT_EQ(rig.s().calibrateRail(5.0),
                  "No rail reading from the board yet: wait for the first frame or reading.");
    }
    {
        ScopeRig rig({"--demo"});
        rig.s().start(true);
        EXPECT_EQ(rig.s().calibrateRail(5.0), "The demo instrument has no rail to calibrate.");
    }
    // Values no USB port or no chip could give: a typo or the wrong pin, and nothing is sent.
    ScopeRig rig;
    connect(rig, v21(1100, false), 5000);
    EXPECT_EQ(rig.s().calibrateRail(3.3), "3.300 V is not a USB rail: measure between the 5V and GND pins (4 to 5.6 V).");
    EXPECT_EQ(rig.s().calibrateRail(5.5),
              "The board reads 5.000 V; 5.500 V would make its bandgap 1.210 V, outside the 1.0 to 1.2 V any chip "
              "has: check the meter and the pin.");
    EXPECT_TRUE(rig.s().calibrateRail(std::nan("")).has_value());
    EXPECT_TRUE(rig.lines().empty());
    EXPECT_FALSE(rig.s().railCalibrated());
}

// Settings the board cannot make go out as the off line, so the pin does what the panel shows on
// a 2.1 board (which would switch off anyway) and on a 2.0 one (which would keep its old signal).
TEST(OutputsOutOfReach, SentAsOffAndBackOnWhenInReach) {
    ScopeRig rig;
    Scope& s = rig.s();
    connect(rig, v21(1100, false), 5000);
    s.genOn.set(true);
    // Typing 20000 into the field: 2, 20, 200, 2000, then 20000.
    for (double f : {2.0, 20.0, 200.0, 2000.0, 20000.0}) s.genFreq.set(f);
    EXPECT_EQ(rig.lines(), (std::vector<std::string>{"GEN 1000.00 0.550 S 0.500", "GEN 2.00 0.550 S 0.500",
                                                     "GEN 20.00 0.550 S 0.500", "GEN 200.00 0.550 S 0.500",
                                                     "GEN 2000.00 0.550 S 0.500", "GEN 0"}));
    EXPECT_TRUE(s.genOn()) << "the switch keeps what the user set";
    EXPECT_FALSE(s.genMakes());
    s.genFreq.set(15000);
    EXPECT_EQ(rig.lines(), std::vector<std::string>{"GEN 15000.00 0.550 S 0.500"});
    EXPECT_TRUE(s.genMakes());

    s.sqOn.set(true);
    s.sqFreq.set(0.1);
    EXPECT_EQ(rig.lines(), (std::vector<std::string>{"SQ 1000.00 0.500", "SQ 0"}));
    EXPECT_FALSE(s.sqMakes());
    s.sqFreq.set(0.12);
    EXPECT_EQ(rig.lines(), std::vector<std::string>{"SQ 0.12 0.500"});
    s.sqDuty.set(0.25);  // PWM reaches down to 0.24 Hz only
    EXPECT_EQ(rig.lines(), std::vector<std::string>{"SQ 0"});
}
