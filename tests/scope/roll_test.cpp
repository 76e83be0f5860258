// Roll mode: the stream's command lines, the roll screen, the gap rule, and the chart recorder's rows.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "scope/chart_recorder.hpp"
#include "scope/roll_buffer.hpp"
#include "scope_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A streamed block of `rounds` rounds starting at round `from`; reading of slot c in round r is
// (r * 4 + c) % 1024, so every reading tells where it came from.
Frame streamed(std::vector<int> pins, long long from, int rounds, std::uint16_t seq, std::uint8_t flags,
               Rate::Timer tm) {
    Frame f;
    f.seq = seq;
    f.flags = static_cast<std::uint8_t>(Frame::flagStreamed | flags);
    f.pins = std::move(pins);
    f.tps = tm.tps;
    f.ttop = tm.ttop;
    f.n = rounds;
    f.vcc = 5.0;
    for (long long r = from; r < from + rounds; ++r)
        for (int c = 0; c < f.nch(); ++c) f.raw.push_back(static_cast<std::uint16_t>((r * 4 + c) % 1024));
    return f;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> dataRows(const std::string& text) {
    std::vector<std::string> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#' && line[0] != 't') rows.push_back(line);
    return rows;
}

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tavrel-roll-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

TEST(RollBuffer, KeepsTheNewestWholeRoundsWithTheNewestAtTheRightEdge) {
    const Rate::Timer tm{64, 249};  // 1 ms per reading
    RollBuffer b;
    b.reset({0, 1}, tm, 5);
    EXPECT_FALSE(b.screen(100));
    b.push(streamed({0, 1}, 0, 4, 1, 0, tm), false);
    b.push(streamed({0, 1}, 4, 3, 2, Frame::flagContinues, tm), false);
    ASSERT_EQ(b.rounds(), 5u);  // rounds 2 … 6: the two oldest made room
    const auto all = b.screen(100);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->raw, (std::vector<std::uint16_t>{8, 9, 12, 13, 16, 17, 20, 21, 24, 25}));
    // Time zero is the newest reading, CH2's of the last round; CH1 read one step before it.
    const Trace ch2 = all->channel(1);
    EXPECT_NEAR(ch2.t.back(), 0, 1e-12);
    EXPECT_NEAR(all->channel(0).t.back(), -0.001, 1e-12);
    EXPECT_NEAR(ch2.t.back() - ch2.t[ch2.t.size() - 2], 0.002, 1e-12);  // two readings per round

    // At most two rounds: every third, ending with the newest, one third of the rate.
    const auto few = b.screen(2);
    ASSERT_TRUE(few);
    EXPECT_EQ(few->raw, (std::vector<std::uint16_t>{12, 13, 24, 25}));
    // The newest reading is shown whatever the thinning, so it still stands at time zero.
    EXPECT_NEAR(few->channel(1).t.back(), 0, 1e-12);
    EXPECT_NEAR(few->perChannelRate(), all->perChannelRate() / 3, 1e-9);
}

TEST(RollBuffer, AGapOrABlockThatDoesNotFitStartsTheScreenAfresh) {
    const Rate::Timer tm{64, 249};
    RollBuffer b;
    b.reset({0, 1}, tm, 100);
    b.push(streamed({0, 1}, 0, 4, 1, 0, tm), false);
    b.push(streamed({0, 1}, 50, 2, 9, 0, tm), true);
    EXPECT_EQ(b.rounds(), 2u);
    // A block beginning on slot 1 while no round waits for it: its lone reading is dropped.
    Frame odd = streamed({0, 1}, 60, 2, 10, Frame::flagContinues, tm);
    odd.first = 1;
    b.push(odd, false);
    EXPECT_EQ(b.rounds(), 1u);
    // Other pins or another timer: not this screen's readings.
    b.push(streamed({0, 2}, 0, 4, 11, Frame::flagContinues, tm), false);
    EXPECT_EQ(b.rounds(), 0u);
    b.push(streamed({0, 1}, 0, 4, 12, 0, Rate::Timer{8, 99}), false);
    EXPECT_EQ(b.rounds(), 0u);
}

