/*
 * Checks how per-pin calibration is stored, loaded and changed. The first tests build the stored
 * JSON by hand, put it into a preferences object and compare what Scope::loadCal returns with
 * expected tables; a fault in the form costs the whole table, an unusable scale only its own pin.
 * The fixture tests then feed flat frames into a Scope and run the zero and span steps on them.
 * Order matters there: a calibration step works on the latest frame, and span builds on the zero
 * already in the table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "fixtures/scope_seam.hpp"
#include "scope_fixture.hpp"

namespace {

using Table = std::array<PinCal, 16>;

std::vector<unsigned char> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// The arguments are pasted in as raw JSON text, so a case can supply a wrong type, such as null or
// a quoted number. A name therefore has to bring its own quotes.
std::string entry(const std::string& kind = "0", const std::string& zero = "0", const std::string& scale = "1",
                  const std::string& name = "\"\"") {
    return "{\"kind\":" + kind + ",\"zeroFrac\":" + zero + ",\"scale\":" + scale + ",\"name\":" + name + "}";
}

std::string arrayOf(std::vector<std::string> entries) {
    std::string s = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) s += (i ? "," : "") + entries[i];
    return s + "]";
}

// Fills the table with network-input entries and swaps in odd at pin 5, unless odd is empty; count
// must then exceed 5. The filler differs from the default entry, so a test can tell a kept pin
// from a reset one.
std::string tableWith(const std::string& odd, std::size_t count = 16) {
    std::vector<std::string> e(count, entry("1", "0.49504950495049505", "3.96078431372549", "\"\\u00b110 V network\""));
    if (!odd.empty()) e[5] = odd;
    return arrayOf(e);
}

TEST(PinCalStore, NothingStoredGivesDirectInputs) {
    MemoryPrefs prefs;
    EXPECT_EQ(Scope::loadCal(&prefs), Table{});
    EXPECT_EQ(Scope::loadCal(nullptr), Table{});
    EXPECT_EQ(Table{}[15], (PinCal{PinCal::Kind::direct, 0, 1, ""}));
}

TEST(PinCalStore, SavedTableReadsBackEqual) {
    ScopeRig rig;
    rig.s().cal.update([](Table& t) {
        t[0] = {PinCal::Kind::custom, 0.0125, 0.06560636182902585, "IN (divider top \u00d70.0656)"};
        t[7] = PinCal::networkInput();
        // Values that a shortened number format would lose: 1.0000000000000002 is the next double
        // after 1 and needs all 17 digits. The quotes in the name have to be escaped and restored.
        t[15] = {PinCal::Kind::direct, 1e-17, 1.0000000000000002, "edge \"quote\""};
    });
    const Table saved = rig.s().cal();
    ASSERT_TRUE(rig.ports.prefs->blobs.count("pinCal"));
    EXPECT_EQ(Scope::loadCal(rig.ports.prefs.get()), saved);
    rig.make();  // a new start reads the same table
    EXPECT_EQ(rig.s().cal(), saved);
}

// Starts from hand-written text instead of a saved table, so a change of format made alike in
// saving and loading still fails here.
TEST(PinCalStore, TheStoredFormIsTheDocumentedJson) {
    MemoryPrefs prefs;
    prefs.setData("pinCal", bytesOf(tableWith(entry("2", "0.25", "-3", "\"probe\""))));
    const Table t = Scope::loadCal(&prefs);
    EXPECT_EQ(t[0], PinCal::networkInput());
    EXPECT_EQ(t[5], (PinCal{PinCal::Kind::custom, 0.25, -3, "probe"}));
    // Member order does not matter, extra members are tolerated.
    prefs.setData("pinCal",
                  bytesOf(tableWith("{\"name\":\"x\",\"scale\":2,\"zeroFrac\":0,\"kind\":0,\"colour\":\"red\"}")));
    EXPECT_EQ(Scope::loadCal(&prefs)[5], (PinCal{PinCal::Kind::direct, 0, 2, "x"}));
}

// One malformed entry discards the other 15 as well: the filler pins hold network values, so
// equality with Table{} shows that none of them was kept.
TEST(PinCalStore, CorruptFormsFallBackToDefaults) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"15 entries", tableWith("", 15)},
        {"17 entries", tableWith("", 17)},
        {"missing name", tableWith("{\"kind\":0,\"zeroFrac\":0,\"scale\":1}")},
        {"missing kind", tableWith("{\"zeroFrac\":0,\"scale\":1,\"name\":\"\"}")},
        {"kind 3", tableWith(entry("3"))},
        {"kind -1", tableWith(entry("-1"))},
        {"kind not integral", tableWith(entry("1.5"))},
        {"kind as text", tableWith(entry("\"1\""))},
        {"scale as text", tableWith(entry("0", "0", "\"1\""))},
        {"zeroFrac null", tableWith(entry("0", "null"))},
        {"name a number", tableWith(entry("0", "0", "1", "7"))},
        {"entry not an object", tableWith("[0,0,1,\"\"]")},
        {"scale beyond a double", tableWith(entry("2", "0", "1e999"))},  // the parser refuses the text
        {"not an array", "{\"0\":" + entry() + "}"},
        {"truncated", tableWith("").substr(0, 100)},
        {"not JSON", "pinCal"},
        {"empty", ""},
        {"bad UTF-8", std::string("[\"\xff\xfe\"]")},
    };
    for (const auto& [what, text] : cases) {
        MemoryPrefs prefs;
        prefs.setData("pinCal", bytesOf(text));
        EXPECT_EQ(Scope::loadCal(&prefs), Table{}) << what;
    }
}

TEST(PinCalStore, AnUnusableEntryResetsOnlyItsOwnPin) {
    // Pin 5's numbers cannot calibrate anything; the other 15 pins keep their measured values,
    // also through the next write of the table.
    for (const auto& [what, odd] : std::vector<std::pair<const char*, std::string>>{
             {"zero custom scale", entry("2", "0", "0")},
             {"zero direct scale", entry("0", "0.5", "-0.0")}}) {
        ScopeRig rig;
        rig.ports.prefs->setData("pinCal", bytesOf(tableWith(odd)));
        // The blob was replaced after the rig was built, so the scope has to be made again to
        // start from it.
        rig.make();
        Scope& s = rig.s();
        EXPECT_EQ(s.cal()[5], PinCal{}) << what;
        // Both ends of the table and the two neighbours of pin 5.
        for (std::size_t p : {0u, 4u, 6u, 15u}) EXPECT_EQ(s.cal()[p], PinCal::networkInput()) << what << " pin " << p;

        s.cal.update([](Table& t) { t[1].scale = 2; });
        const Table back = Scope::loadCal(rig.ports.prefs.get());
        EXPECT_EQ(back[0], PinCal::networkInput()) << what;
        EXPECT_EQ(back[1].scale, 2) << what;
        EXPECT_EQ(back[5], PinCal{}) << what;
    }
}

// Channel index 1 is pin 3 here, so calls taking channel 1 show up in cal()[3]. The rig must stay
// declared before s, because members are initialised in declaration order.
struct Calibration : ::testing::Test {
    ScopeRig rig;
    Scope& s = rig.s();
    Calibration() {
        ScopeSeam::needAutoset(s) = false;
        s.pins.init({0, 3});
    }
    // A frame whose channel 2 (pin 3) sits at the given reading, vcc 5.0.
    void capture(std::uint16_t reading, double vcc = 5.0) {
        s.ingest(Packets::frame(makeFrame(
            {0, 3}, 16, [=](int c, int) -> std::uint16_t { return c ? reading : 0; }, vcc)));
    }
};

// Switching from network to custom starts again at zero 0 and scale 1, while choosing custom when
// it is already set keeps the scale entered.
TEST_F(Calibration, InputKinds) {
    s.setInput(1, PinCal::Kind::network);
    EXPECT_EQ(s.cal()[3], PinCal::networkInput());
    s.setInput(1, PinCal::Kind::custom);
    EXPECT_EQ(s.cal()[3], (PinCal{PinCal::Kind::custom, 0, 1, ""}));
    s.cal.update([](Table& t) { t[3].scale = 0.0656; });
    s.setInput(1, PinCal::Kind::custom);
    EXPECT_EQ(s.cal()[3], (PinCal{PinCal::Kind::custom, 0, 0.0656, ""}));
    s.setInput(1, PinCal::Kind::direct);
    EXPECT_EQ(s.cal()[3], PinCal::directInput());
    EXPECT_EQ(Scope::loadCal(rig.ports.prefs.get()), s.cal()) << "every change is stored";
    EXPECT_TRUE(rig.lines().empty()) << "calibration is not the board's business";
}

TEST_F(Calibration, ZeroThenSpan) {
    s.calibrate(1, false);
    EXPECT_EQ(s.note(), "No capture to calibrate from.");

    // 507 of 1024 at 5 V is 2.4755859375 V: 0.4951171875 of the rail.
    capture(507);
    s.calibrate(1, false);
    EXPECT_DOUBLE_EQ(s.cal()[3].zeroFrac, 507.0 / 1024);
    EXPECT_EQ(s.note(), "A3 zero: 0.4951 of VCC");

    capture(766);  // 0.748046875 of the rail
    s.calibrate(1, true);
    // Span is the reciprocal of the level above zero: 766 - 507 = 259 counts, and 1024 / 259 =
    // 3.9537.
    EXPECT_DOUBLE_EQ(s.cal()[3].scale, 1024.0 / (766 - 507));
    EXPECT_EQ(s.note(), "A3 span: \u00d73.9537");
    EXPECT_EQ(s.cal()[3].kind, PinCal::Kind::direct);
    // The span reading now shows exactly the rail, in the stored frame too.
    EXPECT_DOUBLE_EQ(s.displayTrace(1)->v[0], 5.0);
    EXPECT_EQ(Scope::loadCal(rig.ports.prefs.get()), s.cal());
}

TEST_F(Calibration, SpanNeedsTheInputClearlyAboveZero) {
    // The boundary itself: a zero that leaves exactly 0.05 (as a double) below the input's level is
    // refused. The zero is found from the level the frame really gives, one ulp at a time, so the
    // case stays on the boundary whatever rounding the conversion to volts does.
    capture(60);
    const Trace tr = s.frame->channel(1);
    const double m = std::accumulate(tr.v.begin(), tr.v.end(), 0.0) / double(tr.v.size()) / s.frame->vcc;
    double exact = m - 0.05;
    // A gap above 0.05 moves the zero up one double, a smaller one moves it down. The assertion
    // after the loop catches a search that ends without an exact hit.
    for (int i = 0; i < 16 && m - exact != 0.05; ++i) exact = std::nextafter(exact, m - exact > 0.05 ? 1.0 : 0.0);
    ASSERT_EQ(m - exact, 0.05);

    // Reading 512 is 0.5 of the rail, so these zeros leave 0.02 and -0.1, the latter an input
    // below its zero.
    for (auto [reading, z] : {std::pair{60, exact}, {512, 0.48}, {512, 0.6}}) {
        s.cal.update([z = z](Table& t) { t[3].zeroFrac = z; });
        capture(static_cast<std::uint16_t>(reading));
        s.calibrate(1, true);
        EXPECT_EQ(s.note(), "Span: the input should be on the 5V pin.") << z;
        EXPECT_EQ(s.cal()[3].scale, 1);
    }
    // Still uses the loop's last frame at 0.5 of the rail: 0.5 - 0.44 = 0.06 just clears the limit
    // and gives a scale near 16.67.
    s.cal.update([](Table& t) { t[3].zeroFrac = 0.44; });
    s.calibrate(1, true);
    EXPECT_NEAR(s.cal()[3].scale, 1 / 0.06, 1e-12);
}

// A frame exists but carries pin 0 alone, so channel 1 has no samples; the answer is the same as
// with no frame, and the table stays untouched.
TEST_F(Calibration, ChannelTheFrameLacksIsRefused) {
    s.ingest(Packets::frame(flatFrame({0}, 8, 100)));
    s.calibrate(1, false);
    EXPECT_EQ(s.note(), "No capture to calibrate from.");
    EXPECT_EQ(s.cal(), Table{});
}

// A bad scale in an update is replaced by the pin's previous one, here 2.5, unlike on loading,
// where a zero scale resets the entry to defaults.
TEST_F(Calibration, ZeroOrNonFiniteScaleIsRefused) {
    s.cal.update([](Table& t) { t[3] = {PinCal::Kind::custom, 0, 2.5, "probe"}; });
    for (double bad : {0.0, -0.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        s.cal.update([bad](Table& t) {
            t[3].scale = bad;
            t[4].name = "kept";  // the rest of the write still counts
        });
        EXPECT_EQ(s.cal()[3].scale, 2.5) << bad;
        EXPECT_EQ(s.cal()[4].name, "kept");
    }
    EXPECT_EQ(Scope::loadCal(rig.ports.prefs.get()), s.cal());
    EXPECT_TRUE(std::isfinite(s.shownToPin(1.0, 1)));
}

}  // namespace
