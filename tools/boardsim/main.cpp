// boardsim: a simulated instrument board on a pseudo-terminal, for developing and testing the
// serial link without the hardware. See --help.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "board.hpp"
#include "pty.hpp"

namespace {

constexpr std::string_view usage = R"(Usage: boardsim --link PATH [options]

Simulates the instrument board (a Mega running firmware 2.1) on a pseudo-terminal whose slave
side is reachable as the symbolic link PATH (e.g. /dev/ttyACM7, or a file in a test folder).
It answers the hello "ID?" with its banner, obeys the command lines (MODE, CH, N, RATE, TRIG,
RUN, STOP, GEN, SQ, VBG), streams "TV37" frames paced like the real sample rate (triggered
blocks, or with MODE L a continuous stream of short blocks), and "TVDM" readings in the
multimeter modes. Its own bandgap is exactly 1.100 V: a VBG line moves the rail it reports, and
the banner names the bandgap until the simulator ends.

Options:
  --link PATH             where the device appears (required); an existing non-link is refused
  --log FILE              append every command line received to FILE (events start with "# ")
  --version TEXT          firmware version in the banner (default 2.1; "" for a bare banner);
                          before 2.1 the board has no MODE L nor VBG, keeps an output it cannot
                          make at its old signal, and auto waits about two captures for an edge
  --silent                a device that never answers nor streams
  --banner-on-open SEC    also print the banner SEC seconds after the port is opened, like a
                          Mega that resets on open
  --pin P=SIGNAL          signal on analog pin P (0-15). SIGNAL is one of
                            sine:HZ:VPP:OFFSET  square:HZ:VPP:OFFSET[:DUTY]
                            triangle:HZ:VPP:OFFSET  dc:VOLTS
                          optionally followed by @SIGMA (Gaussian noise, volts)
                          default: A0 sine:1000:2:2.5@0.005, A1 square:500:3:2@0.005,
                          others dc:1@0.003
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
  --unplug-after SEC      unplug SEC seconds after each plug-in (remove the link, close the pty)
  --replug-after SEC      plug in again SEC seconds after an unplug (default 1)
  --cycles N              unplug/replug cycles to run (default 1; 0 = forever)
  --seed N                random seed (default 1)
  --quiet                 no status lines on standard error
  --help                  this text

Signals: SIGUSR1 unplugs now, SIGUSR2 plugs in again now; SIGINT and SIGTERM end the program
and remove the link.
)";

volatile std::sig_atomic_t quitFlag = 0;
volatile std::sig_atomic_t unplugFlag = 0;
volatile std::sig_atomic_t replugFlag = 0;

double mono() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

