/*
 * Feeds made-up board packets to the multimeter model and checks what comes out: the shown text
 * and detail, the reason behind a message, the extremes, and the command lines sent to the board.
 * The fixture attaches a meter to a Scope whose link records lines instead of sending them, and it
 * starts in DC volts. A test picks a function with select(), passes packets to accept() or
 * acceptFrame(), then reads the getters. Null, relative reference, extremes and hold carry over
 * from one packet to the next, so the order of steps within a test matters. Stored preferences and
 * continuity sounds are observed through the fake ports.
 */
#include "dmm/dmm_state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "fixtures/fake_ports.hpp"
#include "scope/scope.hpp"

namespace {

// Builds a packet as the board would report it. The default rail of 4.98 V is deliberately not a
// round 5 V: it reappears in the expected details as "rail 4.98 V" and enters the network input's
// arithmetic.
DmmReading reading(char32_t letter, double value, int range = 0, std::uint8_t flags = 0, double vcc = 4.98) {
    DmmReading r;
    r.mode = letter;
    r.value = value;
    r.range = range;
    r.flags = flags;
    r.vcc = vcc;
    return r;
}

// A Scope on a recording link with its multimeter attached and the Multimeter screen shown.
class DmmTest : public ::testing::Test {
protected:
    void SetUp() override { build(); }

    // Also called in the middle of a test to start over with changed ports, so it has to cope with
    // an existing meter and Scope.
    void build() {
        auto l = std::make_unique<RecordingLink>();
        // The raw pointer is taken before ownership moves into the Scope; it stays valid until the
        // next build() replaces that Scope.
        link = l.get();
        // The meter was constructed on the current Scope, so it has to go before the next line
        // destroys that Scope. On the first call it is null and this does nothing.
        meter.reset();
        scope = std::make_unique<Scope>(fake.make(), std::move(l));
        meter = std::make_unique<DmmState>(*scope);
        // Readings are ignored while the oscilloscope screen (view 0) is shown, so without this
        // the tests would see nothing but the ellipsis.
        scope->view.set(1);
        // Drops whatever setting up has sent, so that a test compares just the lines it caused
        // itself.
        link->take();
    }

    DmmState& dmm() { return *meter; }

    // Selects a function and discards its command lines, for tests that look at the display.
    // Selecting also clears the extremes and the relative reference, which makes it a fresh start
    // even within one test.
    void selectQuietly(DmmMode m) {
        dmm().select(m);
        link->take();
    }

