// The multimeter's trend memory and its CSV recording.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <locale>
#include <random>
#include <sstream>

#include "scope/trend_history.hpp"
#include "dmm/dmm_recorder.hpp"
#include "dmm/dmm_state.hpp"
#include "fixtures/fake_ports.hpp"
#include "fixtures/temp_dir.hpp"
#include "scope/scope.hpp"

namespace fs = std::filesystem;

namespace {

DmmReading reading(char32_t letter, double value, int range = 0, std::uint8_t flags = 0, double vcc = 5.0) {
    DmmReading r;
    r.mode = letter;
    r.value = value;
    r.range = range;
    r.flags = flags;
    r.vcc = vcc;
    return r;
}

std::vector<std::string> lines(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

/// Points the open descriptor of `path` at /dev/full: the disk fills under a running recording.
bool fillDiskUnder(const fs::path& path) {
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec) != path) continue;
        const int fd = std::stoi(e.path().filename().string());
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (full < 0) return false;
        const bool ok = ::dup2(full, fd) == fd;
        ::close(full);
        return ok;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// History

TEST(TrendHistory, StatisticsMatchTheReadingsExactlyAcrossMergedBuckets) {
    // Large values with a small spread: summing squares would lose the spread entirely
    // (1e6 squared needs 40 of the 53 mantissa bits), a pairwise merge keeps it.
    TrendHistory h;
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise(0, 0.001);
    std::vector<double> all;
    for (int i = 0; i < 20000; ++i) {  // 4000 s at 5 readings a second: several rings wrap
        const double v = 1e6 + noise(rng);
        h.add(i * 0.2, v);
        all.push_back(v);
    }
    // The coarsest ring still holds everything.
    const auto s = h.stats(-1, 1e9);
    ASSERT_TRUE(s);
    double mean = 0;
    for (double v : all) mean += v;
    mean /= static_cast<double>(all.size());
    double ss = 0;
    for (double v : all) ss += (v - mean) * (v - mean);
    const double sd = std::sqrt(ss / static_cast<double>(all.size() - 1));
    EXPECT_EQ(s->count, 20000);
    EXPECT_EQ(s->min, *std::min_element(all.begin(), all.end()));
    EXPECT_EQ(s->max, *std::max_element(all.begin(), all.end()));
    // Rounding of 20 000 merges at 1e6: a few ulps of 1e6 (2.3e-10 each) on the mean, and the
    // spread to a part in a million of 1 mV.
    EXPECT_NEAR(s->mean, mean, 1e-8);
    ASSERT_TRUE(s->sd);
    EXPECT_NEAR(*s->sd, sd, 1e-9);

    TrendHistory one;
    one.add(0, 3);
    EXPECT_FALSE(one.stats(-1, 1)->sd) << "no spread from a single reading";
    EXPECT_FALSE(TrendHistory().stats(-1, 1)) << "nothing recorded, no statistics";
}

TEST(TrendHistory, EverySpanGetsAFewHundredBucketsAndMemoryStaysBounded) {
    TrendHistory h;
    const double rate = 5;  // readings a second, the fastest a board function reports
    double t = 0;
    std::size_t storedAfterTenHours = 0;
    for (; t < 25 * 3600.0; t += 1 / rate) {
        h.add(t, std::sin(t / 100));
        if (storedAfterTenHours == 0 && t >= 10 * 3600) storedAfterTenHours = h.stored();
    }
    EXPECT_LE(h.stored(), TrendHistory::widths.size() * TrendHistory::capacity);
    // After ten hours the four finer rings (reaching back at most 30 000 s) are full and only the
    // coarsest still fills, one bucket per 180 s: 300 more over the next 15 hours.
    EXPECT_LE(h.stored() - storedAfterTenHours, 15 * 3600 / 180 + 1);

    // span, widest bucket allowed: a chart of about a thousand pixels needs no finer resolution.
    const std::vector<std::pair<double, double>> spans{
        {60, 0.2}, {300, 1}, {900, 5}, {3600, 5}, {6 * 3600, 30}, {24 * 3600, 180}};
    for (const auto& [span, widest] : spans) {
        const auto b = h.buckets(t - span, t);
        ASSERT_FALSE(b.empty()) << span;
        EXPECT_GE(b.size(), 120u) << span;
        EXPECT_LE(b.size(), TrendHistory::capacity) << span;
        EXPECT_LE(b.front().t0, t - span + widest) << "the buckets reach back over the whole span " << span;
        for (const auto& x : b) EXPECT_LE(x.t1 - x.t0, widest + 1e-9) << span;
    }
}

TEST(TrendHistory, AGapStartsANewLineEvenWithinOneBucket) {
    TrendHistory h;
    h.add(10.0, 1);
    h.add(10.05, 2);  // same 0.2 s bucket: merged
    h.gap();
    h.add(10.1, 3);  // same bucket, but after the gap
    h.add(10.5, 4);
    const auto b = h.buckets(0, 20);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_EQ(b[0].n, 2);
    EXPECT_FALSE(b[0].gapBefore);
    EXPECT_TRUE(b[1].gapBefore);
    EXPECT_EQ(b[1].lo, 3);
    EXPECT_FALSE(b[2].gapBefore);
    h.clear();
    EXPECT_EQ(h.stored(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Recorder

TEST(DmmRecorder, UtcTimesWithMilliseconds) {
    using namespace std::chrono;
    const std::vector<std::pair<long long, std::string>> cases{
        {0, "1970-01-01T00:00:00.000Z"},
        {1'781'000'000'123, "2026-06-09T10:13:20.123Z"},
        {951'782'399'999, "2000-02-28T23:59:59.999Z"},
        {951'782'400'000, "2000-02-29T00:00:00.000Z"},
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(DmmRecorder::isoUtc(DmmRecorder::Clock::time_point(milliseconds(ms))), text);
}

TEST(DmmRecorder, NumbersUseAPointWhateverTheLocale) {
    // A desktop locale with a decimal comma, as Qt installs it from the environment.
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    const std::locale before = std::locale::global(std::locale(std::locale::classic(), new Comma));
    TempDir dir;
    {
        DmmRecorder r;
        ASSERT_FALSE(r.open((dir.path / "x.csv").string(), 10));
        r.reading({"vdc", 2.5, "V", "A2", "", 0.125, std::nullopt}, DmmRecorder::Clock::time_point{}, 11.5);
        // A value as the board sends it, single precision, keeps the digits it has.
        r.reading({"vdc", double{1.3179723f}, "V", "A2", "", std::nullopt, -1e-7}, DmmRecorder::Clock::time_point{},
                  12.0);
    }
    std::locale::global(before);
    const auto l = lines(dir.path / "x.csv");
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[1], "1970-01-01T00:00:00.000Z,1.500,vdc,2.5,V,A2,,0.125,,");
    EXPECT_EQ(l[2], "1970-01-01T00:00:00.000Z,2.000,vdc,1.3179723,V,A2,,,-1e-07,");
}

// ---------------------------------------------------------------------------------------------
// Recording from the multimeter model

class DmmRecordingTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto l = std::make_unique<RecordingLink>();
        link = l.get();
        scope = std::make_unique<Scope>(fake.make(), std::move(l));
        meter = std::make_unique<DmmState>(*scope);
        scope->view.set(1);
        dmm().select(DmmMode::vdc);
        link->take();
        file = dir.path / "log.csv";
    }

    DmmState& dmm() { return *meter; }

    /// Moves both clocks on by dt seconds.
    void tick(double dt) {
        fake.clock.now += dt;
        fake.wall += std::chrono::milliseconds(static_cast<long long>(std::lround(dt * 1000)));
    }

    FakePorts fake;
    RecordingLink* link = nullptr;
    TempDir dir;
    std::unique_ptr<Scope> scope;
    std::unique_ptr<DmmState> meter;
    fs::path file;
};

TEST_F(DmmRecordingTest, ViewsHearEachRowAlsoUnderHold) {
    ASSERT_TRUE(dmm().startRecording(file.string()));
    std::vector<long long> seen;
    dmm().listen([&] { seen.push_back(dmm().recordedRows()); });
    dmm().accept(reading(U'V', 2.5, 2));
    dmm().hold.set(true);
    seen.clear();
    dmm().accept(reading(U'V', 1.5, 2));
    dmm().accept(reading(U'V', 1.75, 2));
    // The value stays frozen, but the count beside the file name reaches every row.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 3);
    EXPECT_EQ(*dmm().value(), 2.5);
}

TEST_F(DmmRecordingTest, EveryReadingAndEveryBreakIsARow) {
    ASSERT_TRUE(dmm().startRecording(file.string()));
    EXPECT_EQ(dmm().recording(), file.string());
    EXPECT_EQ(scope->note(), "Recording to log.csv");

    tick(0.2);
    dmm().accept(reading(U'V', 2.5, 2));
    tick(0.2);
    dmm().accept(reading(U'V', 0, 2, 0x01));  // over range: a row without a value
    dmm().toggleRel();                         // no value shown: REL takes nothing
    tick(0.2);
    dmm().accept(reading(U'V', 1.25, 2));
    dmm().toggleRel();
    tick(0.2);
    dmm().accept(reading(U'V', 1.5, 2));
    dmm().hold.set(true);  // the display freezes; the recording does not
    tick(0.2);
    dmm().accept(reading(U'V', 1.75, 2));
    dmm().hold.set(false);
    dmm().accept(reading(U'R', 1500, 1));  // in flight from another function: not a reading of this one
    tick(0.3);
    dmm().linkChanged(false);
    tick(5);
    dmm().linkChanged(true);
    dmm().select(DmmMode::cont);
    tick(0.25);
    dmm().accept(reading(U'R', 1020, 0));
    tick(0.25);
    dmm().accept(reading(U'R', 0, 2, 0x01));
    scope->view.set(0);
    tick(1);
    scope->view.set(1);
    dmm().select(DmmMode::cap);
    dmm().accept(reading(U'C', 0, 1, 0x05));
    dmm().accept(reading(U'C', 4.7e-6, 1));
    dmm().select(DmmMode::freq);
    dmm().accept(reading(U'F', 0, 0, 0x02));
    dmm().stopRecording();
    EXPECT_EQ(dmm().recording(), std::nullopt);
    EXPECT_EQ(scope->note(), "Recorded 10 readings to log.csv");

    const std::vector<std::string> want{
        "time_utc,elapsed_s,function,value,unit,range,flags,rel,null,event",
        "2026-06-09T10:13:20.000Z,0.000,vdc,,,,,,,recording started",
        "2026-06-09T10:13:20.200Z,0.200,vdc,2.5,V,A2,,,,",
        "2026-06-09T10:13:20.400Z,0.400,vdc,,V,A2,OL,,,",
        "2026-06-09T10:13:20.600Z,0.600,vdc,1.25,V,A2,,,,",
        "2026-06-09T10:13:20.800Z,0.800,vdc,1.5,V,A2,,1.25,,",
        "2026-06-09T10:13:21.000Z,1.000,vdc,1.75,V,A2,,1.25,,",
        "2026-06-09T10:13:21.300Z,1.300,vdc,,,,,,,board unplugged",
        "2026-06-09T10:13:26.300Z,6.300,vdc,,,,,,,board connected",
        "2026-06-09T10:13:26.300Z,6.300,vdc,,,,,,,function changed to cont",
        "2026-06-09T10:13:26.550Z,6.550,cont,20,\u03A9,220 \u03A9,SHORT,,1000,",
        "2026-06-09T10:13:26.800Z,6.800,cont,,\u03A9,10 k\u03A9,OPEN,,1000,",
        "2026-06-09T10:13:26.800Z,6.800,cont,,,,,,,oscilloscope screen shown: no readings",
        "2026-06-09T10:13:27.800Z,7.800,cont,,,,,,,multimeter screen shown",
        "2026-06-09T10:13:27.800Z,7.800,cont,,,,,,,function changed to cap",
        "2026-06-09T10:13:27.800Z,7.800,cap,,F,10 k\u03A9,BUSY,,,",
        "2026-06-09T10:13:27.800Z,7.800,cap,4.7e-06,F,10 k\u03A9,,,,",
        "2026-06-09T10:13:27.800Z,7.800,cap,,,,,,,function changed to freq",
        "2026-06-09T10:13:27.800Z,7.800,freq,0,Hz,,no edges,,,",
        "2026-06-09T10:13:27.800Z,7.800,freq,,,,,,,recording stopped",
    };
    EXPECT_EQ(lines(file), want);
}

TEST_F(DmmRecordingTest, TheTrendFollowsTheCurrentFunctionWithGaps) {
    dmm().accept(reading(U'V', 1, 2));
    tick(1);
    dmm().accept(reading(U'V', 0, 2, 0x01));  // a message breaks the line
    tick(1);
    dmm().accept(reading(U'V', 3, 2));
    tick(1);
    dmm().linkChanged(false);
    dmm().linkChanged(true);
    dmm().accept(reading(U'V', 2, 2));
    const auto b = dmm().history.buckets(0, 1e9);
    ASSERT_EQ(b.size(), 3u);
    EXPECT_FALSE(b[0].gapBefore);
    EXPECT_TRUE(b[1].gapBefore);
    EXPECT_TRUE(b[2].gapBefore);
    EXPECT_EQ(dmm().history.stats(0, 1e9)->mean, 2);

    dmm().select(DmmMode::ohm);
    EXPECT_FALSE(dmm().history.stats(0, 1e9)) << "another function starts an empty trend";
}

TEST_F(DmmRecordingTest, AFailedWriteStopsTheRecordingAndSaysSo) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    // A file that cannot even take the header.
    EXPECT_FALSE(dmm().startRecording("/dev/full"));
    EXPECT_EQ(dmm().recording(), std::nullopt);
    EXPECT_EQ(scope->note(), "Could not record to full: No space left on device");
    EXPECT_FALSE(dmm().startRecording((dir.path / "no such folder" / "x.csv").string()));
    EXPECT_EQ(scope->note(), "Could not record to x.csv: No such file or directory");

    // The disk fills in the middle of a recording.
    ASSERT_TRUE(dmm().startRecording(file.string()));
    dmm().accept(reading(U'V', 1, 2));
    dmm().accept(reading(U'V', 2, 2));
    ASSERT_TRUE(fillDiskUnder(file));
    dmm().accept(reading(U'V', 3, 2));
    EXPECT_EQ(dmm().recording(), std::nullopt);
    EXPECT_EQ(scope->note(), "Recording stopped after 2 readings: could not write log.csv: No space left on device");
    dmm().accept(reading(U'V', 4, 2));  // no further writes, no further notes
    dmm().stopRecording();
    EXPECT_EQ(scope->note(), "Recording stopped after 2 readings: could not write log.csv: No space left on device");
    EXPECT_EQ(lines(file).size(), 4u) << "header, start and the two readings written before the disk filled";
}

TEST_F(DmmRecordingTest, ContinuityWithoutAudioSaysSoOnce) {
    fake.sounds = false;
    dmm().select(DmmMode::cont);
    dmm().accept(reading(U'R', 1010, 0));
    EXPECT_EQ(fake.tinks, 1);
    EXPECT_EQ(scope->note(), "No audio output found: continuity shows SHORT without a beep.");
    scope->note.set("");
    dmm().accept(reading(U'R', 1010, 0));
    EXPECT_EQ(fake.tinks, 2) << "the sound is still asked for: a device may appear";
    EXPECT_EQ(scope->note(), "");
}