template <class T>
std::optional<T> number(std::string_view s) {
    T v{};
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

struct Options {
    std::string link;
    std::string log;
    bool quiet = false;
    std::optional<double> bannerOnOpen;
    double corruptPct = 0;
    double noisePct = 0;
    std::optional<double> unplugAfter;
    double replugAfter = 1;
    long cycles = 1;
    boardsim::BoardConfig board;
};

std::optional<Options> parseArgs(int argc, char** argv) {
    Options o;
    const auto fail = [](const std::string& msg) {
        std::cerr << "boardsim: " << msg << " (see --help)\n";
        return std::nullopt;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string_view(argv[++i]);
        };
        const auto numberArg = [&](double& out, double lo, double hi) {
            const auto v = value();
            const auto d = v ? number<double>(*v) : std::nullopt;
            if (!d || *d < lo || *d > hi) return false;
            out = *d;
            return true;
        };
        double d = 0;
        if (a == "--help" || a == "-h") {
            std::cout << usage;
            std::exit(0);
        } else if (a == "--link") {
            const auto v = value();
            if (!v || v->empty()) return fail("--link needs a path");
            o.link = *v;
        } else if (a == "--log") {
            const auto v = value();
            if (!v || v->empty()) return fail("--log needs a file");
            o.log = *v;
        } else if (a == "--version") {
            const auto v = value();
            if (!v) return fail("--version needs a text");
            o.board.version = *v;
        } else if (a == "--silent") {
            o.board.silent = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--banner-on-open") {
            if (!numberArg(d, 0, 60)) return fail("--banner-on-open needs seconds");
            o.bannerOnOpen = d;
        } else if (a == "--pin") {
            const auto v = value();
            const auto eq = v ? v->find('=') : std::string_view::npos;
            if (eq == std::string_view::npos) return fail("--pin needs P=SIGNAL");
            const auto pin = number<int>(v->substr(0, eq));
            const auto sig = boardsim::Signal::parse(v->substr(eq + 1));
            if (!pin || *pin < 0 || *pin > 15 || !sig) return fail("bad --pin " + std::string(*v));
            o.board.signals[static_cast<std::size_t>(*pin)] = *sig;
        } else if (a == "--vcc") {
            if (!numberArg(d, 1000, 6000)) return fail("--vcc needs millivolts");
            o.board.vccMv = static_cast<int>(d);
        } else if (a == "--ohms") {
            if (!numberArg(o.board.ohms, -1, 1e9)) return fail("--ohms needs a value");
        } else if (a == "--diode") {
            if (!numberArg(o.board.diodeV, -1, 10)) return fail("--diode needs a value");
        } else if (a == "--farads") {
            if (!numberArg(o.board.farads, -1, 1)) return fail("--farads needs a value");
        } else if (a == "--dut") {
            const auto v = value();
            const auto dut = v ? boardsim::Dut::parse(*v) : std::nullopt;
            if (!dut) return fail("--dut needs lowpass:FC or amp:GAIN:FC");
            o.board.dut = *dut;
        } else if (a == "--hz") {
            if (!numberArg(o.board.counterHz, 0, 1e7)) return fail("--hz needs a value");
        } else if (a == "--corrupt") {
            if (!numberArg(o.corruptPct, 0, 100)) return fail("--corrupt needs a percentage");
        } else if (a == "--noise") {
            if (!numberArg(o.noisePct, 0, 100)) return fail("--noise needs a percentage");
        } else if (a == "--unplug-after") {
            if (!numberArg(d, 0, 1e6)) return fail("--unplug-after needs seconds");
            o.unplugAfter = d;
        } else if (a == "--replug-after") {
            if (!numberArg(o.replugAfter, 0, 1e6)) return fail("--replug-after needs seconds");
        } else if (a == "--cycles") {
            const auto v = value();
            const auto n = v ? number<long>(*v) : std::nullopt;
            if (!n || *n < 0) return fail("--cycles needs a count");
            o.cycles = *n;
        } else if (a == "--seed") {
            const auto v = value();
            const auto n = v ? number<std::uint64_t>(*v) : std::nullopt;
            if (!n) return fail("--seed needs a number");
            o.board.seed = *n;
        } else {
            return fail("unknown option " + std::string(a));
        }
    }
    if (o.link.empty()) return fail("--link is required");
    return o;
}

class Sim {
public:
    explicit Sim(Options o) : opt_(std::move(o)), board_(opt_.board), rng_(opt_.board.seed ^ 0x9E3779B97F4A7C15ull) {
        if (!opt_.log.empty()) log_.open(opt_.log, std::ios::app);
    }

