// The real firmware in the simulated Mega, spoken to as the program speaks to it: the banner,
// scope frames for every channel count across the timebases, the trigger modes, the outputs
// looped back into an input, and a flood of bad lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "analysis/rate.hpp"
#include "avr_session.hpp"
#include "core/tv_board.h"
#include "signal_checks.hpp"

using namespace avrtest;

namespace {

constexpr double rail = 4.98;  // avrboard's default --vcc
// The banner of a board whose EEPROM holds no bandgap yet.
const std::string banner = "ID Tavrel " TV_FIRMWARE_VERSION " VBG 1100 UNCAL\r\n";

std::string fixed3(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    return std::string(buf, r.ptr);
}

std::string joinPins(const std::vector<int>& pins) {
    std::string s;
    for (std::size_t i = 0; i < pins.size(); ++i) s += (i ? "," : "") + std::to_string(pins[i]);
    return s;
}

/// The lines the program sends for this set-up, trigger on CH1 at `level` counts.
void configure(AvrSession& b, const std::vector<int>& pins, double tdiv, const std::string& trig = "R 512 8 A 50") {
    const auto plan = Rate::plannedRate(static_cast<int>(pins.size()), tdiv);
    for (const std::string& l : {std::string("MODE S"), "CH " + joinPins(pins), "N " + std::to_string(plan.n),
                                 "RATE " + fixed3(plan.perChannel), "TRIG 0 " + trig, std::string("RUN")})
        b.send(l);
}

/// Waits for `count` data frames with these pins and n, after dropping what came before them.
std::vector<Frame> framesOf(AvrSession& b, const std::vector<int>& pins, int n, std::size_t count) {
    const auto matching = [&] {
        std::vector<Frame> out;
        for (const auto& f : b.frames)
            if (!(f.flags & Frame::flagStatusOnly) && f.pins == pins && f.n == n) out.push_back(f);
        return out;
    };
    b.pumpUntil([&] { return matching().size() >= count; });
    return matching();
}

/// Frames captured under every line sent so far. The board answers "ID?" only after the lines
/// before it took effect, and between packets; the pty may still hold frames from before it,
/// with the same pins and count when only an output changed.
std::vector<Frame> framesAfterTheLines(AvrSession& b, const std::vector<int>& pins, int n, std::size_t count) {
    const auto banners = b.count(banner);
    b.send("ID?");
    b.pumpUntil([&] { return b.count(banner) > banners; }, 20s);
    b.clear();
    return framesOf(b, pins, n, count);
}

/// The signals on the pins the scope cases use: distinct frequencies and levels, A9 from the
/// upper bank of inputs. CH1 is not at 1 kHz: four channels at 20 ms/div take 2 kS/s each, which
/// would sample a 1 kHz sine at the same two phases every period, and at some starting phases
/// those never leave the trigger's hysteresis band.
struct Injected {
    int pin;
    double hz, vpp, offset;
};
const std::vector<Injected> injected{{0, 1100, 3.0, 2.5}, {9, 330, 4.0, 2.4}, {5, 120, 2.0, 1.5}, {1, 50, 1.0, 3.5}};

std::vector<std::string> pinOptions() {
    std::vector<std::string> o;
    for (const auto& s : injected) {
        o.push_back("--pin");
        o.push_back(std::to_string(s.pin) + "=sine:" + std::to_string(s.hz) + ":" + std::to_string(s.vpp) + ":" +
                    std::to_string(s.offset));
    }
    return o;
}

}  // namespace

TEST(FirmwareSim, BannerOnOpenAndOnAskingWhileStreaming) {
    AVRTEST_REQUIRE_BOARD();
    AvrSession b(pinOptions());
    ASSERT_TRUE(b.open());
    ASSERT_TRUE(b.pumpUntil([&] { return b.count(banner) >= 1; }, 20s)) << "no banner after the reset: " << b.text;
    configure(b, {0, 9}, 5e-4);
    ASSERT_TRUE(b.pumpUntil([&] { return b.dataFrames().size() >= 5; }));
    // Ask while frames stream: the answer comes between packets, so no packet is lost to it.
    for (int k = 0; k < 5; ++k) {
        b.send("ID?");
        const auto frames = b.frames.size();
        ASSERT_TRUE(b.pumpUntil([&] { return b.count(banner) >= static_cast<std::size_t>(2 + k); }, 20s));
        ASSERT_TRUE(b.pumpUntil([&] { return b.frames.size() >= frames + 2; }));
    }
    EXPECT_EQ(b.parser.rejected(), 0);
}