struct Roll : ::testing::Test {
    ScopeRig rig;
    Scope& s = rig.s();
    Lines lines() { return rig.lines(); }
    void connect(const std::string& version) {
        s.firmware.set(version);
        s.port.set("/dev/ttyACM0");
    }
    Rate::Timer timer() const { return *Rate::timer(s.streamRate(), static_cast<int>(s.pins().size())); }
};

TEST_F(Roll, SlowTimebasesStreamOnA21BoardAndCaptureBlocksOnA20) {
    connect("2.1");
    s.tdiv.set(0.2);
    EXPECT_EQ(lines(), (Lines{"MODE L", "CH 0,1", "RATE 400.000", "TRIG 0 R 512 8 A 50", "GEN 0", "SQ 0", "RUN"}));
    s.tdiv.set(0.5);
    EXPECT_EQ(lines(), (Lines{"RATE 160.000"}));
    s.tdiv.set(0.05);  // below the roll timebases: blocks again
    EXPECT_EQ(lines().front(), "MODE S");
    s.roll.set(true);  // on demand
    EXPECT_EQ(lines().front(), "MODE L");
    s.tdiv.set(0.005);  // too fast even on demand
    EXPECT_EQ(lines().front(), "MODE S");

    ScopeRig old;
    Scope& o = old.s();
    o.firmware.set("2.0");
    o.port.set("/dev/ttyACM0");
    o.tdiv.set(0.2);
    const Lines sent = old.lines();
    EXPECT_EQ(sent.front(), "N 800");
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "MODE L"), 0);
    o.sendAll();
    EXPECT_EQ(old.lines().front(), "MODE S");
    EXPECT_EQ(o.note(), "Roll mode needs firmware 2.1: run firmware/upload.");
}

TEST_F(Roll, FirmwareVersionsThatStream) {
    for (const auto& [v, streams] : std::vector<std::pair<std::string, bool>>{{"2.1", true},
                                                                              {"2.1 demo", true},
                                                                              {"2.10", true},
                                                                              {"3.0", true},
                                                                              {"2.0", false},
                                                                              {"2.0 demo", false},
                                                                              {"", false},
                                                                              {"1.9", false},
                                                                              {"2", false},
                                                                              {"x2.1", false}})
        EXPECT_EQ(Scope::firmwareStreams(v), streams) << v;
}

TEST_F(Roll, BlocksFillTheScreenFromTheRightAndStopFreezesIt) {
    connect("2.1");
    s.pins.set({0});
    s.tdiv.set(0.1);  // 1600 S/s: a screen of 1 s holds 1601 readings
    lines();
    const Rate::Timer tm = timer();
    ASSERT_FALSE(s.frame);
    rig.s().ingest(
        Frame::encode(1, Frame::flagStreamed, {0}, 0, tm.tps, tm.ttop, 0, 5000, std::vector<std::uint16_t>(40, 512)));
    ASSERT_TRUE(s.frame);
    const Trace first = s.trace(*s.frame, 0);
    ASSERT_EQ(first.t.size(), 40u);
    EXPECT_NEAR(first.t.back(), 0, 1e-9);  // now, at the right edge
    EXPECT_NEAR(first.t.front(), -39 / 1600.0, 1e-9);

    for (std::uint16_t seq = 2; seq < 100; ++seq)
        s.ingest(Frame::encode(seq, Frame::flagStreamed | Frame::flagContinues, {0}, 0, tm.tps, tm.ttop, 0, 5000,
                               std::vector<std::uint16_t>(40, seq)));
    s.runStop();
    EXPECT_EQ(lines(), (Lines{"TRIG 0 R 512 8 A 50", "STOP"}));
    ASSERT_TRUE(s.frame);
    EXPECT_EQ(s.frame->n, 1601);  // one screenful, the newest readings
    EXPECT_EQ(s.frame->raw.back(), 99);
    EXPECT_EQ(s.streamGaps(), 0);
    // The readout and the export see the frozen screen, and nothing on the line changes it.
    const Frame frozen = *s.frame;
    s.ingest(Frame::encode(100, Frame::flagStreamed | Frame::flagContinues, {0}, 0, tm.tps, tm.ttop, 0, 5000,
                           std::vector<std::uint16_t>(40, 7)));
    EXPECT_EQ(s.frame->raw, frozen.raw);
    ASSERT_EQ(s.history.size(), 1u);
    EXPECT_EQ(s.history.back().raw, frozen.raw);

    // RUN empties the screen, which fills from the right again.
    s.runStop();
    EXPECT_FALSE(s.frame);
}

