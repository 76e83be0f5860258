// boardsim: a simulated instrument board on a pseudo-terminal, for developing and testing the
// serial link without the hardware. See --help.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "core/tv_board.h"
#include "core/tv_command.h"
#include "simboard/session.hpp"

namespace {

// The text is raw string literals with TV_FIRMWARE_VERSION pasted between them at compile time, so
// that macro must stay a string literal. The shared simboard::help pieces are appended in between,
// and the order of the += lines is the order on screen.
std::string usage() {
    std::string u = R"(Usage: boardsim --link PATH [options]

Simulates the instrument board (a Mega running firmware )" TV_FIRMWARE_VERSION R"() on a pseudo-terminal whose slave
side is reachable as the symbolic link PATH (e.g. /dev/ttyACM7, or a file in a test folder).
It answers the hello "ID?" with its banner, obeys the command lines (MODE, CH, N, RATE, TRIG,
RUN, STOP, GEN, SQ, VBG), streams "TV37" frames paced like the real sample rate (triggered
blocks, or with MODE L a continuous stream of short blocks), and "TVDM" readings in the
multimeter modes. Its own bandgap is exactly 1.100 V: a VBG line moves the rail it reports, and
the banner names the bandgap until the simulator ends.

Options:
)";
    u += simboard::help::link;
    u += simboard::help::log;
    u += R"(  --version TEXT          firmware version in the banner (default )" TV_FIRMWARE_VERSION
         R"(; "" for a bare banner);
                          before 2.1 the board has no MODE L nor VBG, keeps an output it cannot
                          make at its old signal, and auto waits about two captures for an edge
  --silent                a device that never answers nor streams
  --banner-on-open SEC    also print the banner SEC seconds after the port is opened, like a
                          Mega that resets on open
)";
    u += simboard::help::pin;
    u += R"(
  --dut MODEL             a device under test: A0 carries the stimulus (the GEN output through
                          the suggested 2 x 220 ohm / 470 nF filter, or else the SQ output),
                          A1 the device's answer. MODEL is lowpass:FC (first order, FC hertz)
                          or amp:GAIN:FC (gain, negative to invert, at mid-rail, rolling off
                          at FC); noise is that of the pins' --pin signals
  --vcc MV                the supply rail, millivolts (default 4980), reported as it is
                          until a VBG other than 1100 moves it
  --ohms R                resistance seen by MODE R (negative: open leads; default 4700)
  --diode V               forward voltage seen by MODE D (negative: open; default 0.62)
  --farads C              capacitance seen by MODE C (negative: open; default 1e-6)
  --hz F                  frequency seen by MODE F (0: no edges; default 1000)
  --corrupt PCT           damage this percentage of packets (one byte, checksum no longer fits)
  --noise PCT             put random bytes between packets before this percentage of them
)";
    u += simboard::help::plugging;
    u += "  --seed N                random seed (default 1)\n";
    u += simboard::help::last;
    u += "\n";
    u += simboard::help::signals;
    u += "\n";
    return u;
}

// Signals and seed exist both in shared and in board. The shared copies are the ones the command
// line fills, and parseArgs copies them over board's at the end.
struct Options {
    simboard::SharedOptions shared;
    // Empty means no extra banner, while 0 is a real delay: the banner is then due as soon as the
    // port opens.
    std::optional<double> bannerOnOpen;
    double corruptPct = 0;
    double noisePct = 0;
    boardsim::BoardConfig board;
};

std::optional<Options> parseArgs(int argc, char** argv) {
    Options o;
    // Handles the options that belong to this program alone. It returns unknown for a name it does
    // not recognise, taken once the option is stored, and the result of args.fail for a missing or
    // out-of-range value.
    const auto own = [&](std::string_view a, simboard::Args& args) {
        double d = 0;
        if (a == "--version") {
            const auto v = args.value();
            if (!v) return args.fail("--version needs a text");
            o.board.version = *v;
        } else if (a == "--silent") {
            o.board.silent = true;
        } else if (a == "--banner-on-open") {
            if (!args.number(d, 0, 60)) return args.fail("--banner-on-open needs seconds");
            o.bannerOnOpen = d;
        } else if (a == "--vcc") {
            if (!args.number(d, 1000, 6000)) return args.fail("--vcc needs millivolts");
            // The cast drops any fraction, so 4980.7 becomes 4980.
            o.board.vccMv = static_cast<int>(d);
        } else if (a == "--ohms") {
            // The range starts at -1 because a negative value stands for open leads; the diode and
            // capacitor options do the same.
            if (!args.number(o.board.ohms, -1, 1e9)) return args.fail("--ohms needs a value");
        } else if (a == "--diode") {
            if (!args.number(o.board.diodeV, -1, 10)) return args.fail("--diode needs a value");
        } else if (a == "--farads") {
            if (!args.number(o.board.farads, -1, 1)) return args.fail("--farads needs a value");
        } else if (a == "--dut") {
            const auto v = args.value();
            // A missing value and a malformed model both end up as nullopt, so one message covers
            // both.
            const auto dut = v ? boardsim::Dut::parse(*v) : std::nullopt;
            if (!dut) return args.fail("--dut needs lowpass:FC or amp:GAIN:FC");
            o.board.dut = *dut;
        } else if (a == "--hz") {
            if (!args.number(o.board.counterHz, 0, 1e7)) return args.fail("--hz needs a value");
        } else if (a == "--corrupt") {
            if (!args.number(o.corruptPct, 0, 100)) return args.fail("--corrupt needs a percentage");
        } else if (a == "--noise") {
            if (!args.number(o.noisePct, 0, 100)) return args.fail("--noise needs a percentage");
        } else {
            return simboard::Parsed::unknown;
        }
        return simboard::Parsed::taken;
    };
    if (!simboard::parseCommandLine(argc, argv, "boardsim", usage(), o.shared, own)) return std::nullopt;
    // This must follow parsing, since shared holds the user's choices only then; it replaces
    // board's own defaults.
    o.board.signals = o.shared.signals;
    o.board.seed = o.shared.seed;
    return o;
}