TEST(FirmwareSim, FramesForEveryChannelCountAndTimebase) {
    AVRTEST_REQUIRE_BOARD();
    AvrSession b(pinOptions());
    ASSERT_TRUE(b.open());
    ASSERT_TRUE(b.pumpUntil([&] { return b.count(banner) >= 1; }, 20s));
    for (int nch = 1; nch <= 4; ++nch) {
        std::vector<int> pins;
        for (int k = 0; k < nch; ++k) pins.push_back(injected[static_cast<std::size_t>(k)].pin);
        for (const double tdiv : {50e-6, 5e-4, 5e-3, 2e-2}) {
            SCOPED_TRACE(std::to_string(nch) + " channels at " + std::to_string(tdiv) + " s/div");
            const auto plan = Rate::plannedRate(nch, tdiv);
            const auto timer = Rate::timer(plan.perChannel, nch);
            ASSERT_TRUE(timer);
            b.clear();
            configure(b, pins, tdiv);
            const auto frames = framesOf(b, pins, plan.n, 3);
            ASSERT_GE(frames.size(), 3u) << "frames seen: " << b.frames.size();

            // seq counts every frame, status-only ones included, without a gap.
            std::size_t firstMatch = 0;
            while (b.frames[firstMatch].pins != pins || b.frames[firstMatch].n != plan.n) ++firstMatch;
            for (std::size_t i = firstMatch + 1; i < b.frames.size(); ++i)
                EXPECT_EQ(b.frames[i].seq, static_cast<std::uint16_t>(b.frames[i - 1].seq + 1)) << i;

            for (const auto& f : frames) {
                EXPECT_EQ(f.tps, timer->tps);
                EXPECT_EQ(f.ttop, timer->ttop);
                ASSERT_EQ(f.raw.size(), static_cast<std::size_t>(nch * plan.n));
                EXPECT_EQ(f.flags & Frame::flagFreeRun, 0) << "CH1's sine crosses mid-scale: it must trigger";
                EXPECT_EQ(f.flags & Frame::flagClip, 0) << "no input reaches 0 V or the rail";
                // The trigger sample sits mid-block on CH1, just past the level going up.
                const int total = nch * plan.n;
                EXPECT_LE(std::abs(f.trigPos - total / 2), nch) << f.trigPos;
                ASSERT_GE(f.trigPos, nch);
                ASSERT_LT(f.trigPos, total);
                EXPECT_EQ((f.first + f.trigPos) % nch, 0) << "the trigger sample belongs to CH1";
                const auto at = static_cast<std::size_t>(f.trigPos);
                EXPECT_LT(f.raw[at - static_cast<std::size_t>(nch)], 512);
                EXPECT_GE(f.raw[at], 512);
            }
            // Each channel reads back its own sine where the capture holds several periods of
            // at least eight samples.
            const Frame& f = frames.back();
            const double perCh = 16e6 / (static_cast<double>(f.tps) * (f.ttop + 1)) / nch;
            for (int slot = 0; slot < nch; ++slot) {
                const auto& s = injected[static_cast<std::size_t>(slot)];
                const double periods = plan.n * s.hz / perCh;
                if (perCh / s.hz < 8 || periods < 3) continue;
                const Series ser = series(f, slot);
                const double mid = s.offset * 1024 / rail;
                const auto hz = crossingFrequency(ser, mid, 20);
                ASSERT_TRUE(hz) << "slot " << slot;
                // 0.1 %: the crossings are interpolated to well under a sample over many periods.
                EXPECT_NEAR(*hz, s.hz, s.hz * 1e-3) << "slot " << slot;
                const auto fit = fitSine(ser, *hz);
                // Two converter steps, as the injected levels are known exactly.
                EXPECT_NEAR(fit.offset, meanCounts(s.offset, rail), 2.0) << "slot " << slot;
                EXPECT_NEAR(fit.amplitude, s.vpp / 2 * 1024 / rail, 2.0) << "slot " << slot;
            }
        }
    }
    EXPECT_EQ(b.parser.rejected(), 0);
}