    int run() {
        if (!opt_.log.empty() && !log_) {
            std::cerr << "boardsim: cannot write " << opt_.log << "\n";
            return 1;
        }
        if (!plug()) return 1;
        long cyclesDone = 0;
        const auto moreCycles = [&] { return opt_.cycles == 0 || cyclesDone < opt_.cycles; };
        std::optional<double> unplugAt = schedule(opt_.unplugAfter);
        std::optional<double> replugAt;
        while (!quitFlag) {
            const double now = mono();
            if (pty_.master() >= 0) {
                replugFlag = 0;
                const bool timed = unplugAt && now >= *unplugAt;
                if (unplugFlag || timed) {
                    unplugFlag = 0;
                    unplugAt.reset();
                    unplug();
                    ++cyclesDone;
                    // A timed unplug plugs back in by itself; after SIGUSR1 we wait for SIGUSR2.
                    if (timed) replugAt = now + opt_.replugAfter;
                    continue;
                }
                step(now);
                continue;
            }
            unplugFlag = 0;
            if (replugFlag || (replugAt && now >= *replugAt)) {
                replugFlag = 0;
                replugAt.reset();
                if (!plug()) return 1;
                if (moreCycles()) unplugAt = schedule(opt_.unplugAfter);
                continue;
            }
            ::usleep(20'000);
        }
        unplug();
        return 0;
    }

private:
    std::optional<double> schedule(std::optional<double> after) const {
        if (!after) return std::nullopt;
        return mono() + *after;
    }

    bool plug() {
        std::string error;
        if (!pty_.plug(opt_.link, error)) {
            std::cerr << "boardsim: " << error << "\n";
            return false;
        }
        open_ = false;
        event("plugged in as " + opt_.link + " -> " + pty_.slaveName());
        return true;
    }

    void unplug() {
        if (pty_.master() < 0) return;
        pty_.unplug();
        open_ = false;
        out_.clear();
        event("unplugged");
    }

    void event(const std::string& what) {
        if (!opt_.quiet) std::cerr << "boardsim: " << what << "\n";
        if (log_) log_ << "# " << what << std::endl;
    }

    /// One turn of the loop while plugged in: notice opens and closes, read commands, send packets.
    void step(double now) {
        const int fd = pty_.master();
        short events = POLLIN;
        if (!out_.empty()) events |= POLLOUT;
        pollfd p{fd, events, 0};
        double wake = board_.nextWake(now);
        if (bannerAt_) wake = std::min(wake, *bannerAt_);
        const int timeoutMs = open_ ? static_cast<int>(std::clamp((wake - now) * 1000.0, 1.0, 50.0)) : 20;
        if (::poll(&p, 1, timeoutMs) < 0) return;
        now = mono();

        // With no program on the slave side the master reports a hang-up (and reads fail with EIO).
        const bool slaveOpen = !(p.revents & POLLHUP);
        if (slaveOpen != open_) {
            open_ = slaveOpen;
            out_.clear();
            lineBuf_.clear();
            if (open_) {
                board_.reset(now);
                if (opt_.bannerOnOpen) bannerAt_ = now + *opt_.bannerOnOpen;
                event("port opened");
            } else {
                bannerAt_.reset();
                event("port closed");
            }
        }
        if (!open_) {
            if (p.revents & POLLHUP) ::usleep(20'000);  // poll returns at once while hung up
            return;
        }
        if (p.revents & POLLIN) readCommands(fd, now);
        if (bannerAt_ && now >= *bannerAt_) {
            bannerAt_.reset();
            if (!opt_.board.silent) queue(board_.bannerBytes(), false);
        }
        // The firmware blocks on a full USB buffer, so nothing new is captured while bytes wait.
        if (out_.empty()) {
            if (auto pkt = board_.due(now)) queue(std::move(*pkt), true);
        }
        flush(fd);
    }

    void readCommands(int fd, double now) {
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\n') {
                if (!lineBuf_.empty() && lineBuf_.back() == '\r') lineBuf_.pop_back();
                if (log_) log_ << lineBuf_ << std::endl;
                const auto reply = board_.command(lineBuf_, now);
                if (!reply.empty()) queue(reply, false);
                lineBuf_.clear();
            } else if (lineBuf_.size() < 256) {
                lineBuf_.push_back(c);
            }
        }
    }

    void queue(std::vector<std::uint8_t> bytes, bool packet) {
        std::uniform_real_distribution<double> pct(0.0, 100.0);
        if (packet && opt_.noisePct > 0 && pct(rng_) < opt_.noisePct) {
            const int count = std::uniform_int_distribution<int>(1, 32)(rng_);
            for (int k = 0; k < count; ++k) out_.push_back(static_cast<std::uint8_t>(rng_()));
        }
        if (packet && opt_.corruptPct > 0 && pct(rng_) < opt_.corruptPct && bytes.size() > 6) {
            // Change one byte after the magic so the checksum no longer fits. Fletcher-16 sums
            // modulo 255, so 0x00 and 0xFF are the same to it: never swap one for the other.
            const auto at = std::uniform_int_distribution<std::size_t>(4, bytes.size() - 1)(rng_);
            const std::uint8_t old = bytes[at];
            std::uint8_t now = old;
            while (now == old || (now == 0xFF && old == 0x00) || (now == 0x00 && old == 0xFF))
                now = static_cast<std::uint8_t>(rng_());
            bytes[at] = now;
        }
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }

    void flush(int fd) {
        if (out_.empty()) return;
        const ssize_t n = ::write(fd, out_.data(), out_.size());
        if (n > 0) out_.erase(out_.begin(), out_.begin() + n);
    }

    Options opt_;
    boardsim::Board board_;
    boardsim::Pty pty_;
    std::mt19937_64 rng_;
    std::ofstream log_;
    bool open_ = false;
    std::optional<double> bannerAt_;
    std::string lineBuf_;
    std::vector<std::uint8_t> out_;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<Options> opt = parseArgs(argc, argv);
    if (!opt) return 2;
    std::signal(SIGINT, [](int) { quitFlag = 1; });
    std::signal(SIGTERM, [](int) { quitFlag = 1; });
    std::signal(SIGUSR1, [](int) { unplugFlag = 1; });
    std::signal(SIGUSR2, [](int) { replugFlag = 1; });
    std::signal(SIGPIPE, SIG_IGN);
    Sim sim(std::move(*opt));
    return sim.run();
}
