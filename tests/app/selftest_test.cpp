/*
 * Drives the built-in self-test as a black box: each vectors-file test feeds it text and checks
 * both the returned number of failures and the report left in a string. The fixture gives each
 * test a private folder, and its runOn writes the text, empties the report and runs the self-test
 * on it. Sample input comes from the two packet builders, turned into hexadecimal for "hex" lines.
 * Expected totals are three fixed checks, plus one for each "expect" line that is understood and
 * one for each malformed line. The remaining tests cover number formatting, the choice of the
 * vectors file and output that cannot be written.
 */
#include "app/selftest.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "fixtures/packets.hpp"
#include "protocol/frame.hpp"

namespace {

namespace fs = std::filesystem;

/// A vectors file in a folder of its own, removed with the fixture.
class SelfTestFile : public ::testing::Test {
protected:
    void SetUp() override {
        // A random suffix keeps tests running in parallel processes out of each other's folder.
        dir_ = fs::temp_directory_path() / ("tavrel-selftest-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir_);
        path_ = (dir_ / "vectors.txt").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    /// Writes `text` as the vectors file, runs the self-test on it and returns its status.
    int runOn(const std::string& text) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the self-test opens the file. Binary mode keeps the bytes exactly as given.
        std::ofstream(path_, std::ios::binary) << text;
        out.clear();
        return SelfTest::run(path_, out);
    }

    fs::path dir_;
    std::string path_;
    // Report of the latest runOn, which empties it first so that exact comparisons see one run
    // only. A test that calls SelfTest::run directly has to clear it itself.
    std::string out;
};

std::string hex(const std::vector<std::uint8_t>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string s;
    for (auto b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

/// Two channels of a 1 kHz sine at 15 kS/s per channel (tps 1, ttop 532 on the 16 MHz clock);
/// slot 1 is slot 0 shifted by `phaseDeg` and scaled by `gain`, both about 2.5 V.
std::vector<std::uint8_t> amplifier(double gain, double phaseDeg, std::uint16_t seq = 1) {
    // Pairs of samples, so 1600 conversions in all, about 53 periods of the sine.
    const int n = 800;
    const double dt = 533.0 / 16e6;
    std::vector<std::uint16_t> raw;
    for (int i = 0; i < 2 * n; ++i) {
        // The slots are converted in turn, so slot 1 is sampled 33.3 µs after slot 0, which is 12
        // degrees at 1 kHz. Time runs per conversion here, so a phase of 30 is measured correctly
        // only if that delay is taken out.
        const double t = dt * i;
        const double shift = (i % 2) * phaseDeg * std::numbers::pi / 180;
        const double v = 2.5 + (i % 2 ? gain : 1.0) * 0.5 * std::cos(2 * std::numbers::pi * 1000 * t + shift);
        // 10-bit codes with 5 V as 1024: a gain of 2 swings slot 1 from 1.5 to 3.5 V, codes 307 to
        // 717. A gain near 5 would reach the ends of that range.
        raw.push_back(static_cast<std::uint16_t>(std::lround(v / 5.0 * 1024)));
    }
    return Frame::encode(seq, 0, {0, 1}, 0, 1, 532, 0, 5000, raw);
}

std::vector<std::uint8_t> reading(char mode, float value) {
    return Packets::reading({.mode = static_cast<std::uint8_t>(mode), .flags = 2, .value = value});
}

TEST(SelfTestNumber, ShortestRoundTripWithPointZero) {
    // The edges matter here: 0.0001 stays in plain notation while 1e-05 gets a two-digit exponent,
    // negative zero keeps its sign, and exponent forms and infinity get no ".0".
    const std::vector<std::pair<double, std::string>> cases{{1000, "1000.0"},
                                                            {0.25, "0.25"},
                                                            {1e-05, "1e-05"},
                                                            {0.0001, "0.0001"},
                                                            {-0.0, "-0.0"},
                                                            {0.1, "0.1"},
                                                            {100000, "100000.0"},
                                                            {1e20, "1e+20"},
                                                            {INFINITY, "inf"},
                                                            {-2.5, "-2.5"},
                                                            {1.0 / 3, "0.3333333333333333"}};
    for (const auto& [value, text] : cases) EXPECT_EQ(SelfTest::number(value), text);
}

TEST(SelfTestVectors, TheCommittedFilePasses) {
    std::string out;
    const int fails = SelfTest::run(SelfTest::vectorsPath(), out);
    EXPECT_EQ(fails, 0) << out;
    EXPECT_TRUE(out.starts_with("SELFTEST PASS (")) << out;
}

TEST(SelfTestVectors, SourceTreeFirstThenTheInstalledCopy) {
    // prefix/bin/tavrel reads prefix/share/tavrel/vectors.txt once the source tree's file is gone.
    const fs::path root = fs::temp_directory_path() / ("tavrel-vectors-" + std::to_string(::getpid()));
    fs::create_directories(root / "src");
    fs::create_directories(root / "prefix" / "bin");
    fs::create_directories(root / "prefix" / "share" / "tavrel");
    const std::string source = (root / "src" / "vectors.txt").string();
    const std::string exe = (root / "prefix" / "bin" / "tavrel").string();
    const std::string installed = (root / "prefix" / "share" / "tavrel" / "vectors.txt").string();
    struct Case {
        bool sourceThere, installedThere;
        std::string exe, chosen;
    };
    const std::vector<Case> cases{
        {true, true, exe, source},
        {false, true, exe, installed},
        {false, false, exe, source},  // the failure line names the file the build expected
        {false, true, "", source},    // the program's own path unknown
    };
    for (const auto& c : cases) {
        // Both files go first, so that a case does not inherit what the previous one created.
        fs::remove(source);
        fs::remove(installed);
        if (c.sourceThere) std::ofstream(source) << "\n";
        if (c.installedThere) std::ofstream(installed) << "\n";
        // Paths are normalised before comparing, so a result spelled with ".." steps still
        // matches.
        EXPECT_EQ(fs::path(SelfTest::vectorsPath(source, c.exe)).lexically_normal(), fs::path(c.chosen))
            << c.sourceThere << c.installedThere << c.exe;
    }
    // This relies on the last case above leaving the installed copy in place and no source file.
    fs::create_directories(source);  // a folder where the file should be is no file
    EXPECT_EQ(fs::path(SelfTest::vectorsPath(source, exe)).lexically_normal(), fs::path(installed));
    fs::remove_all(root);
}

TEST(SelfTestVectors, StatusSurvivesAnUnwritableOutput) {
    // Standard output on a full device, unbuffered so the write fails at once: the self-test must
    // still return its status rather than throw out of the write.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    // The body runs in a child process, so only the child loses its standard output. Status 99
    // tells a failed redirection from a self-test result, and _Exit leaves without running exit
    // handlers.
    EXPECT_EXIT(
        {
            if (std::freopen("/dev/full", "w", stdout) == nullptr) std::_Exit(99);
            std::setvbuf(stdout, nullptr, _IONBF, 0);
            std::_Exit(SelfTest::run());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(SelfTestFile, MissingOrNotUtf8FileIsOneLine) {
    const std::string want = "FAIL  no vectors at " + path_ + ": run protocol/make_vectors\n";
    // Called directly because runOn would create the file. An unusable file gives status 1 and
    // this single line, with no SELFTEST summary.
    EXPECT_EQ(SelfTest::run(path_, out), 1);
    EXPECT_EQ(out, want);
    // C3 opens a two-byte UTF-8 sequence, but 28 is not a continuation byte, so the text is
    // refused as a whole, even though its first line is good.
    EXPECT_EQ(runOn("name a\n\xC3\x28\n"), 1);
    EXPECT_EQ(out, want);
    out.clear();
    EXPECT_EQ(SelfTest::run(dir_.string(), out), 1);  // a folder is not a file
}

TEST_F(SelfTestFile, EmptyFileRunsOnlyTheFixedChecks) {
    EXPECT_EQ(runOn(""), 0);
    EXPECT_EQ(out, "SELFTEST PASS (3 checks)\n");
    EXPECT_EQ(runOn("# only a comment\n\n\n"), 0);
    EXPECT_EQ(out, "SELFTEST PASS (3 checks)\n");
}

TEST_F(SelfTestFile, CorruptThenGoodFrame) {
    auto bad = amplifier(1, 0, 1);
    // One flipped bit makes the first frame fail its check; the parser must then pick up the
    // second, giving one frame and one rejection.
    bad[40] ^= 0x01;
    const std::string stream = hex(bad) + hex(amplifier(1, 0, 2));
    // rejected_min is a lower bound: one rejection satisfies 1, 0.5 and -3, but not the 2 asked
    // for below. Three fixed checks and four expectations make 7.
    EXPECT_EQ(runOn("name corrupt\nhex " + stream +
                    "\nexpect frames 1 0\nexpect rejected_min 1 0\nexpect rejected_min 0.5 0\n"
                    "expect rejected_min -3 0\n"),
              0)
        << out;
    EXPECT_EQ(out, "SELFTEST PASS (7 checks)\n");
    EXPECT_EQ(runOn("name corrupt\nhex " + stream + "\nexpect rejected_min 2 0\n"), 1);
    EXPECT_EQ(out, "FAIL  corrupt: rejected_min = 1.0, want 2 ± 0\nSELFTEST FAIL (1 of 4)\n");
}

TEST_F(SelfTestFile, OneFailureAmongTenExpectations) {
    // Slot 0 has an amplitude of 0.5 V, hence 1 V peak-to-peak and 0.5/√2 = 0.3536 V RMS without
    // the mean. The report must name only the frame count, which misses 3 by 2, and the total is 3
    // + 10 = 13.
    std::string text = "name amp\nhex " + hex(amplifier(2, 30)) + "\n";
    for (const char* line : {"frames 1 0", "rejected_min 0 0", "freq0 1000 1", "vpp0 1 0.01", "mean0 2.5 0.01",
                             "gain 2 0.01", "phase 30 0.5", "duty0 0.5 0.01", "acrms0 0.3536 0.002"})
        text += std::string("expect ") + line + "\n";
    text += "expect frames 3 0.5\n";
    EXPECT_EQ(runOn(text), 1);
    EXPECT_EQ(out, "FAIL  amp: frames = 1.0, want 3 ± 0.5\nSELFTEST FAIL (1 of 13)\n");
}

TEST_F(SelfTestFile, PhaseComparesAcrossTheWrap) {
    const std::string stream = "name wrap\nhex " + hex(amplifier(1, -179.5)) + "\n";
    // Quantisation moves the measured phase by far less than the 0.5 degree margins used here.
    EXPECT_EQ(runOn(stream + "expect phase 179 2\nexpect phase -179.5 0.1\n"), 0) << out;
    EXPECT_EQ(runOn(stream + "expect phase 179 1\n"), 1);
    EXPECT_TRUE(out.starts_with("FAIL  wrap: phase = -179.")) << out;
}

TEST_F(SelfTestFile, AbsentMetricsAndUnreadableWant) {
    const std::string dmmOnly = "name meter\nhex " + hex(reading('R', 2200.0f)) + hex(reading('F', 50.0f)) + "\n";
    // The later reading wins: 70 is the code of 'F', and 50 is its value. Frames is 0 rather than
    // nil because a stream was decoded, though it held none.
    EXPECT_EQ(runOn(dmmOnly + "expect frames 0 0\nexpect dmm_mode 70 0\nexpect dmm_value 50 0\nexpect dmm_flags 2 0\n"),
              0)
        << out;
    EXPECT_EQ(runOn(dmmOnly + "expect freq0 1000 1\n"), 1);
    EXPECT_EQ(out, "FAIL  meter: freq0 = nil, want 1000 ± 1\nSELFTEST FAIL (1 of 4)\n");
    // A want that is not a number is positive infinity, which no finite metric meets.
    EXPECT_EQ(runOn(dmmOnly + "expect dmm_value x 1e300\n"), 1);
    EXPECT_EQ(out, "FAIL  meter: dmm_value = 50.0, want x ± 1e300\nSELFTEST FAIL (1 of 4)\n");
    // A name clears the metrics: only rejected_min with want <= 0 passes right after it.
    EXPECT_EQ(runOn(dmmOnly + "name next\nexpect rejected_min 0 0\nexpect frames 0 0\n"), 1);
    EXPECT_EQ(out, "FAIL  next: frames = nil, want 0 ± 0\nSELFTEST FAIL (1 of 5)\n");
}

TEST_F(SelfTestFile, RateLines) {
    // 15000 per second on 2 channels is 30000 conversions, so 16 MHz / 30000 = 533 clocks and ttop
    // is one less. Rate 0 ends at the slowest setting, 256 × 62500 clocks or one second. 53.3 on 3
    // channels needs about 100063 clocks, too many for 16 bits at tps 1, so tps becomes 8.
    EXPECT_EQ(runOn("name r\nrate 15000 2\nexpect tps 1 0\nexpect ttop 532 0\nrate 0 1\nexpect tps 256 0\n"
                    "expect ttop 62499 0\nrate 53.3 3\nexpect tps 8 0\n"),
              0)
        << out;
}

TEST_F(SelfTestFile, WordsSplitOnSpacesOnly) {
    const std::string stream = "name s\nhex " + hex(reading('V', 1.5f)) + "7\n";  // odd trailing digit ignored
    // The tab makes "expect\tdmm_value" a single unknown word, so that line is skipped like the
    // one before it. Were it read as an expectation, 1.5 against 1 would fail and the total would
    // be 5.
    EXPECT_EQ(runOn(stream + "expect   dmm_value  1.5    0\nunknown words here\nexpect\tdmm_value 1 0\n"), 0) << out;
    EXPECT_EQ(out, "SELFTEST PASS (4 checks)\n");
}

TEST_F(SelfTestFile, MalformedLinesFailWithTheirLineNumber) {
    const std::string good = hex(reading('V', 1.5f));
    // Each entry lacks a field or has one that is unreadable, not finite or out of range. An
    // unreadable tolerance makes the line malformed, whereas an unreadable want is still an
    // expectation, which then fails.
    const std::vector<std::string> lines{
        "name",
        "hex",
        "hex " + good.substr(0, 10) + "0g" + good.substr(12),
        "rate 100",
        "rate fast 2",
        "rate 100 two",
        "rate 100 99999999999999999999",
        "rate 1e300 2",
        "rate nan 1",
        "expect frames 1",
        "expect frames 1 x",
        "expect frames 1 nan",
    };
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        // The comment and the blank line count towards the line number, which puts the bad line at
        // 4.
        EXPECT_EQ(runOn("# header\n\nname c\n" + line + "\n"), 1);
        EXPECT_TRUE(out.starts_with("FAIL  line 4: ")) << out;
        EXPECT_TRUE(out.ends_with("\nSELFTEST FAIL (1 of 4)\n")) << out;
    }
}

TEST_F(SelfTestFile, MalformedStreamLeavesNoStaleMetrics) {
    const std::string good = hex(reading('V', 1.5f));
    // The good stream had set dmm_value to 1.5. The bad one must wipe it, or the expectation would
    // pass on old data; so both lines fail, 2 of 3 + 2.
    EXPECT_EQ(runOn("name c\nhex " + good + "\nhex zz\nexpect dmm_value 1.5 0\n"), 2);
    EXPECT_EQ(out,
              "FAIL  line 3: \"zz\" at byte 0 is not hexadecimal\n"
              "FAIL  c: dmm_value = nil, want 1.5 ± 0\n"
              "SELFTEST FAIL (2 of 5)\n");
}

TEST_F(SelfTestFile, LargeGarbageNeitherCrashesNorHangs) {
    // The fixed seed repeats the same garbage on each run.
    std::mt19937 rng(5);
    std::string text;
    for (int k = 0; k < 20000; ++k) {
        // Staying below 128 keeps the text valid UTF-8; otherwise the file would be refused before
        // a line was read. Carriage returns become newlines, for more line breaks.
        const auto c = static_cast<char>(rng() % 128);
        text += c == '\r' ? '\n' : c;
    }
    text += "\nhex " + std::string(200000, 'f') + "\nexpect frames 0 0\n";
    // The status is ignored, since random lines may or may not count as failures; reaching the
    // summary is what matters.
    runOn(text);
    EXPECT_TRUE(out.find("SELFTEST ") != std::string::npos);
}

}  // namespace