// The program sends its whole set-up at once, and a second one may follow before the first is
// taken: the board, busy at its fastest rate with the generator on and frames on the line, must
// lose none of the lines. Forty "ID?" lines are 160 bytes, more than the receive ring holds.
TEST(FirmwareSim, ABurstOfLinesWhileBusyLosesNone) {
    AVRTEST_REQUIRE_BOARD();
    AvrSession b({"--loop", "D10:A3"});
    ASSERT_TRUE(b.open());
    ASSERT_TRUE(b.pumpUntil([&] { return b.count(banner) >= 1; }, 20s));
    b.send("GEN 1000.00 0.550 S 0.500");
    configure(b, {3, 4}, 5e-4);
    ASSERT_TRUE(b.pumpUntil([&] { return b.dataFrames().size() >= 3; }));
    for (int round = 0; round < 3; ++round) {
        b.clear();
        std::string burst;
        for (int k = 0; k < 40; ++k) burst += "ID?\n";
        ASSERT_TRUE(b.write(burst));
        b.pumpUntil([&] { return b.count(banner) >= 40; }, 20s);
        EXPECT_EQ(b.count(banner), 40u) << "round " << round;
        ASSERT_TRUE(b.pumpUntil([&] { return b.dataFrames().size() >= 2; })) << "frames stopped";
    }
}

TEST(FirmwareSim, NormalWaitsSingleStopsAutoFreeRuns) {
    AVRTEST_REQUIRE_BOARD();
    // A0 stays at 1 V: a level of 900 counts is never crossed.
    AvrSession b({"--pin", "0=dc:1", "--pin", "1=sine:1000:3:2.5"});
    ASSERT_TRUE(b.open());
    ASSERT_TRUE(b.pumpUntil([&] { return b.count(banner) >= 1; }, 20s));

    // Normal: no capture, but the rail keeps coming in status-only frames, twice a second or more.
    configure(b, {0}, 5e-4, "R 900 8 N 50");
    b.pumpUntil([&] { return b.frames.size() >= 1; });
    b.clear();
    ASSERT_TRUE(b.pumpUntil([&] { return b.frames.size() >= 3; }, 30s));
    for (const auto& f : b.frames) {
        EXPECT_TRUE(f.flags & Frame::flagStatusOnly) << "a frame without a trigger in normal mode";
        EXPECT_NEAR(f.vcc, rail, 0.03);
    }
    // Auto: after its wait, a free-running capture.
    b.clear();
    configure(b, {0}, 5e-4, "R 900 8 A 50");
    ASSERT_TRUE(b.pumpUntil([&] { return !b.dataFrames().empty(); }));
    EXPECT_TRUE(b.dataFrames().front().flags & Frame::flagFreeRun);

    // Single on a triggering signal: exactly one capture, then quiet until the next RUN.
    b.send("STOP");
    b.pump(200ms);
    configure(b, {1}, 5e-4, "R 512 8 S 50");
    ASSERT_TRUE(b.pumpUntil([&] { return !framesOf(b, {1}, Rate::plannedRate(1, 5e-4).n, 1).empty(); }));
    const auto before = framesOf(b, {1}, Rate::plannedRate(1, 5e-4).n, 1).size();
    // Half a second of simulated time or more (several frame times at this timebase).
    b.send("ID?");
    const auto banners = b.count(banner);
    ASSERT_TRUE(b.pumpUntil([&] { return b.count(banner) > banners; }, 20s));
    b.pump(1500ms);
    EXPECT_EQ(framesOf(b, {1}, Rate::plannedRate(1, 5e-4).n, 1).size(), before) << "single sent a second capture";
    b.send("RUN");
    ASSERT_TRUE(b.pumpUntil([&] { return framesOf(b, {1}, Rate::plannedRate(1, 5e-4).n, 1).size() > before; }));
}