TEST_F(Roll, EveryBreakInTheStreamIsCounted) {
    connect("2.1");
    s.tdiv.set(0.2);
    const Rate::Timer tm = timer();
    const auto block = [&](std::uint16_t seq, std::uint8_t flags) {
        s.ingest(Frame::encode(seq, Frame::flagStreamed | flags, {0, 1}, 0, tm.tps, tm.ttop, 0, 5000,
                               std::vector<std::uint16_t>(20, 1)));
    };
    // Blocks of the stream before the lines just sent (other pins or rate) are not this stream's.
    s.ingest(Frame::encode(5, Frame::flagStreamed | Frame::flagContinues, {0}, 0, tm.tps, tm.ttop, 0, 5000,
                           std::vector<std::uint16_t>(20, 1)));
    s.ingest(Frame::encode(6, Frame::flagStreamed | Frame::flagContinues, {0, 1}, 0, tm.tps, tm.ttop + 1, 0, 5000,
                           std::vector<std::uint16_t>(20, 1)));
    EXPECT_FALSE(s.frame);
    block(7, 0);  // a start is no gap
    s.ingest(
        Frame::encode(3, Frame::flagStreamed, {0}, 0, tm.tps, tm.ttop, 0, 5000, std::vector<std::uint16_t>(20, 1)));
    block(8, Frame::flagContinues);   // joins
    block(10, Frame::flagContinues);  // seq 9 lost
    block(11, 0);                     // does not continue
    block(12, Frame::flagDropped);    // the board dropped readings
    block(13, Frame::flagContinues);  // joins
    block(14, Frame::flagContinues | Frame::flagDropped);
    EXPECT_EQ(s.streamGaps(), 4);
}

TEST_F(Roll, DemoRollsWithoutGaps) {
    ScopeRig demo;
    Scope& d = demo.s();
    d.start(true);
    d.pins.set({0, 1, 2, 3});
    d.tdiv.set(1);
    for (int i = 0; i < 90; ++i) demo.ports.clock.advance(1.0 / 30);  // three seconds
    ASSERT_TRUE(d.frame);
    EXPECT_TRUE(d.frame->flags & Frame::flagStreamed);
    EXPECT_EQ(d.streamGaps(), 0);
    // 40 S/s per channel for three seconds, give or take the tick in flight.
    EXPECT_NEAR(d.frame->n, 120, 2);
    EXPECT_NEAR(d.trace(*d.frame, 3).t.back(), 0, 1e-9);  // the newest reading, of CH4
}

TEST_F(Roll, ARecordingOfASetLengthEndsOnItsLastSample) {
    TempDir dir;
    connect("2.1");
    s.pins.set({0});
    const fs::path file = dir.path / "timed.csv";
    lines();
    // 1000 S/s is a whole number of timer ticks: 100 ms are exactly 100 rows.
    ASSERT_FALSE(s.startRecording(file.string(), 1000, 0, 0.1));
    EXPECT_EQ(lines().front(), "MODE L");
    const Rate::Timer tm = timer();
    for (std::uint16_t seq = 1; seq <= 3; ++seq)
        s.ingest(Frame::encode(seq, Frame::flagStreamed | (seq > 1 ? Frame::flagContinues : 0), {0}, 0, tm.tps, tm.ttop,
                               0, 5000, std::vector<std::uint16_t>(40, seq)));
    // The third block holds the last sample: the file is closed then, however late anyone looks.
    EXPECT_FALSE(s.recorder());
    EXPECT_FALSE(s.recording());
    EXPECT_EQ(s.note(), "Recording finished: 100 ms.");
    EXPECT_EQ(lines().front(), "MODE S");
    const std::string text = slurp(file);
    EXPECT_NE(text.find("# rate 1000.000 S/s per channel, 0.1 s long;"), std::string::npos) << text;
    const auto rows = dataRows(text);
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_TRUE(rows.back().starts_with("0.099000,")) << rows.back();
    EXPECT_FALSE(s.startRecording(file.string(), 1000, 0, -1) == std::nullopt);
}

