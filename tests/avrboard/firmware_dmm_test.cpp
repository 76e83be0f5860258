// The firmware's multimeter functions against the simulated parts between tip and COM and the
// signal on the counter input: one board per part, the readings as the program decodes them.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "avr_session.hpp"
#include "core/tv_board.h"

using namespace avrtest;

namespace {

// The banner of a board whose EEPROM holds no bandgap yet.
const std::string banner = "ID Tavrel " TV_FIRMWARE_VERSION " VBG 1100 UNCAL\r\n";

/// Starts a board with these options, selects the function, and returns its readings once
/// `count` of them (after the first, which may straddle the switch) have come.
std::vector<DmmReading> readings(const std::vector<std::string>& options, const std::string& mode, char letter,
                                 std::size_t count) {
    AvrSession b(options);
    if (!b.open() || !b.pumpUntil([&] { return b.count(banner) >= 1; }, 30s)) return {};
    b.send(mode);
    b.send("RUN");
    std::vector<DmmReading> out;
    b.pumpUntil(
        [&] {
            out.clear();
            for (const auto& r : b.readings)
                if (r.mode == static_cast<char32_t>(letter)) out.push_back(r);
            return out.size() >= count + 1;
        },
        120s);
    if (!out.empty()) out.erase(out.begin());
    return out;
}

/// Shortest text that reads back as v (std::to_string would print 100e-9 as 0.000000).
std::string fmtNum(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

TEST(FirmwareDmm, DcVoltsOnSeveralPins) {
    AVRTEST_REQUIRE_BOARD();
    struct Case {
        int pin;
        double volts;
    };
    // A2 is the tip (the voltage applied through the 1 kΩ tip resistor), A9 in the upper bank.
    for (const Case c : {Case{2, 3.3}, Case{0, 0.5}, Case{5, 4.2}, Case{9, 1.234}, Case{15, 2.5}}) {
        SCOPED_TRACE("A" + std::to_string(c.pin) + " at " + fmtNum(c.volts));
        const auto r = readings({"--pin", std::to_string(c.pin) + "=dc:" + fmtNum(c.volts)},
                                "MODE V " + std::to_string(c.pin), 'V', 2);
        ASSERT_GE(r.size(), 2u);
        for (const auto& x : r) {
            EXPECT_EQ(x.range, c.pin);
            EXPECT_EQ(x.flags & 0x01, 0);
            // One converter step of the rail.
            EXPECT_NEAR(x.value, c.volts, 4.98 / 1024) << x.value;
        }
    }
}

TEST(FirmwareDmm, ResistanceAcrossTheRangesAndOpenLeads) {
    AVRTEST_REQUIRE_BOARD();
    struct Case {
        double ohms;
        int range;  // -1: either neighbour near a switching point
        double tolerance = 0.005;
    };
    // The reading includes the 1 kΩ tip resistor (the program subtracts its null), so the
    // tolerance is of R + 1 kΩ: 0.5 %, under the 1.2 % that the driving pin's 25 Ω makes through
    // the 2 kΩ reference when the arithmetic leaves it out; 2 % at 1 MΩ, where the node sits a
    // few counts from the rail and the tip's noise moves it. The firmware's ranges: 2 kΩ
    // reference up to about 4 kΩ with the tip, 10 kΩ above about 5 kΩ, with hysteresis between.
    const std::vector<Case> cases{{10, 1},    {100, 1},   {1000, 1},   {2200, 1},          {4700, -1},
                                  {10000, 2}, {47000, 2}, {100000, 2}, {1000000, 2, 0.02}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmtNum(c.ohms) + " ohm");
        const auto r = readings({"--ohms", fmtNum(c.ohms)}, "MODE R", 'R', 6);
        ASSERT_GE(r.size(), 6u);
        // Settled on one range: the last readings agree, with no flapping between references.
        const int range = r[2].range;
        for (std::size_t i = 2; i < r.size(); ++i) {
            EXPECT_EQ(r[i].range, range) << "range flaps at reading " << i;
            EXPECT_EQ(r[i].flags & 0x01, 0);
            EXPECT_NEAR(r[i].value, c.ohms + 1000, c.tolerance * (c.ohms + 1000)) << r[i].value;
        }
        if (c.range >= 0) {
            EXPECT_EQ(range, c.range);
        }
    }
    const auto open = readings({"--ohms", "-1"}, "MODE R", 'R', 2);
    ASSERT_GE(open.size(), 2u);
    for (const auto& x : open) EXPECT_EQ(x.flags & 0x01, 1) << "open leads must be flagged";
}

TEST(FirmwareDmm, DiodeForwardVoltageAndOpen) {
    AVRTEST_REQUIRE_BOARD();
    for (const double vf : {0.3, 0.65, 1.2, 2.0}) {
        SCOPED_TRACE(fmtNum(vf) + " V");
        const auto r = readings({"--diode", fmtNum(vf)}, "MODE D", 'D', 2);
        ASSERT_GE(r.size(), 2u);
        for (const auto& x : r) {
            EXPECT_EQ(x.flags & 0x01, 0);
            EXPECT_NEAR(x.value, vf, 0.030);
        }
    }
    const auto open = readings({"--diode", "-1"}, "MODE D", 'D', 2);
    ASSERT_GE(open.size(), 2u);
    for (const auto& x : open) EXPECT_EQ(x.flags & 0x01, 1);
}

TEST(FirmwareDmm, CapacitanceAcrossItsRangeAndItsLimits) {
    AVRTEST_REQUIRE_BOARD();
    for (const double c : {100e-9, 470e-9, 10e-6, 100e-6, 1e-3}) {
        SCOPED_TRACE(fmtNum(c) + " F");
        const auto r = readings({"--farads", fmtNum(c)}, "MODE C", 'C', 1);
        ASSERT_GE(r.size(), 1u);
        EXPECT_EQ(r[0].flags & 0x07, 0);
        EXPECT_NEAR(r[0].value, c, 0.05 * c);
    }
    struct Flagged {
        std::string farads;
        std::uint8_t bit;
    };
    for (const auto& f : {Flagged{"47e-9", 0x02}, Flagged{"-1", 0x01}}) {
        SCOPED_TRACE(f.farads);
        const auto r = readings({"--farads", f.farads}, "MODE C", 'C', 1);
        ASSERT_GE(r.size(), 1u);
        EXPECT_TRUE(r[0].flags & f.bit) << "flags " << int(r[0].flags);
    }
}

TEST(FirmwareDmm, FrequencyCounterFromOneHertzToItsTopRate) {
    AVRTEST_REQUIRE_BOARD();
    // Up to the 6.4 MHz that T5 takes (f_clk / 2.5): the first gate's stamps must keep up there.
    for (const double hz : {1.0, 7.0, 1000.0, 123456.0, 1e6, 6.4e6}) {
        SCOPED_TRACE(fmtNum(hz) + " Hz");
        const auto r = readings({"--hz", fmtNum(hz)}, "MODE F", 'F', 2);
        ASSERT_GE(r.size(), 2u);
        for (const auto& x : r) {
            EXPECT_EQ(x.flags & 0x02, 0);
            EXPECT_NEAR(x.value, hz, hz * 1e-3);
        }
    }
    const auto none = readings({"--hz", "0"}, "MODE F", 'F', 1);
    ASSERT_GE(none.size(), 1u);
    EXPECT_TRUE(none[0].flags & 0x02);
    EXPECT_EQ(none[0].value, 0.0);
}

// A board whose bandgap is 1.050 V, not the nominal 1.100 V: its rail, and every volt it reads,
// comes out 4.8 % high until a meter's reading of the rail gives it its own bandgap. The board
// keeps that in its EEPROM across resets, and (with an EEPROM file) across runs of the simulator.
TEST(FirmwareDmm, BandgapFromTheMeterKeptAcrossResets) {
    AVRTEST_REQUIRE_BOARD();
    TempDir dir;
    const std::string eeprom = (dir.path() / "eeprom.bin").string();
    // D10's filtered output on A4 as well: the generator's levels rest on the same rail.
    const std::vector<std::string> board{"--bandgap", "1050", "--pin", "3=dc:3.3@0.003", "--loop", "D10:A4",
                                         "--eeprom", eeprom};
    const double step = 4.98 / 1024;  // one converter step of the rail
    // The generator's mean on A4 in true volts: from the averaged count and the simulated rail,
    // which the board's own arithmetic cannot bend.
    const auto genMean = [](AvrSession& b) {
        b.send("MODE V 4");
        b.send("RUN");
        b.readings.clear();
        b.pumpUntil([&] { return b.readings.size() >= 3; }, 60s);
        return b.readings.size() >= 3 ? b.readings.back().raw * 4.98 / 1024 : -1.0;
    };
    const auto volts = [](AvrSession& b) {
        b.send("MODE V 3");
        b.send("RUN");
        b.readings.clear();
        b.pumpUntil([&] { return b.readings.size() >= 3; }, 60s);
        return b.readings;
    };
    const std::string calibrated = "ID Tavrel " TV_FIRMWARE_VERSION " VBG 1046 CAL\r\n";
    {
        AvrSession b(board);
        ASSERT_TRUE(b.open());
        ASSERT_TRUE(b.pumpUntil([&] { return b.count(banner) >= 1; }, 30s));
        auto r = volts(b);
        ASSERT_GE(r.size(), 3u);
        // The board reads its bandgap as floor(1.050 V x 1024 / 4.98 V) = 215 counts and takes
        // them for 1.100 V: a rail of 5.239 V.
        const double believed = 1.1 * 1024 / 215;
        EXPECT_NEAR(r.back().vcc, believed, 0.002);
        EXPECT_NEAR(r.back().value, 3.3 * believed / 4.98, step * believed / 4.98);
        // A 2.50 V offset asked for comes out some 5 % low on the pin: the PWM counts were worked
        // out against a rail the board took for 5.24 V.
        b.send("GEN 1000.00 0.550 S 0.500");
        EXPECT_NEAR(genMean(b), 2.51 * 4.98 / believed, 0.03);
        // Out of the datasheet's range: dropped. In it: the rail and the volts at once.
        b.send("VBG 999");
        b.send("VBG 1201");
        b.send("VBG 1046");
        b.send("ID?");
        ASSERT_TRUE(b.pumpUntil([&] { return b.count(calibrated) >= 1; }, 30s)) << b.text;
        r = volts(b);
        ASSERT_GE(r.size(), 3u);
        EXPECT_NEAR(r.back().vcc, 4.98, 0.003);
        EXPECT_NEAR(r.back().value, 3.3, step);
        // The running generator was planned again: its mean is the 2.50 V asked for (the 8-bit
        // PWM and the sine table's rounding put it within 15 mV).
        EXPECT_NEAR(genMean(b), 2.51, 0.02);
        // A reset (the port opened again) starts the firmware afresh: it reads its EEPROM.
        ASSERT_TRUE(b.reopen());
        b.clear();
        ASSERT_TRUE(b.pumpUntil([&] { return b.count(calibrated) >= 1; }, 30s)) << b.text;
        r = volts(b);
        ASSERT_GE(r.size(), 3u);
        EXPECT_NEAR(r.back().value, 3.3, step);
    }
    // Power off and on again, the simulator with it.
    AvrSession b(board);
    ASSERT_TRUE(b.open());
    ASSERT_TRUE(b.pumpUntil([&] { return b.count(calibrated) >= 1; }, 30s)) << b.text;
    const auto r = volts(b);
    ASSERT_GE(r.size(), 3u);
    EXPECT_NEAR(r.back().value, 3.3, step);
}

TEST(FirmwareDmm, SwitchingFunctionsLeavesNoPinDriven) {
    AVRTEST_REQUIRE_BOARD();
    // 1 kΩ at the tip and 3 V nowhere: in MODE S and MODE V the references must float, so A2
    // (the node) reads 0 V through the resistor to COM whatever ran before.
    AvrSession b({"--ohms", "1000"});
    ASSERT_TRUE(b.open());
    ASSERT_TRUE(b.pumpUntil([&] { return b.count(banner) >= 1; }, 30s));
    for (const std::string mode : {"MODE R", "MODE D", "MODE C"}) {
        SCOPED_TRACE(mode);
        b.send(mode);
        b.send("RUN");
        const auto n = b.readings.size();
        ASSERT_TRUE(b.pumpUntil([&] { return b.readings.size() >= n + 2; }, 60s));
        b.send("MODE V 2");
        b.send("RUN");
        b.readings.clear();
        ASSERT_TRUE(b.pumpUntil(
            [&] {
                int v = 0;
                for (const auto& r : b.readings) v += r.mode == U'V';
                return v >= 2;
            },
            60s));
        for (const auto& r : b.readings)
            if (r.mode == U'V') {
                EXPECT_LT(r.value, 0.01) << "a pin still drives the tip after " << mode;
            }
    }
}
