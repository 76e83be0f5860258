// Every burst of command lines the program writes, made by the program's own model and written as
// its serial link writes them (whole lines, SerialLink's pieces and pace), to the real firmware
// while the board streams at its fastest (30 kS/s) with the generator on and frames going out:
// none may lose a line. The board's serial port is the chip's (two-byte receive FIFO, no flow
// control, the USB bridge handing on each piece at the full line rate), so a receive path that
// falls behind shows as a lost byte and as an effect missing in the frames. The board runs in
// this process on its own simulated clock, so the pace is kept exactly however busy the host is.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/rate.hpp"
#include "avr_session.hpp"
#include "mega.hpp"
#include "protocol/serial_link.hpp"
#include "protocol/commands.hpp"
#include "scope/scope_fixture.hpp"
#include "scope/sweep.hpp"
#include "signal_checks.hpp"

using namespace avrtest;

namespace {

constexpr double rail = 4.98;  // avrboard's default --vcc
const std::string banner = "ID Tavrel";

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

/// The last line of the burst that starts with word, or "".
std::string last(const std::vector<std::string>& lines, const std::string& word) {
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->starts_with(word)) return *it;
    return {};
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), {}};
}

/// The simulated Mega and the test's end of its serial line, stepped on the board's clock.
/// Durations are simulated time.
class Board {
public:
    explicit Board(std::unique_ptr<avrboard::Mega> m) : mega_(std::move(m)) {}

    avrboard::Mega& mega() { return *mega_; }
    /// Queues the lines as the program's link does, to go out in its pieces at its pace.
    void send(std::string_view line) { write(std::string(line) + "\n"); }
    bool write(std::string_view lines) {
        queue_.append(lines);
        return true;
    }
    void pump(std::chrono::milliseconds span) {
        const double end = mega_->now() + std::chrono::duration<double>(span).count();
        while (mega_->now() < end) step();
    }
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
        const double end = mega_->now() + std::chrono::duration<double>(timeout).count();
        while (!done()) {
            if (mega_->now() >= end) return false;
            step();
        }
        return true;
    }
    void clear() {
        frames.clear();
        text.clear();
    }
    std::vector<Frame> dataFrames() const { return dataFramesOf(frames); }
    std::size_t count(std::string_view needle) const { return occurrences(text, needle); }

    std::vector<Frame> frames;
    std::string text;
    FrameParser parser;

private:
    void step() {
        if (!queue_.empty() && mega_->now() >= nextPiece_) {
            const std::size_t n = SerialLink::pieceLength(queue_);
            mega_->input(reinterpret_cast<const std::uint8_t*>(queue_.data()), n);
            queue_.erase(0, n);
            nextPiece_ = mega_->now() + SerialLink::paceSeconds;
        }
        ASSERT_TRUE(mega_->run(1600)) << "the firmware stopped";
        const auto bytes = mega_->takeOutput();
        text.append(bytes.begin(), bytes.end());
        for (auto& p : parser.feed(std::span<const std::uint8_t>(bytes.data(), bytes.size())))
            if (auto* f = std::get_if<Frame>(&p)) frames.push_back(std::move(*f));
    }

    std::unique_ptr<avrboard::Mega> mega_;
    std::string queue_;
    double nextPiece_ = 0;
};

class Bursts : public ::testing::Test {
protected:
    void SetUp() override {
        AVRTEST_REQUIRE_BOARD();
        avrboard::MegaConfig cfg;
        cfg.firmware = firmwarePath().string();
        cfg.loopD10 = 0;
        cfg.signals[1] = {simboard::Signal::Kind::sine, 330, 2.0, 2.5, 0.5, 0.0};
        std::string error;
        auto mega = avrboard::Mega::create(cfg, error);
        ASSERT_TRUE(mega) << error;
        board_.emplace(std::move(mega));
        ASSERT_TRUE(board_->pumpUntil([&] { return board_->count(banner) >= 1; }, 2s));
    }

    Board& b() { return *board_; }