    // Members are destroyed in reverse order of declaration: the meter first, then the Scope it
    // refers to, and the fake ports last. Keep this order when adding members.
    FakePorts fake;
    RecordingLink* link = nullptr;
    std::unique_ptr<Scope> scope;
    std::unique_ptr<DmmState> meter;
};

TEST(DmmMode, LabelsInGridOrder) {
    const std::vector<std::string_view> want{"V\u2393", "V~", "\u03A9", "Beep", "Diode", "Cap", "Hz"};
    ASSERT_EQ(dmmModes.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(label(dmmModes[i]), want[i]) << i;
    EXPECT_EQ(dmmModes.front(), DmmMode::vdc);
    EXPECT_EQ(dmmModes.back(), DmmMode::freq);
}

// sendMode() must repeat exactly what select() sent. Pin 7 shows up in two forms: as the argument
// of MODE V for DC, and as the sampled channel (CH 7) for AC.
TEST_F(DmmTest, SendModeLinesForEveryFunction) {
    dmm().vPin.set(7);
    const std::vector<std::pair<DmmMode, std::vector<std::string>>> cases{
        {DmmMode::vdc, {"MODE V 7", "RUN"}},
        {DmmMode::vac, {"MODE S", "CH 7", "N 1600", "RATE 10000", "TRIG 0 R 512 8 A 50", "RUN"}},
        {DmmMode::ohm, {"MODE R", "RUN"}},
        {DmmMode::cont, {"MODE R", "RUN"}},
        {DmmMode::diode, {"MODE D", "RUN"}},
        {DmmMode::cap, {"MODE C", "RUN"}},
        {DmmMode::freq, {"MODE F", "RUN"}},
    };
    for (const auto& [m, lines] : cases) {
        dmm().select(m);
        EXPECT_EQ(link->take(), lines) << label(m);
        dmm().sendMode();
        EXPECT_EQ(link->take(), lines) << label(m);
    }
    // AC volts borrows the board's scope acquisition but leaves the Scope's own settings alone.
    EXPECT_EQ(scope->pins(), (std::vector<int>{0, 1}));
}

// Two ways of having no board to talk to: demo mode on an attached meter, and a
// default-constructed meter without a Scope. The latter also ignores readings and leaves its demo
// time at 0.
TEST_F(DmmTest, DemoModeAndMissingScopeSendNothing) {
    scope->demo.set(true);
    for (DmmMode m : dmmModes) dmm().select(m);
    EXPECT_TRUE(link->lines.empty());

    DmmState orphan;
    orphan.select(DmmMode::ohm);  // no Scope: nothing to send to, nothing fails
    orphan.accept(reading(U'R', 1500));
    orphan.demoTick();
    EXPECT_EQ(orphan.text(), "\u2026");
    EXPECT_EQ(orphan.demoT, 0);
}

TEST_F(DmmTest, SelectClearsAndShowsEllipsisUntilFirstReading) {
    selectQuietly(DmmMode::ohm);
    dmm().accept(reading(U'R', 2000, 1));
    dmm().toggleRel();
    dmm().accept(reading(U'R', 2100, 1));
    // Makes sure there is something to clear; otherwise the checks after the second select() would
    // pass without proving anything.
    ASSERT_TRUE(dmm().rel() && dmm().minV() && dmm().value());

    dmm().select(DmmMode::ohm);
    EXPECT_EQ(link->take(), (std::vector<std::string>{"MODE R", "RUN"}));
    EXPECT_EQ(dmm().text(), "\u2026");
    EXPECT_EQ(dmm().detail(), "");
    EXPECT_FALSE(dmm().rel() || dmm().minV() || dmm().maxV() || dmm().value());

    // 5700 Ω less the 1000 Ω null is 4.700 kΩ. Had the earlier reference of 2000 - 1000 = 1000 Ω
    // survived, the display would read 3.700 kΩ.
    dmm().accept(reading(U'R', 5700, 1));
    EXPECT_EQ(dmm().text(), "4.700 k\u03A9");
}

TEST_F(DmmTest, VoltsUseThePinCalibration) {
    scope->cal.update([](auto& c) {
        c[3] = PinCal::networkInput();
        c[4] = PinCal{PinCal::Kind::custom, 0, 2.5, "probe"};
    });
    struct Case {
        int pin;
        double value;
        std::string text, detail;
    };
    // A2 keeps its default and shows the pin voltage as it is; A3 goes through the network
    // formula, which uses the rail sent with the reading; A4 is scaled, 1.2 × 2.5 = 3.000 V.
    const std::vector<Case> cases{
        {2, 2.5, "2.500 V", "A2 \u00B7 0\u20135 V \u00B7 rail 4.98 V"},
        // 3.96078 * (2.0 - 0.49505 * 4.98) = -1.843 V
        {3, 2.0, "-1.843 V", "A3 \u00B7 \u00B110 V \u00B7 rail 4.98 V"},
        {4, 1.2, "3.000 V", "A4 \u00B7 \u00D72.5 \u00B7 rail 4.98 V"},
    };
    for (const auto& c : cases) {
        dmm().accept(reading(U'V', c.value, c.pin));
        EXPECT_EQ(dmm().text(), c.text) << c.pin;
        EXPECT_EQ(dmm().detail(), c.detail) << c.pin;
        EXPECT_EQ(dmm().unit(), "V");
    }
}

TEST_F(DmmTest, VoltsOnAPinOutsideTheTableAreShownUncalibrated) {
    // Every real pin is a network input, so a calibrated reading could not pass for 1.000 V.
    scope->cal.update([](auto& c) { c.fill(PinCal::networkInput()); });
    // With the network formula, 1.0 V at a 5.0 V rail would come out near -5.84 V, so a result of
    // 1.000 V shows that no entry of the table was applied.
    for (int pin : {16, 255, -1}) {
        dmm().accept(reading(U'V', 1.0, pin, 0, 5.0));
        EXPECT_EQ(dmm().text(), "1.000 V") << pin;
        EXPECT_EQ(dmm().detail(), "A" + std::to_string(pin) + " \u00B7 0\u20135 V \u00B7 rail 5.00 V");
    }
}

TEST_F(DmmTest, OverRangeShowsMessageAndLeavesExtremes) {
    dmm().accept(reading(U'V', 1.0, 2));
    dmm().accept(reading(U'V', 3.0, 2));
    // The flag decides, not the number: the 9.0 that comes with it must not become the maximum.
    dmm().accept(reading(U'V', 9.0, 2, 0x01));
    EXPECT_EQ(dmm().text(), "OL");
    EXPECT_FALSE(dmm().value());
    EXPECT_EQ(dmm().minV(), 1.0);
    EXPECT_EQ(dmm().maxV(), 3.0);
    EXPECT_EQ(dmm().detail(), "A2 \u00B7 0\u20135 V \u00B7 rail 4.98 V");

    dmm().resetMinMax();
    EXPECT_FALSE(dmm().minV() || dmm().maxV());
}

TEST_F(DmmTest, ValuesThatAreNotNumbersShowTheDashAndTouchNothing) {
    // A checksum-valid packet can carry a NaN or an infinity; it is no reading.
    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        // Selecting again clears the extremes and the message left by the previous bad value, so
        // each round stands on its own.
        selectQuietly(DmmMode::vdc);
        dmm().accept(reading(U'V', 1.0, 2));
        dmm().accept(reading(U'V', bad, 2));
        EXPECT_EQ(dmm().text(), "\u2014") << bad;
        EXPECT_FALSE(dmm().value()) << bad;
        EXPECT_EQ(dmm().minV(), 1.0) << bad;
        EXPECT_EQ(dmm().maxV(), 1.0) << bad;
        EXPECT_FALSE(dmm().why().empty()) << bad;

        selectQuietly(DmmMode::ohm);
        dmm().accept(reading(U'R', 1200, 1));
        dmm().accept(reading(U'R', bad, 1));
        EXPECT_EQ(dmm().text(), "\u2014") << bad;
        EXPECT_FALSE(dmm().lastRawOhm) << "as after an over-range reading, Null has nothing to take";
        // With no raw reading to take, Null keeps the default of 1000 Ω and writes nothing to the
        // preferences.
        dmm().nullOhms();
        EXPECT_EQ(dmm().nullOhm(), 1000) << bad;
        EXPECT_FALSE(fake.prefs->numbers.count("nullOhm")) << bad;

        // A bare "below 30 Ω" comparison would call NaN and +infinity open and -infinity a short,
        // so this function needs the finite check as well.
        selectQuietly(DmmMode::cont);
        dmm().accept(reading(U'R', bad, 1));
        EXPECT_EQ(dmm().text(), "\u2014") << "neither SHORT nor OPEN";
    }
    dmm().nullOhm.set(std::nan(""));
    EXPECT_FALSE(fake.prefs->numbers.count("nullOhm")) << "a null that is no number is never stored";
}

TEST_F(DmmTest, FlagsGiveTheReasonBehindAMessage) {
    dmm().accept(reading(U'V', 9.0, 2, 0x01));
    EXPECT_EQ(dmm().why(), "over range: the pin is below 0 V or above the rail");
    dmm().accept(reading(U'V', 1.0, 2));
    EXPECT_EQ(dmm().why(), "");
    EXPECT_EQ(dmm().extremesWhy(), "");
    selectQuietly(DmmMode::cap);
    // Right after a selection there are no extremes yet, and the reason for that is given
    // separately from the reason for the main display.
    EXPECT_FALSE(dmm().extremesWhy().empty());
    dmm().accept(reading(U'C', 0, 0, 0x02));
    EXPECT_EQ(dmm().why(), "under ~90 nF: it charges too fast to time");
    selectQuietly(DmmMode::freq);
    dmm().accept(reading(U'F', 0, 0, 0x02));
    EXPECT_EQ(dmm().text(), "0 Hz");
    EXPECT_EQ(dmm().why(), "no edges on D47 within the 1 s gate");
}

TEST_F(DmmTest, RelativeModeShowsAndTracksTheDifference) {
    dmm().accept(reading(U'V', 1.0, 2));
    dmm().resetMinMax();
    dmm().toggleRel();
    EXPECT_EQ(dmm().rel(), 1.0);
    EXPECT_EQ(dmm().text(), "1.000 V");  // nothing changes until the next reading

    // 1.25 - 1.0 = 0.25 V, shown as 250.0 mV. The extremes hold the difference while value() stays
    // absolute.
    dmm().accept(reading(U'V', 1.25, 2));
    EXPECT_EQ(dmm().text(), "250.0 mV");
    EXPECT_EQ(dmm().detail().rfind("REL \u0394  A2 \u00B7 ", 0), 0u) << dmm().detail();
    EXPECT_EQ(dmm().value(), 1.25);  // the absolute value, for the next reference
    EXPECT_DOUBLE_EQ(*dmm().minV(), 0.25);
    EXPECT_DOUBLE_EQ(*dmm().maxV(), 0.25);

    dmm().toggleRel();
    EXPECT_FALSE(dmm().rel());
    dmm().accept(reading(U'V', 1.25, 2));
    EXPECT_EQ(dmm().text(), "1.250 V");

    // Taking a reference while the display shows a message leaves no reference at all.
    dmm().accept(reading(U'V', 0, 2, 0x01));
    dmm().toggleRel();
    EXPECT_FALSE(dmm().rel());
}

TEST_F(DmmTest, SwitchingRelStartsMinMaxAfreshInTheShownUnits) {
    // Absolute extremes beside relative readings would mix two references in one row.
    dmm().accept(reading(U'V', 1.502, 2));
    dmm().accept(reading(U'V', 0.9, 2));
    ASSERT_DOUBLE_EQ(*dmm().maxV(), 1.502);
    dmm().toggleRel();
    EXPECT_FALSE(dmm().minV() || dmm().maxV()) << "REL on restarts the extremes";
    EXPECT_EQ(dmm().extremesWhy(), "no reading since the function was chosen or min/max reset");
    dmm().accept(reading(U'V', 0.9 - 128.3e-6, 2));
    dmm().accept(reading(U'V', 0.9 + 2e-3, 2));
    // Subtracting two numbers near 0.9 leaves a rounding error around 1e-16, far more than the few
    // units in the last place that EXPECT_DOUBLE_EQ allows for a result this small, hence the
    // explicit tolerance.
    EXPECT_NEAR(*dmm().minV(), -128.3e-6, 1e-12);
    EXPECT_NEAR(*dmm().maxV(), 2e-3, 1e-12);

    dmm().toggleRel();
    EXPECT_FALSE(dmm().minV() || dmm().maxV()) << "REL off restarts them too";
    dmm().accept(reading(U'V', 1.25, 2));
    EXPECT_DOUBLE_EQ(*dmm().minV(), 1.25);
    EXPECT_DOUBLE_EQ(*dmm().maxV(), 1.25);
}

TEST_F(DmmTest, OhmsSubtractTheNullAndNameTheReference) {
    selectQuietly(DmmMode::ohm);
    // The shown resistance is the same for all ranges, 3200 - 1000 = 2200 Ω; the range merely
    // picks the name of the reference. An index past the last one, such as 9, gets the last name.
    const std::vector<std::pair<int, std::string>> ranges{
        {0, "220 \u03A9"}, {1, "2 k\u03A9"}, {2, "10 k\u03A9"}, {9, "10 k\u03A9"}};
    for (const auto& [range, name] : ranges) {
        dmm().accept(reading(U'R', 3200, range));
        EXPECT_EQ(dmm().text(), "2.200 k\u03A9");
        EXPECT_EQ(dmm().detail(), "range " + name + " \u00B7 null 1.00 k\u03A9");
    }
    EXPECT_EQ(dmm().lastRawOhm, 3200);

    // Over range also forgets the raw value, so a later Null cannot take a stale one.
    dmm().accept(reading(U'R', 0, 2, 0x01));
    EXPECT_EQ(dmm().text(), "OL");
    EXPECT_EQ(dmm().unit(), "\u03A9");
    EXPECT_FALSE(dmm().lastRawOhm);
    EXPECT_EQ(fake.tinks, 0);
}

TEST_F(DmmTest, ContinuitySoundsOncePerShortReading) {
    selectQuietly(DmmMode::cont);
    dmm().accept(reading(U'R', 1020, 0));  // 20 Ω after the 1 kΩ null
    EXPECT_EQ(dmm().text(), "SHORT");
    EXPECT_EQ(fake.tinks, 1);
    dmm().accept(reading(U'R', 1020, 0));
    EXPECT_EQ(fake.tinks, 2);

    // 1031 - 1000 = 31 Ω, just above the limit. The limit itself is excluded, as the next reading
    // shows.
    dmm().accept(reading(U'R', 1031, 0));
    EXPECT_EQ(dmm().text(), "OPEN");
    dmm().accept(reading(U'R', 1030, 0));  // exactly 30 Ω is not a short
    EXPECT_EQ(dmm().text(), "OPEN");
    // The value 0 less the null is -1000 Ω, which would pass for a short if the flag were not
    // looked at first.
    dmm().accept(reading(U'R', 0, 0, 0x01));
    EXPECT_EQ(dmm().text(), "OPEN");
    EXPECT_EQ(fake.tinks, 2);

    // The click follows the circuit, not the display: it sounds under hold too.
    dmm().hold.set(true);
    dmm().accept(reading(U'R', 1000, 0));
    EXPECT_EQ(fake.tinks, 3);
    EXPECT_EQ(dmm().text(), "OPEN");
}

TEST_F(DmmTest, HoldFreezesTheDisplayButNullTakesTheLatestRawReading) {
    selectQuietly(DmmMode::ohm);
    dmm().nullOhms();  // no raw reading yet: nothing happens
    EXPECT_EQ(dmm().nullOhm(), 1000);
    EXPECT_FALSE(fake.prefs->numbers.count("nullOhm"));

    dmm().accept(reading(U'R', 1500, 1));
    dmm().hold.set(true);
    // The raw reading is still recorded under hold, while the display keeps 1500 - 1000 = 500 Ω.
    dmm().accept(reading(U'R', 1012.5, 0));
    EXPECT_EQ(dmm().text(), "500.0 \u03A9");
    EXPECT_EQ(dmm().lastRawOhm, 1012.5);

    // Takes 1012.5 from the latest packet, not the 1500 behind the frozen display, and stores it
    // at once.
    dmm().nullOhms();
    EXPECT_EQ(dmm().nullOhm(), 1012.5);
    EXPECT_EQ(fake.prefs->numbers.at("nullOhm"), 1012.5);
    EXPECT_EQ(dmm().text(), "500.0 \u03A9");  // still frozen

    dmm().hold.set(false);
    // With hold off, Null also updates the display, to zero, without waiting for another packet.
    dmm().nullOhms();
    EXPECT_EQ(dmm().text(), "0 \u03A9");
    EXPECT_EQ(dmm().detail(), "nulled");
    EXPECT_EQ(dmm().value(), 0.0);

    // 1112.5 - 1012.5 = 100 Ω: the new null is subtracted in full, though the detail shows it
    // rounded to 1.01 kΩ.
    dmm().accept(reading(U'R', 1112.5, 1));
    EXPECT_EQ(dmm().text(), "100.0 \u03A9");
    EXPECT_EQ(dmm().detail(), "range 2 k\u03A9 \u00B7 null 1.01 k\u03A9");
}

TEST_F(DmmTest, NullIsReadFromThePreferences) {
    struct Case {
        std::function<void(MemoryPrefs&)> store;
        double want;
    };
    // Text under the key, a NaN and a missing entry all fall back to 1000 Ω.
    const std::vector<Case> cases{
        {[](MemoryPrefs& p) { p.numbers["nullOhm"] = 987.5; }, 987.5},
        {[](MemoryPrefs& p) { p.texts["nullOhm"] = "a lot"; }, 1000},
        {[](MemoryPrefs& p) { p.numbers["nullOhm"] = std::nan(""); }, 1000},
        {[](MemoryPrefs&) {}, 1000},
    };
    for (const auto& c : cases) {
        // A new store for each case, filled before build(), so that the rebuilt meter finds this
        // case's value and nothing left over from the one before.
        fake.prefs = std::make_shared<MemoryPrefs>();
        c.store(*fake.prefs);
        build();
        EXPECT_EQ(dmm().nullOhm(), c.want);
    }
    dmm().nullOhm.set(1003);
    EXPECT_EQ(fake.prefs->numbers.at("nullOhm"), 1003);
}

TEST_F(DmmTest, DiodeForwardVoltage) {
    selectQuietly(DmmMode::diode);
    dmm().accept(reading(U'D', 0.652, 1));
    EXPECT_EQ(dmm().text(), "652.0 mV");
    EXPECT_EQ(dmm().detail(), "forward voltage at ~2 mA");
    dmm().accept(reading(U'D', 0, 1, 0x01));
    EXPECT_EQ(dmm().text(), "OL");
    EXPECT_EQ(dmm().detail(), "forward voltage at ~2 mA");
    EXPECT_EQ(dmm().minV(), 0.652);
}

TEST_F(DmmTest, CapacitanceFlagsInTheirOrder) {
    selectQuietly(DmmMode::cap);
    struct Case {
        std::uint8_t flags;
        int range;
        std::string text, detail;
    };
    // Flags combine, and the first match wins: 0x04 (BUSY) beats everything, then 0x01 (OL), then
    // 0x02 (too small). So 0x07 is BUSY and 0x03 is OL. Without flags, the detail names the
    // charging resistor by range.
    const std::vector<Case> cases{
        {0x05, 0, "BUSY", "could not discharge it"},
        {0x07, 0, "BUSY", "could not discharge it"},
        {0x03, 0, "OL", "open, or over ~4 mF"},
        {0x02, 0, "< 90 nF", "under ~90 nF: too fast to time"},
        {0x00, 0, "470.0 nF", "charged through 220 \u03A9"},
        {0x00, 2, "470.0 nF", "charged through 10 k\u03A9"},
    };
    for (const auto& c : cases) {
        // The same 470 nF goes in with all flags, so a message can come from the flags alone.
        dmm().accept(reading(U'C', 4.7e-7, c.range, c.flags));
        EXPECT_EQ(dmm().text(), c.text) << int(c.flags);
        EXPECT_EQ(dmm().detail(), c.detail) << int(c.flags);
        EXPECT_EQ(dmm().unit(), "F");
        EXPECT_EQ(dmm().value().has_value(), c.flags == 0);
    }
    EXPECT_DOUBLE_EQ(*dmm().minV(), 4.7e-7);
}

TEST_F(DmmTest, FrequencyWithoutEdgesReadsZeroHertz) {
    selectQuietly(DmmMode::freq);
    dmm().accept(reading(U'F', 1000));
    EXPECT_EQ(dmm().text(), "1.000 kHz");
    EXPECT_EQ(dmm().detail(), "1 s gate");
    // The 1234 in the packet is disregarded and 0 takes its place. For capacitance the same flag
    // withholds the value instead.
    dmm().accept(reading(U'F', 1234, 0, 0x02));
    EXPECT_EQ(dmm().text(), "0 Hz");
    EXPECT_EQ(dmm().detail(), "no edges on D47");
    EXPECT_EQ(dmm().minV(), 0.0);  // a true reading: it enters the minimum
    EXPECT_EQ(dmm().maxV(), 1000.0);
}

TEST_F(DmmTest, ReadingsIgnoredInTheWrongFunctionOrScreen) {
    struct Case {
        DmmMode mode;
        char32_t letter;
    };
    // Each letter belongs to another function than the one selected. AC volts rejects even V
    // readings, because it is computed from scope frames.
    const std::vector<Case> strays{
        {DmmMode::ohm, U'D'},   {DmmMode::cont, U'V'}, {DmmMode::vdc, U'R'},  {DmmMode::vac, U'V'},
        {DmmMode::diode, U'C'}, {DmmMode::cap, U'F'},  {DmmMode::freq, U'R'},
    };
    for (const auto& c : strays) {
        selectQuietly(c.mode);
        dmm().accept(reading(c.letter, 1.0, 2));
        EXPECT_EQ(dmm().text(), "\u2026") << label(c.mode);
        EXPECT_FALSE(dmm().lastRawOhm);
    }

    // Here the letter does fit and 1000 - 1000 = 0 Ω would be a short; the screen alone keeps it
    // from showing and sounding.
    selectQuietly(DmmMode::cont);
    scope->view.set(0);
    dmm().accept(reading(U'R', 1000));
    EXPECT_EQ(dmm().text(), "\u2026");
    EXPECT_FALSE(dmm().lastRawOhm);
    EXPECT_EQ(fake.tinks, 0);
}

TEST_F(DmmTest, AcVoltsFromTheFirstChannelOfAFrame) {
    selectQuietly(DmmMode::vac);
    // 10 periods of a 1 kHz sine, 0.5 V peak around 2 V, 100 samples a period at 100 kHz.
    Frame f;
    f.pins = {4, 0};
    f.tps = 8;
    f.ttop = 9;  // 8 * 10 / 16 MHz = 5 µs per interleaved sample, 10 µs per channel
    f.n = 1000;
    f.trigPos = 1000;
    f.vcc = 5.0;
    // Samples alternate between the two pins: even indices are the sine on A4, odd ones a steady
    // 4.0 V on A0. Mixing them up would pull the DC part from 2.00 V towards 3 V.
    for (int i = 0; i < 2000; ++i) {
        const double v = i % 2 ? 4.0 : 2.0 + 0.5 * std::sin(2 * std::numbers::pi * (i / 2) / 100.0);
        f.raw.push_back(static_cast<std::uint16_t>(std::lround(v / 5.0 * 1024)));
    }
    dmm().acceptFrame(f);
    // 0.5 / √2 = 0.354 V; a 10-bit step at 5 V (4.9 mV) moves the last digit at most.
    ASSERT_TRUE(dmm().value());
    EXPECT_NEAR(*dmm().value(), 0.5 / std::numbers::sqrt2, 0.003);
    EXPECT_EQ(dmm().unit(), "V");
    EXPECT_EQ(dmm().detail(), "DC 2.00 V \u00B7 1.00 kHz \u00B7 A4");

    // Frames count in AC volts alone; in DC volts the same frame leaves the ellipsis in place.
    selectQuietly(DmmMode::vdc);
    dmm().acceptFrame(f);
    EXPECT_EQ(dmm().text(), "\u2026");
}

}  // namespace