TEST(FirmwareSim, GeneratorAndSquareWaveThroughTheLoop) {
    AVRTEST_REQUIRE_BOARD();
    AvrSession b({"--loop", "D10:A3", "--loop", "D6:A4"});
    ASSERT_TRUE(b.open());
    ASSERT_TRUE(b.pumpUntil([&] { return b.count(banner) >= 1; }, 20s));
    struct Case {
        std::string gen, sq;
        double genHz, offset, sqHz, duty;
    };
    const std::vector<Case> cases{
        {"GEN 1000.00 0.550 S 0.500", "SQ 1000.00 0.500", 1000, 0.5, 1000, 0.5},
        {"GEN 250.00 0.300 T 0.450", "SQ 440.00 0.250", 250, 0.45, 440, 0.25},
        {"GEN 2000.00 0.400 W 0.600", "SQ 3000.00 0.800", 2000, 0.6, 3000, 0.8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gen + " / " + c.sq);
        b.send(c.gen);
        b.send(c.sq);
        configure(b, {3, 4}, 5e-3);
        const auto plan = Rate::plannedRate(2, 5e-3);
        auto frames = framesAfterTheLines(b, {3, 4}, plan.n, 2);
        ASSERT_GE(frames.size(), 2u);
        const Frame& f = frames.back();  // well after the outputs settled
        const Series gen = series(f, 0), sq = series(f, 1);
        // Each slot holds its own pin's readings: the square wave sits at a rail, the filtered
        // generator never reaches one. A channel switch that came late shows up here.
        std::size_t strays = 0;
        for (std::size_t i = 0; i < sq.v.size(); ++i)
            strays += (sq.v[i] > 2 && sq.v[i] < 1021) + (gen.v[i] <= 2 || gen.v[i] >= 1021);
        EXPECT_EQ(strays, 0u);
        // The generator's fundamental, not its crossings: the filter leaves a 2 kHz wave a swing
        // of some 80 counts, on which the sampled carrier wanders by ten or more.
        EXPECT_NEAR(strongestFrequency(gen, c.genHz / 2, c.genHz * 2), c.genHz, c.genHz * 1e-3);
        // The filter passes the mean untouched: the offset (a fraction of 5 V), to five counts:
        // the 8-bit PWM steps by four counts and its table rounds by up to two, and a firmware
        // that takes the rail for 5 V lands up to 2.5 counts off.
        double sum = 0;
        const std::size_t periods = static_cast<std::size_t>(gen.t.size() * c.genHz / plan.perChannel);
        const std::size_t whole = static_cast<std::size_t>(periods * plan.perChannel / c.genHz);
        for (std::size_t i = 0; i < whole; ++i) sum += gen.v[i];
        EXPECT_NEAR(sum / static_cast<double>(whole), meanCounts(c.offset * 5.0, rail), 5.0);

        // The square wave: its edges fall on samples, so over the capture the frequency is good
        // to a sample either end. The duty is good to a sample per period: at 1 kHz and 15 kS/s
        // the sampling all but locks to the wave, so every period shows 7 or every period 8
        // high samples of 15, depending on where the capture began.
        const auto sqCross = risingCrossings(sq, 512, 100);
        ASSERT_GE(sqCross.size(), 3u);
        const double span = sqCross.back() - sqCross.front();
        const double sqHz = static_cast<double>(sqCross.size() - 1) / span;
        EXPECT_NEAR(sqHz, c.sqHz, c.sqHz * 2 / (span * plan.perChannel));
        std::size_t high = 0, counted = 0;
        for (std::size_t i = 0; i < sq.t.size(); ++i)
            if (sq.t[i] >= sqCross.front() && sq.t[i] < sqCross.back()) {
                ++counted;
                high += sq.v[i] > 512;
            }
        EXPECT_NEAR(static_cast<double>(high) / static_cast<double>(counted), c.duty, c.sqHz / plan.perChannel);
    }
    // Lines asking for what the outputs cannot make switch them off, as GEN 0 and SQ 0 do: never
    // the old signal under a new setting.
    for (const auto& [gen, sq] : {std::pair{"GEN 20000.00 0.550 S 0.500", "SQ 0.10 0.500"},
                                  std::pair{"GEN 0.00 0.550 S 0.500", "SQ 0.20 0.250"}, std::pair{"GEN 0", "SQ 0"}}) {
        SCOPED_TRACE(std::string(gen) + " / " + sq);
        b.send("GEN 1000.00 0.550 S 0.500");
        b.send("SQ 1000.00 0.500");
        b.send(gen);
        b.send(sq);
        configure(b, {3, 4}, 5e-3);
        const auto frames = framesAfterTheLines(b, {3, 4}, Rate::plannedRate(2, 5e-3).n, 2);
        ASSERT_GE(frames.size(), 2u);
        const Frame& f = frames.back();
        for (const auto r : f.raw) EXPECT_LE(r, 2) << "an output still drives its pin";
    }
}