TEST(ChartRecorder, WritesEverySampleThenAGapRowAndGoesOn) {
    TempDir dir;
    ChartRecorder r;
    ChartRecorder::Setup setup{{{0, PinCal::directInput()}, {3, PinCal::networkInput()}}, 1000, 0};
    const auto wall = std::chrono::system_clock::time_point{} + std::chrono::seconds(1'781'000'000);
    ASSERT_FALSE(r.open((dir.path / "c.csv").string(), setup, wall, 50.0));
    r.block({Trace{{}, {1.0, 1.5}}, Trace{{}, {-2.0, 9.99996}}}, 0.001, false, 50.0);
    r.block({Trace{{}, {1.25}}, Trace{{}, {0.0}}}, 0.001, false, 50.0);
    r.gap(51.0);
    r.gap(51.5);  // one gap row however often it is told
    r.block({Trace{{}, {2.0}}, Trace{{}, {3.0}}}, 0.001, false, 53.0);
    EXPECT_EQ(r.rows(), 4);
    EXPECT_EQ(r.gaps(), 1);
    ASSERT_FALSE(r.flush());
    const std::string text = slurp(dir.path / "c.csv");
    EXPECT_NE(text.find("# rate 1000.000 S/s per channel"), std::string::npos) << text;
    EXPECT_NE(text.find("# CH2 = A3, input \u00b110 V"), std::string::npos) << text;
    EXPECT_NE(text.find("\nt_s,ch1_V,ch2_V\n"), std::string::npos) << text;
    // Sample times count the board's clock within a run; a run after a gap starts from the clock.
    EXPECT_EQ(dataRows(text),
              (std::vector<std::string>{"0.000000,1.0000,-2.0000", "0.001000,1.5000,10.0000", "0.002000,1.2500,0.0000",
                                        "0.002500,,", "3.000000,2.0000,3.0000"}));
}

TEST(ChartRecorder, IntervalRowsHoldMinMeanMaxAndTheLongViewStaysFlat) {
    TempDir dir;
    ChartRecorder r;
    ChartRecorder::Setup setup{{{0, PinCal::directInput()}}, 100, 1.0};
    ASSERT_FALSE(r.open((dir.path / "i.csv").string(), setup, {}, 0.0));
    // 100 S/s for one hour: a sawtooth from 0 to 0.99 V each second.
    std::vector<double> v(100);
    for (int i = 0; i < 100; ++i) v[static_cast<std::size_t>(i)] = i / 100.0;
    for (int sec = 0; sec < 3600; ++sec) r.block({Trace{{}, v}}, 0.01, false, sec);
    r.close();
    // Samples at 0.00 … 0.99 s of each second make one row per second; the last closes on close.
    const auto rows = dataRows(slurp(dir.path / "i.csv"));
    ASSERT_EQ(rows.size(), 3600u);
    EXPECT_EQ(rows[1], "1.000000,0.0000,0.4950,0.9900");
    EXPECT_EQ(r.rows(), 3600);
    // The long view's memory has a ceiling whatever the length of the recording.
    EXPECT_LE(r.trend(0)->stored(), 5 * TrendHistory::capacity);
    const auto st = r.trend(0)->stats(0, 3600);
    ASSERT_TRUE(st);
    EXPECT_DOUBLE_EQ(st->max, 0.99);
}

}  // namespace