// Joins the port to the board model. Received bytes become lines for Board::command, whose replies
// are queued directly; timed packets come from Board::due in step and pass through queuePacket,
// the only place where damage and noise are added.
class Sim : public simboard::Session {
public:
    // Members are initialised in declaration order, and board_ and rng_ both read opt_, so opt_
    // must stay declared before them. The base takes o.shared before o is moved from. The seed is
    // XORed with a constant so that rng_ does not repeat the sequence of a generator given the
    // plain seed, yet a run stays repeatable.
    explicit Sim(Options o)
        : Session("boardsim", o.shared),
          opt_(std::move(o)),
          board_(opt_.board),
          rng_(opt_.board.seed ^ 0x9E3779B97F4A7C15ull) {
        tv_line_reset(&line_);
    }

private:
    // A half-received line from before must not run into the first command of the new connection.
    void portOpened(double now) override {
        tv_line_reset(&line_);
        board_.reset(now);
        if (opt_.bannerOnOpen) bannerAt_ = now + *opt_.bannerOnOpen;
    }

    // Dropping bannerAt_ keeps a banner still waiting from going out after the port has closed.
    // The board itself is reset at the next opening.
    void portClosed() override {
        tv_line_reset(&line_);
        bannerAt_.reset();
    }

    /// One turn of the loop while plugged in: notice opens and closes, read commands, send packets.
    bool step(double now) override {
        double wake = board_.nextWake(now);
        if (bannerAt_) wake = std::min(wake, *bannerAt_);
        // Waits until the next planned event, within 1 to 50 ms: an event 3.9 ms ahead gives 3,
        // one already past gives 1, and one far in the future gives 50. Rounding down can wake the
        // loop slightly early, which is harmless because due() is asked again next turn.
        const int timeoutMs = open() ? static_cast<int>(std::clamp((wake - now) * 1000.0, 1.0, 50.0)) : 20;
        if (!service(timeoutMs)) return true;
        if (!open()) {
            ::usleep(20'000);  // poll returns at once while hung up
            return true;
        }
        // The wait above can take tens of milliseconds, so the time is read again before deciding
        // what is due.
        now = simboard::mono();
        if (bannerAt_ && now >= *bannerAt_) {
            // Cleared even for a silent board, or the past time would hold the wait at its 1 ms
            // minimum.
            bannerAt_.reset();
            if (!opt_.board.silent) queue(board_.bannerBytes());
        }
        // The firmware blocks on a full USB buffer, so nothing new is captured while bytes wait.
        if (queued() == 0) {
            if (auto pkt = board_.due(now)) queuePacket(std::move(*pkt));
        }
        flush();
        return true;
    }

    // One call may bring part of a line or several lines; line_ keeps the unfinished part until
    // the next call. Lines completed in the same call share one timestamp.
    void received(const std::uint8_t* bytes, std::size_t count, double now) override {
        // Assembled as the firmware does: a line too long for it, or with a NUL in it, is dropped.
        for (std::size_t i = 0; i < count; ++i) {
            if (!tv_line_feed(&line_, bytes[i])) continue;
            const auto reply = board_.command(line_.text, now);
            if (!reply.empty()) queue(reply);
        }
    }

    /// A packet, damaged and preceded by noise as --corrupt and --noise ask.
    void queuePacket(std::vector<std::uint8_t> bytes) {
        std::uniform_real_distribution<double> pct(0.0, 100.0);
        // Draws lie in [0, 100), so 100 percent hits every packet. Testing for zero first means an
        // unused option takes no numbers from rng_.
        if (opt_.noisePct > 0 && pct(rng_) < opt_.noisePct) {
            const int count = std::uniform_int_distribution<int>(1, 32)(rng_);
            std::vector<std::uint8_t> noise;
            for (int k = 0; k < count; ++k) noise.push_back(static_cast<std::uint8_t>(rng_()));
            queue(noise);
        }
        // The size test keeps the index range below valid: a 7-byte packet offers positions 4 to
        // 6, which leaves its first four bytes intact.
        if (opt_.corruptPct > 0 && pct(rng_) < opt_.corruptPct && bytes.size() > 6) {
            // Change one byte after the magic so the checksum no longer fits. Fletcher-16 sums
            // modulo 255, so 0x00 and 0xFF are the same to it: never swap one for the other.
            const auto at = std::uniform_int_distribution<std::size_t>(4, bytes.size() - 1)(rng_);
            const std::uint8_t old = bytes[at];
            std::uint8_t now = old;
            // For an old value of 0x00 or 0xFF this leaves 254 possible bytes, for others 255, so
            // the loop soon ends.
            while (now == old || (now == 0xFF && old == 0x00) || (now == 0x00 && old == 0xFF))
                now = static_cast<std::uint8_t>(rng_());
            bytes[at] = now;
        }
        queue(bytes);
    }

    Options opt_;
    boardsim::Board board_;
    std::mt19937_64 rng_;
    // Set by portOpened, and emptied once the banner falls due or the port closes.
    std::optional<double> bannerAt_;
    // The command line being assembled, carried over between calls of received.
    tv_line_t line_{};
};

}  // namespace

int main(int argc, char** argv) { return simboard::runMain<Sim>(argc, argv, parseArgs); }