    /// The board at its fastest, two channels at 50 µs/div, generator on, frames streaming: the
    /// state each burst arrives in. Set by lines sent one at a time.
    void streamFastest() {
        for (const std::string& l : {std::string("GEN 1000.00 0.550 S 0.450"), std::string("MODE S"), std::string("CH 0,1"),
                                     "N " + std::to_string(Rate::plannedRate(2, 50e-6).n),
                                     "RATE " + std::to_string(Rate::plannedRate(2, 50e-6).perChannel),
                                     std::string("TRIG 0 R 512 8 A 50"), std::string("RUN")}) {
            b().send(l);
            b().pump(5ms);
        }
        b().clear();
        ASSERT_TRUE(b().pumpUntil([&] { return b().dataFrames().size() >= 5; }));
    }

    /// Sends the burst whole, then waits for the board to have taken it (it answers a question
    /// asked behind it) and for frames captured under it.
    std::vector<Frame> sendBurst(const std::vector<std::string>& lines, std::size_t frames = 4) {
        const auto banners = b().count(banner);
        EXPECT_TRUE(b().write(joined(lines) + "ID?\n"));
        EXPECT_TRUE(b().pumpUntil([&] { return b().count(banner) > banners; }, 5s)) << "no answer behind the burst";
        b().clear();
        b().pumpUntil([&] { return b().dataFrames().size() >= frames; });
        return b().dataFrames();
    }


    /// The frames carry the set-up the burst's last CH, N and RATE lines asked for.
    void expectSetUp(const std::vector<Frame>& frames, const std::vector<std::string>& lines) {
        ASSERT_FALSE(frames.empty());
        // A burst without a CH line leaves the channels as the stream had them.
        const std::string chLine = last(lines, "CH ");
        const auto ch = words(chLine.empty() ? "CH 0,1" : chLine);
        const auto n = words(last(lines, "N "));
        const auto rate = words(last(lines, "RATE "));
        ASSERT_EQ(ch.size(), 2u);
        ASSERT_EQ(n.size(), 2u);
        ASSERT_EQ(rate.size(), 2u);
        std::vector<int> pins;
        std::istringstream in(ch[1]);
        for (std::string p; std::getline(in, p, ',');) pins.push_back(std::stoi(p));
        const auto timer = Rate::timer(std::stod(rate[1]), static_cast<int>(pins.size()));
        ASSERT_TRUE(timer);
        const Frame& f = frames.back();
        EXPECT_EQ(f.pins, pins);
        EXPECT_EQ(f.n, std::stoi(n[1]));
        EXPECT_EQ(f.tps, timer->tps);
        EXPECT_EQ(f.ttop, timer->ttop);
    }

    /// The trigger the burst's last TRIG line set: a frame found its edge at that level on that
    /// channel, or (free-running) the channel never reached it.
    void expectTrigger(const std::vector<Frame>& frames, const std::vector<std::string>& lines) {
        const auto t = words(last(lines, "TRIG "));
        ASSERT_EQ(t.size(), 7u);
        const int slot = std::stoi(t[1]);
        const bool rising = t[2] == "R";
        const int level = std::stoi(t[3]);
        // The last frames only: the line may still hold some captured before the burst.
        for (std::size_t k = frames.size() > 2 ? frames.size() - 2 : 0; k < frames.size(); ++k) {
            const Frame& f = frames[k];
            const Series s = series(f, slot);
            const auto [lo, hi] = std::minmax_element(s.v.begin(), s.v.end());
            if (f.flags & Frame::flagFreeRun) {
                // Auto gave up: the level lies where the edge never took the signal.
                EXPECT_TRUE(rising ? *hi < level || *lo >= level : *lo > level || *hi <= level)
                    << "free-running although the signal crosses " << level;
                continue;
            }
            // The edge at the trigger position, give or take a reading.
            const std::size_t at = static_cast<std::size_t>(f.trigPos) / f.pins.size();
            bool found = false;
            for (std::size_t i = std::max<std::size_t>(at, 2) - 1; i <= at + 1 && i < s.v.size(); ++i)
                found |= rising ? s.v[i - 1] < level && s.v[i] >= level : s.v[i - 1] > level && s.v[i] <= level;
            EXPECT_TRUE(found) << "no edge through " << level << " at reading " << at;
        }
    }

