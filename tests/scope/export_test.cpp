/*
 * Exports captures from a Scope into a private home folder and reads the files back, checking the
 * CSV text, the picture's bytes and the note shown to the user. The usual path is a ScopeRig
 * rooted at that home, one frame pushed in through capture(), exportCapture(), then readLines()
 * and numbers() over the result. The fixture pins the time zone, on which the expected file name
 * depends. Later tests block one step of the save each, by an over-long home path, a file or a
 * folder in the way, and check what is left on disk and what the note says.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fixtures/scope_seam.hpp"
#include "fixtures/temp_dir.hpp"
#include "scope_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// A private home folder per test, removed afterwards, and a fixed time zone (CEST in June, two
// hours ahead of UTC) so the file name's local time and the banner's UTC visibly differ.
struct Export : ::testing::Test {
    TempDir tmp{"tavrel-export"};
    // Initialised from tmp, so it has to stay declared after it.
    fs::path home = tmp.path;
    std::string oldTz;
    // Kept apart from oldTz so that TearDown can tell a variable that was unset from one that was
    // set to an empty string.
    bool hadTz = false;

    // The old value is copied into a string before setenv, because the pointer from getenv may not
    // survive the change. tzset then makes the C library take up the new zone for local times.
    void SetUp() override {
        ASSERT_FALSE(home.empty());
        if (const char* tz = std::getenv("TZ")) {
            hadTz = true;
            oldTz = tz;
        }
        ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        ::tzset();
    }
    // Puts the process-wide zone back, so tests that run later in the same program see the
    // environment they started with.
    void TearDown() override {
        if (hadTz)
            ::setenv("TZ", oldTz.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    fs::path folder() const { return home / "Desktop" / "Tavrel Captures"; }
    // 1 781 000 000 s after the epoch is 2026-06-09 10:13:20 UTC.
    static constexpr const char* base = "capture_2026-06-09_12-13-20";
};

// Opens in binary so line ends arrive as written. getline drops each '\n' and yields no extra
// entry for a final one, so the size is the true line count. A file that cannot be opened gives an
// empty list, which is why callers assert the size before indexing in the longer checks.
std::vector<std::string> readLines(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Parses a CSV row without regard to the locale. A field that is not a number empties the whole
// result, so the callers' size check catches it: "1,2" gives {1, 2}, while "1,,2" gives {}.
std::vector<double> numbers(const std::string& row) {
    std::vector<double> out;
    const char* p = row.data();
    const char* end = p + row.size();
    while (p < end) {
        double v = 0;
        auto [next, ec] = std::from_chars(p, end, v);
        if (ec != std::errc{}) return {};
        out.push_back(v);
        // Steps over one comma at most; a second one in a row then fails to parse in the next
        // round.
        p = next < end && *next == ',' ? next + 1 : next;
    }
    return out;
}

// Clears the pending autoset first, since the first frame would otherwise start it and could alter
// the settings the banner reports. A failed ASSERT here leaves just this helper, not the calling
// test.
void capture(Scope& s, const Frame& f) {
    ScopeSeam::needAutoset(s) = false;
    s.ingest(Packets::frame(f));
    ASSERT_TRUE(s.frame.has_value());
}

TEST_F(Export, TwoChannelCaptureReadsBack) {
    ScopeRig rig({}, home.string());
    // Channel 0 ramps from 0 to 799. Channel 1 starts at 500 and wraps to 0 at sample 524, so the
    // two value columns differ and a swap would show.
    Frame f = makeFrame(
        {0, 1}, 800, [](int c, int k) { return std::uint16_t((c * 500 + k) % 1024); }, 4.97);
    capture(rig.s(), f);
    // Not a decodable picture, as the export is expected to write the bytes through unchanged.
    const std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 1, 2, 3};

    const auto where = rig.s().exportCapture(png);
    ASSERT_TRUE(where.has_value());
    EXPECT_EQ(*where, (folder() / base).string());
    EXPECT_EQ(rig.s().note(), std::string("Saved ") + base + ".csv + .png in ~/Desktop/Tavrel Captures");

    std::ifstream pin(folder() / (std::string(base) + ".png"), std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(pin), {}), png);

    const auto lines = readLines(folder() / (std::string(base) + ".csv"));
    // Five lines stand before the data: the banner, the rate line, one line for each of the two
    // channels and the column heads.
    ASSERT_EQ(lines.size(), 5u + 800u);
    EXPECT_EQ(lines[0], "# Tavrel capture, 2026-06-09 10:13:20 +0000");
    EXPECT_EQ(
        lines[1],
        "# rate 14925.4 S/s per channel, 800 samples per channel, AVCC 4.970 V, trigger CH1 rising 2.5000 V (shown)");
    EXPECT_EQ(lines[2], "# CH1 = A0, input 0\u20135 V (zero 0.0000\u00b7VCC, scale 1) ");
    EXPECT_EQ(lines[3], "# CH2 = A1, input 0\u20135 V (zero 0.0000\u00b7VCC, scale 1) ");
    EXPECT_EQ(lines[4], "t1_s,ch1_V,t2_s,ch2_V");

    const Trace c1 = f.channel(0), c2 = f.channel(1);
    // First, middle and last sample, enough to notice a shift or drift of the rows.
    for (std::size_t i : {std::size_t{0}, std::size_t{399}, std::size_t{799}}) {
        const auto row = numbers(lines[5 + i]);
        ASSERT_EQ(row.size(), 4u) << lines[5 + i];
        // Rounded to 9 and 5 decimals: within half the last digit.
        EXPECT_NEAR(row[0], c1.t[i], 5e-10);
        EXPECT_NEAR(row[1], c1.v[i], 5e-6);
        EXPECT_NEAR(row[2], c2.t[i], 5e-10);
        EXPECT_NEAR(row[3], c2.v[i], 5e-6);
    }
    // Two channels share the converter, so one channel's samples are 67 us apart, which is also
    // the 14925.4 S/s above. The first sample therefore lies 400 of its own intervals before time
    // zero, half of the 800.
    EXPECT_EQ(lines[5].substr(0, lines[5].find(',')), "-0.026800000");  // 800 periods of 33.5 us
    // Nothing but the two files: no temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), {}), 2);
}

// Covers four kinds of input in one file: a labelled custom scale, the network input, a custom
// entry with a shifted zero and no label, and a pin number beyond the table.
TEST_F(Export, ChannelLinesShowEachPinsCalibration) {
    ScopeRig rig({}, home.string());
    Scope& s = rig.s();
    s.cal.update([](auto& t) {
        // The fields are kind, zero as a fraction of the rail, scale and label, in the order the
        // channel lines print them.
        t[3] = {PinCal::Kind::custom, 0, 0.0656, "IN"};
        t[4] = PinCal::networkInput();
        t[5] = {PinCal::Kind::custom, 0.1, 0.06560636182902585, ""};
    });
    // init() stores a value without sending a line to the board, unlike set().
    s.pins.init({3, 4, 5, 0});
    s.trigCh.init(1);
    s.trigRising.init(false);
    // The level is held in pin volts but printed as shown volts: 3.4752 V at the pin less the zero
    // of 2.4752 V is 1 V, times the scale 3.9608 gives the 3.9608 V in the rate line.
    s.trigLevel.init(0.49504950495049505 * 5.0 + 1.0);  // one pin volt above the network's zero
    capture(s, flatFrame({3, 4, 5, 200}, 16, 512));
    ASSERT_TRUE(s.exportCapture(std::nullopt).has_value());
    EXPECT_EQ(s.note(), std::string("Saved ") + base + ".csv in ~/Desktop/Tavrel Captures") << "no picture was written";
    EXPECT_FALSE(fs::exists(folder() / (std::string(base) + ".png")));

    const auto lines = readLines(folder() / (std::string(base) + ".csv"));
    // Seven lines before the data now, because there is one line per channel and four channels.
    ASSERT_EQ(lines.size(), 7u + 16u);
    EXPECT_EQ(lines[1],
              "# rate 7462.7 S/s per channel, 16 samples per channel, AVCC 5.000 V, trigger CH2 falling "
              "3.9608 V (shown)");
    EXPECT_EQ(lines[2], "# CH1 = A3, input \u00d70.0656 (zero 0.0000\u00b7VCC, scale 0.0656) IN");
    EXPECT_EQ(lines[3], "# CH2 = A4, input \u00b110 V (zero 0.4950\u00b7VCC, scale 3.9608) \u00b110 V network");
    EXPECT_EQ(lines[4], "# CH3 = A5, input \u00d70.06561 (zero 0.1000\u00b7VCC, scale 0.065606) ");
    // A pin past the table is an uncalibrated direct input.
    EXPECT_EQ(lines[5], "# CH4 = A200, input 0\u20135 V (zero 0.0000\u00b7VCC, scale 1) ");
    EXPECT_EQ(lines[6], "t1_s,ch1_V,t2_s,ch2_V,t3_s,ch3_V,t4_s,ch4_V");
    const auto row = numbers(lines[7]);
    ASSERT_EQ(row.size(), 8u);
    // Reading 512 of 1024 on a 5 V rail is 2.5 V at the pin, so the scaled first channel shows
    // 0.164 V and the uncalibrated fourth shows 2.5 V.
    EXPECT_NEAR(row[1], 0.0656 * 2.5, 5e-6);
    EXPECT_NEAR(row[7], 2.5, 5e-6);
}

TEST_F(Export, NothingCapturedWritesNothing) {
    ScopeRig rig({}, home.string());
    // A picture is passed on purpose: without a frame it must not be saved by itself, nor the
    // folders created.
    EXPECT_FALSE(rig.s().exportCapture(std::vector<std::uint8_t>{1, 2, 3}).has_value());
    EXPECT_EQ(rig.s().note(), "Nothing captured yet.");
    EXPECT_FALSE(fs::exists(home / "Desktop"));
}

TEST_F(Export, FolderThatCannotBeMadeIsReported) {
    ScopeRig rig({}, home.string());
    capture(rig.s(), flatFrame({0}, 8, 100));
    // A regular file with the folder's name makes creating the directories below it fail.
    std::ofstream(home / "Desktop") << "a file where the folder should be";
    EXPECT_FALSE(rig.s().exportCapture(std::nullopt).has_value());
    // rfind with position 0 tests for a prefix; the system's reason after the colon is left open.
    EXPECT_EQ(rig.s().note().rfind(std::string("Could not save ") + base + ".csv: ", 0), 0u) << rig.s().note();
}

TEST_F(Export, HomeThePlatformRefusesIsReportedNotThrown) {
    // A name longer than any file system allows makes every look-up fail with an error other than
    // "not found".
    ScopeRig rig({}, (home / std::string(300, 'x')).string());
    capture(rig.s(), flatFrame({0}, 8, 100));
    EXPECT_FALSE(rig.s().exportCapture(std::nullopt).has_value());
    EXPECT_EQ(rig.s().note(), std::string("Could not save ") + base + ".csv: File name too long");
}

TEST_F(Export, UnwritableTargetLeavesNoPartialFile) {
    ScopeRig rig({}, home.string());
    capture(rig.s(), flatFrame({0}, 8, 100));
    // A folder in the CSV's place makes the final rename fail even for root.
    fs::create_directories(folder() / (std::string(base) + ".csv"));
    EXPECT_FALSE(rig.s().exportCapture(std::vector<std::uint8_t>{1}).has_value());
    EXPECT_EQ(rig.s().note(), std::string("Could not save ") + base + ".csv: Is a directory");
    // The one entry is the blocking folder itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), {}), 1) << "a temporary file was left behind";
    // The CSV goes first, and its failure ends the export before the picture is written.
    EXPECT_FALSE(fs::exists(folder() / (std::string(base) + ".png")));
}

TEST_F(Export, AnEmptyPictureIsNotNamedInTheNote) {
    ScopeRig rig({}, home.string());
    capture(rig.s(), flatFrame({0}, 8, 100));
    // An empty picture is treated like an absent one: the export succeeds with the CSV alone.
    ASSERT_TRUE(rig.s().exportCapture(std::vector<std::uint8_t>{}).has_value());
    EXPECT_EQ(rig.s().note(), std::string("Saved ") + base + ".csv in ~/Desktop/Tavrel Captures");
    EXPECT_FALSE(fs::exists(folder() / (std::string(base) + ".png")));
}

TEST_F(Export, PictureThatCannotBeWrittenKeepsTheCsv) {
    ScopeRig rig({}, home.string());
    capture(rig.s(), flatFrame({0}, 8, 100));
    fs::create_directories(folder() / (std::string(base) + ".png"));
    // The returned path stays present although the picture fails, since the CSV is already in
    // place; the note carries both outcomes.
    const auto where = rig.s().exportCapture(std::vector<std::uint8_t>{1, 2});
    ASSERT_TRUE(where.has_value());
    EXPECT_TRUE(fs::is_regular_file(folder() / (std::string(base) + ".csv")));
    EXPECT_EQ(rig.s().note(), std::string("Saved ") + base + ".csv; could not save " + base + ".png: Is a directory");
}

TEST_F(Export, LaterExportInTheSameSecondReplacesTheFiles) {
    ScopeRig rig({}, home.string());
    capture(rig.s(), flatFrame({0}, 8, 100));
    ASSERT_TRUE(rig.s().exportCapture(std::nullopt));
    capture(rig.s(), flatFrame({0, 1}, 8, 100));
    ASSERT_TRUE(rig.s().exportCapture(std::nullopt));
    // Index 4 holds the column heads for two channels. The first export had one channel and so one
    // header line fewer, which would put a data row there.
    EXPECT_EQ(readLines(folder() / (std::string(base) + ".csv"))[4], "t1_s,ch1_V,t2_s,ch2_V");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), {}), 1);
}

// Runs without the fixture and its fixed zone, so the time in the file name depends on the machine
// and just the start of the note is compared.
TEST(ExportHome, WithoutAHomeFolderNothingIsWritten) {
    ScopeRig rig({}, "");
    ScopeSeam::needAutoset(rig.s()) = false;
    rig.s().ingest(Packets::frame(flatFrame({0}, 8, 100)));
    EXPECT_FALSE(rig.s().exportCapture(std::nullopt).has_value());
    EXPECT_EQ(rig.s().note().rfind("Could not save capture_", 0), 0u);
}

}  // namespace

TEST_F(Export, CapturesGoToTheUsersDesktopByItsOwnNameOrTheChosenFolder) {
    // A German desktop folder as the user dirs name it.
    ScopeRig rig({}, home.string());
    rig.ports.desktop = (home / "Schreibtisch").string();
    // Builds the Scope anew so that it takes up the changed desktop path; rig.s() has to be
    // fetched again afterwards.
    rig.make();
    capture(rig.s(), flatFrame({0}, 8, 100));
    ASSERT_TRUE(rig.s().exportCapture(std::nullopt).has_value());
    EXPECT_TRUE(fs::exists(home / "Schreibtisch" / "Tavrel Captures" / (std::string(base) + ".csv")));
    EXPECT_FALSE(fs::exists(home / "Desktop"));
    EXPECT_EQ(rig.s().note(), std::string("Saved ") + base + ".csv in ~/Schreibtisch/Tavrel Captures");

    // A folder the user chose once is used from then on, also by the next run.
    const fs::path chosen = home / "bench" / "scope shots";
    fs::create_directories(chosen);
    rig.s().chooseCapturesFolder(chosen.string());
    EXPECT_EQ(rig.s().note(), "Captures go to ~/bench/scope shots");
    rig.s().chooseCapturesFolder("relative/folder");  // not a place anything could be found again
    // Stands for the next run: the chosen folder must come back from the stored preferences, and
    // the relative path must not have replaced it.
    rig.make();
    EXPECT_EQ(rig.s().capturesFolder(), chosen.string());
    capture(rig.s(), flatFrame({0}, 8, 100));
    ASSERT_TRUE(rig.s().exportCapture(std::nullopt).has_value());
    // Files land directly in a chosen folder, without the "Tavrel Captures" level used below the
    // desktop.
    EXPECT_TRUE(fs::exists(chosen / (std::string(base) + ".csv")));
}