// Auto without a trigger gives up a tenth of a second into the search, whatever the timebase: at
// 1 s/div the first trace comes one capture time (10 s) after RUN, not three. The status-only
// frames, one every 0.4 s of the board's own time while it captures, are the clock here: the
// simulation runs as fast as the host allows.
TEST(FirmwareSim, AutoShowsATraceOneCaptureAfterRun) {
    AVRTEST_REQUIRE_BOARD();
    AvrSession b({"--pin", "0=dc:1"});
    ASSERT_TRUE(b.open());
    ASSERT_TRUE(b.pumpUntil([&] { return b.count(banner) >= 1; }, 20s));
    const auto plan = Rate::plannedRate(1, 1.0);
    const double capture = plan.n / plan.perChannel;
    ASSERT_GE(capture, 9.9);
    b.clear();
    configure(b, {0}, 1.0, "R 900 8 A 50");
    ASSERT_TRUE(b.pumpUntil([&] { return !b.dataFrames().empty(); }, 120s));
    std::size_t waited = 0;
    for (const auto& f : b.frames) {
        if (!(f.flags & Frame::flagStatusOnly)) break;
        ++waited;
    }
    EXPECT_LE(static_cast<double>(waited) * 0.4, capture + 1.0) << waited << " status frames before the trace";
    EXPECT_GE(static_cast<double>(waited) * 0.4, capture - 1.0) << "the capture cannot be shorter than its samples";
    EXPECT_TRUE(b.dataFrames().front().flags & Frame::flagFreeRun);
}

// Normal mode waiting for a trigger that never comes measures the rail again now and then, so the
// status-only frames follow a supply that sags (here 4.98 V to 4.70 V four seconds in).
TEST(FirmwareSim, NormalWaitFollowsTheRail) {
    AVRTEST_REQUIRE_BOARD();
    AvrSession b({"--pin", "0=dc:1", "--vcc-step", "4:4700"});
    ASSERT_TRUE(b.open());
    ASSERT_TRUE(b.pumpUntil([&] { return b.count(banner) >= 1; }, 20s));
    b.clear();
    configure(b, {0}, 5e-4, "R 900 8 N 50");
    const auto sagged = [&] {
        for (std::size_t i = 0; i < b.frames.size(); ++i)
            if (std::fabs(b.frames[i].vcc - 4.70) < 0.03) return i + 1;
        return std::size_t{0};
    };
    ASSERT_TRUE(b.pumpUntil([&] { return sagged() > 0; }, 60s)) << "the status frames kept the old rail";
    // At most the four seconds, the second a wait lasts before the rail is measured, and a frame.
    EXPECT_LE(static_cast<double>(sagged()) * 0.4, 4.0 + 1.0 + 0.8);
    for (const auto& f : b.frames) EXPECT_TRUE(f.flags & Frame::flagStatusOnly) << "no trigger, no capture";
    // A trigger that does come is taken, also where the pre-trigger part takes longer to fill
    // than the rail waits (A1 carries avrboard's default 500 Hz square wave).
    b.clear();
    configure(b, {1}, 0.05, "R 512 8 N 50");
    ASSERT_TRUE(b.pumpUntil([&] { return !b.dataFrames().empty(); }, 60s)) << "normal mode missed its trigger";
    EXPECT_FALSE(b.dataFrames().front().flags & Frame::flagFreeRun);
}