    /// The generator as the burst's last GEN line set it, read through the loop on A0 at a
    /// timebase that shows its periods: frequency and mean.
    void expectGenerator(const std::vector<std::string>& lines) {
        const auto g = words(last(lines, "GEN "));
        ASSERT_EQ(g.size(), 5u) << last(lines, "GEN ");
        const double hz = std::stod(g[1]);
        const double offset = std::stod(g[4]) * 5.0;
        // Some five periods across the screen.
        double tdiv = Scope::timebases().back();
        for (const double t : Scope::timebases())
            if (10 * t >= 5 / hz) {
                tdiv = t;
                break;
            }
        const auto plan = Rate::plannedRate(1, tdiv);
        for (const std::string& l : {std::string("CH 0"), "N " + std::to_string(plan.n),
                                     "RATE " + std::to_string(plan.perChannel), std::string("TRIG 0 R 512 8 A 50")}) {
            b().send(l);
            b().pump(5ms);
        }
        const auto banners = b().count(banner);
        b().send("ID?");
        ASSERT_TRUE(b().pumpUntil([&] { return b().count(banner) > banners; }, 5s));
        b().clear();
        ASSERT_TRUE(b().pumpUntil([&] { return b().dataFrames().size() >= 2; }));
        const Series s = series(b().dataFrames().back(), 0);
        EXPECT_NEAR(strongestFrequency(s, hz / 2, hz * 2), hz, hz * 0.01);
        const std::size_t whole = static_cast<std::size_t>(std::floor(s.t.size() * hz / plan.perChannel) *
                                                           plan.perChannel / hz);
        double sum = 0;
        for (std::size_t i = 0; i < whole; ++i) sum += s.v[i];
        // The mean in volts, to 30 mV: the PWM's steps and the table's rounding.
        EXPECT_NEAR(sum / static_cast<double>(whole) * rail / 1024, offset, 0.03);
    }

    TempDir dir_;
    std::optional<Board> board_;
};

}  // namespace

TEST_F(Bursts, EveryBurstTheProgramWritesArrivesWhole) {
    ScopeRig rig;  // the program's model; its lines are recorded, not sent
    Scope& s = rig.s();
    s.genOn.set(true);
    rig.lines();

    {
        SCOPED_TRACE("the connection's full configuration");
        streamFastest();
        s.tdiv.set(1e-3);
        rig.lines();
        s.sendAll();
        const auto lines = rig.lines();
        const auto frames = sendBurst(lines);
        expectSetUp(frames, lines);
        expectTrigger(frames, lines);
        expectGenerator(lines);
    }
    {
        SCOPED_TRACE("the amplifier preset");
        streamFastest();
        s.fa3Preset();
        const auto lines = rig.lines();
        EXPECT_GE(lines.size(), 19u);
        const auto frames = sendBurst(lines);
        expectSetUp(frames, lines);
        expectTrigger(frames, lines);
        expectGenerator(lines);  // 1 kHz about 2.50 V
    }
    {
        SCOPED_TRACE("a typed frequency");
        streamFastest();
        for (const double f : {1.0, 12.0, 120.0, 1200.0}) s.genFreq.set(f);
        const auto lines = rig.lines();
        EXPECT_EQ(lines.size(), 4u);
        sendBurst(lines);
        expectGenerator(lines);
    }
    {
        SCOPED_TRACE("a saved setup opened");
        const std::string path = (dir_.path() / "bench.tavrel").string();
        s.pins.set({1, 0});
        s.tdiv.set(2e-3);
        s.genFreq.set(250);
        s.genOffset.set(0.4);
        ASSERT_TRUE(s.saveSetup(path));
        s.pins.set({0, 1});
        s.tdiv.set(5e-4);
        rig.lines();
        streamFastest();
        ASSERT_TRUE(s.openSetup(path));
        const auto lines = rig.lines();
        const auto frames = sendBurst(lines);
        expectSetUp(frames, lines);
        expectTrigger(frames, lines);
        expectGenerator(lines);
    }
    {
        SCOPED_TRACE("a sweep's step");
        s.port.set("/dev/ttyACM0");  // a sweep needs a board
        s.pins.set({0, 1});
        rig.lines();
        streamFastest();
        auto st = s.sweeper->settings();
        st.in = 0;
        st.out = 1;
        st.stimulus = Sweep::Stimulus::generator;
        s.sweeper->settings.set(st);
        s.sweeper->start();
        const auto lines = rig.lines();
        s.sweeper->stop();
        rig.lines();
        ASSERT_FALSE(last(lines, "GEN ").empty());
        const auto frames = sendBurst(lines);
        if (!last(lines, "N ").empty()) expectSetUp(frames, lines);
        expectGenerator(lines);
    }
    {
        SCOPED_TRACE("autoset's lines");
        streamFastest();
        s.pins.set({0, 1});
        s.tdiv.set(50e-6);
        rig.lines();
        s.autoset();
        // Autoset looks at the board's own frames and writes each pass's settings at once.
        std::vector<std::string> all;
        for (int round = 0; round < 12; ++round) {
            b().clear();
            ASSERT_TRUE(b().pumpUntil([&] { return b().dataFrames().size() >= 1; }));
            s.ingest(std::span(reinterpret_cast<const std::uint8_t*>(b().text.data()), b().text.size()));
            const auto lines = rig.lines();
            if (lines.empty()) continue;
            all.insert(all.end(), lines.begin(), lines.end());
            const auto frames = sendBurst(lines);
            if (!last(lines, "TRIG ").empty()) expectTrigger(frames, lines);
        }
        ASSERT_FALSE(all.empty()) << "autoset wrote nothing";
        if (!last(all, "N ").empty() && !last(all, "CH ").empty()) {
            b().clear();
            ASSERT_TRUE(b().pumpUntil([&] { return b().dataFrames().size() >= 2; }));
            expectSetUp(b().dataFrames(), all);
        }
    }
    EXPECT_EQ(b().mega().overruns(), 0u) << "the board's receiver lost bytes";
    EXPECT_EQ(b().parser.rejected(), 0);
}

// A flood of bad lines at the full line rate, straight into the USB bridge, overruns whatever it
// overruns; once it has passed, the first line sent is obeyed, even when the flood's last line
// lost its line feed.
TEST_F(Bursts, TheFirstLineAfterAFloodIsObeyed) {
    streamFastest();
    const auto before = b().dataFrames().back();
    std::mt19937 rng(11);
    std::string flood;
    for (int k = 0; k < 1500; ++k) {
        std::string line = k % 2 ? "N 1601" : "TRIG 4 R 512 8 A 50";
        for (std::size_t i = rng() % 30; i > 0; --i) line.push_back(static_cast<char>('#' + rng() % 60));
        flood += line + "\n";
    }
    flood += "CH 0,1,2,3,4";  // and no line feed
    b().mega().input(reinterpret_cast<const std::uint8_t*>(flood.data()), flood.size());
    ASSERT_TRUE(b().pumpUntil([&] { return b().mega().pendingInput() == 0; }, 10s));
    b().pump(1000ms);
    const auto banners = b().count(banner);
    b().send("ID?");
    EXPECT_TRUE(b().pumpUntil([&] { return b().count(banner) > banners; }, 1s)) << "the first line after the flood";
    b().clear();
    ASSERT_TRUE(b().pumpUntil([&] { return b().dataFrames().size() >= 2; }));
    const Frame f = b().dataFrames().back();
    EXPECT_EQ(f.pins, before.pins);
    EXPECT_EQ(f.n, before.n);
    EXPECT_EQ(f.tps, before.tps);
    EXPECT_EQ(f.ttop, before.ttop);
}

// A firmware that hangs is reset by its watchdog: the board sends its banner again and, told the
// set-up again as the program tells it on a new connection, streams as before.
TEST_F(Bursts, AHangEndsInTheWatchdogsResetAndTheBanner) {
    streamFastest();
    const auto before = b().dataFrames().back();
    const auto banners = b().count(banner);
    b().mega().hang();
    b().clear();
    b().pump(500ms);
    EXPECT_TRUE(b().dataFrames().empty()) << "frames from a hung board";
    ASSERT_TRUE(b().pumpUntil([&] { return b().count(banner) > banners; }, 2s)) << "no banner after the hang";
    EXPECT_EQ(b().mega().resets(), 1u);
    ScopeRig rig;
    Scope& s = rig.s();
    s.genOn.set(true);
    s.tdiv.set(50e-6);
    rig.lines();
    s.sendAll();
    const auto lines = rig.lines();
    const auto frames = sendBurst(lines);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().pins, before.pins);
    EXPECT_EQ(frames.back().n, before.n);
}