TEST(FirmwareSim, ThousandsOfBadLinesChangeNothing) {
    AVRTEST_REQUIRE_BOARD();
    AvrSession b(pinOptions());
    ASSERT_TRUE(b.open());
    ASSERT_TRUE(b.pumpUntil([&] { return b.count(banner) >= 1; }, 20s));
    const std::vector<int> pins{0, 9};
    // A slow capture: at 30 kS/s the converter leaves too little time to take every byte of a
    // flood at the full line rate, and a line that loses bytes may turn into a good one.
    const auto plan = Rate::plannedRate(2, 2e-2);
    configure(b, pins, 2e-2);
    ASSERT_GE(framesOf(b, pins, plan.n, 2).size(), 2u);

    // Lines that no firmware may obey: unknown words, each command with arguments out of range
    // or malformed, lines over 64 characters that begin like good ones, and raw noise.
    const std::vector<std::string> bad{"CH 16",
                                       "CH 0,1,2,3,4",
                                       "CH",
                                       "CH 0,,1",
                                       "CH -1",
                                       "CH a",
                                       "N 0",
                                       "N -5",
                                       "N 1601",
                                       "N x",
                                       "N",
                                       "RATE -1",
                                       "RATE abc",
                                       "RATE",
                                       "TRIG 4 R 512 8 A 50",
                                       "TRIG 0 X 512 8 A 50",
                                       "TRIG 0 R 1024 8 A 50",
                                       "TRIG 0 R 512 8 Q 50",
                                       "TRIG 0 R",
                                       "MODE Q",
                                       "MODE V 16",
                                       "MODE V",
                                       "MODE",
                                       "FOO",
                                       "R U N",
                                       "RUNNING",
                                       "GEN 1000 0.5 X 0.5",
                                       "GEN abc",
                                       "SQ abc",
                                       "SQ",
                                       "GEN"};
    std::mt19937 rng(7);
    std::string flood;
    for (int k = 0; k < 10000; ++k) {
        std::string line;
        switch (k % 4) {
            case 0:
            case 1:
                line = bad[rng() % bad.size()];
                break;
            case 2: {
                static const std::vector<std::string> heads{"STOP", "RUN", "CH 3", "N 16", "MODE R", "GEN 0", "SQ 0"};
                line = heads[rng() % heads.size()] + " " + std::string(61 + rng() % 40, 'x');
                break;
            }
            default: {
                const std::size_t len = rng() % 40;
                for (std::size_t i = 0; i < len; ++i) {
                    char c = static_cast<char>(rng() % 256);
                    if (c == '\n') c = ' ';
                    line.push_back(c);
                }
                // Never a good line by chance: noise starts with a byte no command starts with.
                line.insert(line.begin(), '#');
            }
        }
        flood += line + "\n";
    }
    b.clear();
    ASSERT_TRUE(b.write(flood)) << "the board went away during the flood";
    // Still answering, and still streaming the same set-up. Lines that arrive faster than the
    // firmware can take them during a capture may be spoiled, the question among them: it is
    // asked again until answered, as the program's hello does.
    ASSERT_TRUE(b.pumpUntil(
        [&] {
            if (b.count(banner) >= 1) return true;
            b.send("ID?");
            b.pump(200ms);
            return false;
        },
        60s))
        << "no answer after the flood";
    b.clear();
    ASSERT_TRUE(b.pumpUntil([&] { return b.dataFrames().size() >= 3; }));
    const auto timer = Rate::timer(plan.perChannel, 2);
    for (const auto& f : b.dataFrames()) {
        EXPECT_EQ(f.pins, pins);
        EXPECT_EQ(f.n, plan.n);
        EXPECT_EQ(f.tps, timer->tps);
        EXPECT_EQ(f.ttop, timer->ttop);
        EXPECT_EQ(f.flags & Frame::flagFreeRun, 0);
    }
    EXPECT_EQ(b.parser.rejected(), 0);
}

TEST(FirmwareSim, StreamsEveryReadingAt30kSpsOverOneTwoAndFourChannels) {
    AVRTEST_REQUIRE_BOARD();
    // Wall seconds of each run (unthrottled: the simulated board runs several times faster);
    // TAVREL_STREAM_SECONDS makes it a soak.
    const char* env = std::getenv("TAVREL_STREAM_SECONDS");
    const int seconds = env ? std::max(1, std::atoi(env)) : 3;
    for (const auto& [pins, rate] :
         std::vector<std::pair<std::string, std::string>>{{"0", "30000"}, {"0,1", "15000"}, {"0,1,2,3", "7500"}}) {
        SCOPED_TRACE(pins);
        AvrSession s({"--pin", "0=sine:50:2:2.5", "--pin", "1=dc:1", "--pin", "2=dc:2", "--pin", "3=dc:3"});
        ASSERT_TRUE(s.open());
        ASSERT_TRUE(s.pumpUntil([&] { return s.count(banner) >= 1; }, 20s));
        for (const std::string& line : std::vector<std::string>{"MODE L", "CH " + pins, "RATE " + rate, "RUN"})
            s.send(line);
        s.pump(std::chrono::seconds(seconds));
        std::vector<Frame> blocks;
        for (const auto& f : s.frames)
            if (f.flags & Frame::flagStreamed) blocks.push_back(f);
        ASSERT_GT(blocks.size(), 100u) << s.frames.size() << " frames, " << s.text.size()
                                       << " bytes, flags of the last "
                                       << (s.frames.empty() ? -1 : s.frames.back().flags);
        const int nch = static_cast<int>(std::count(pins.begin(), pins.end(), ',')) + 1;
        long long readings = 0;
        int breaks = 0;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const Frame& f = blocks[i];
            EXPECT_EQ(f.nch(), nch);
            EXPECT_EQ(f.first, 0);
            EXPECT_LE(f.raw.size(), 120u);
            EXPECT_FALSE(f.flags & Frame::flagDropped) << "block " << i;
            if (i > 0 &&
                (f.seq != static_cast<std::uint16_t>(blocks[i - 1].seq + 1) || !(f.flags & Frame::flagContinues)))
                ++breaks;
            readings += static_cast<long long>(f.raw.size());
        }
        EXPECT_EQ(breaks, 0);
        EXPECT_EQ(s.parser.rejected(), 0);
        std::printf("[ stream   ] CH %s: %zu blocks, %lld readings, %d breaks\n", pins.c_str(), blocks.size(), readings,
                    breaks);
        s.send("STOP");
    }
}

// The program sends its whole set-up at a time (a recording starts, the screen changes): lines
// that leave the stream's channels and rate as they are let it go on without a break; a new rate
// starts a new run, which the block after says by not continuing.
TEST(FirmwareSim, AStreamGoesOnThroughLinesThatLeaveItsChannelsAndRate) {
    AVRTEST_REQUIRE_BOARD();
    AvrSession s({"--pin", "0=sine:50:2:2.5"});
    ASSERT_TRUE(s.open());
    ASSERT_TRUE(s.pumpUntil([&] { return s.count(banner) >= 1; }, 20s));
    const std::vector<std::string> setup{"MODE L", "CH 0",  "RATE 10000.000", "TRIG 0 R 512 8 A 50",
                                         "N 800",  "GEN 0", "SQ 0",           "RUN"};
    for (const auto& line : setup) s.send(line);
    s.pump(300ms);
    for (const auto& line : setup) s.send(line);
    s.send("TRIG 0 F 300 8 N 20");
    s.pump(300ms);
    s.send("RATE 5000.000");
    s.pump(300ms);
    std::vector<Frame> blocks;
    for (const auto& f : s.frames)
        if (f.flags & Frame::flagStreamed) blocks.push_back(f);
    ASSERT_GT(blocks.size(), 20u);
    const auto slow = Rate::timer(5000, 1);
    ASSERT_TRUE(slow);
    std::vector<std::size_t> starts;  // blocks that do not go on from the one before
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        const Frame& f = blocks[i];
        EXPECT_FALSE(f.flags & Frame::flagDropped) << "block " << i;
        if (f.seq != static_cast<std::uint16_t>(blocks[i - 1].seq + 1) || !(f.flags & Frame::flagContinues))
            starts.push_back(i);
    }
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(blocks[starts[0]].ttop, slow->ttop) << "the break is where the rate changed";
    EXPECT_NE(blocks[starts[0] - 1].ttop, slow->ttop);
    EXPECT_EQ(s.parser.rejected(), 0);
}
