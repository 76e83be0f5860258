// avrboard: the real firmware on a simulated Arduino Mega 2560, its USB serial port on a
// pseudo-terminal, at the pace of a real board. See --help.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mega.hpp"
#include "pty.hpp"
#include "signal.hpp"

namespace {

constexpr std::string_view usage = R"(Usage: avrboard --link PATH [options]

Runs the instrument firmware on a simulated Arduino Mega 2560 (simavr, 16 MHz, real-time pace).
Its USB serial port is a pseudo-terminal whose slave side is reachable as the symbolic link PATH
(e.g. /dev/ttyACM7). Opening the port resets the board, as on a Mega.

Options:
  --link PATH             where the device appears (required); an existing non-link is refused
  --firmware ELF          the firmware to run (default: the image built beside this program)
  --bootloader HEX        also put this bootloader in the boot section and start every reset in
                          it, as on a Mega (the Mega's stk500v2 bootloader, for firmware/upload)
  --log FILE              append every command line received to FILE (events start with "# ")
  --pin P=SIGNAL          signal on analog pin P (0-15). SIGNAL is one of
                            sine:HZ:VPP:OFFSET  square:HZ:VPP:OFFSET[:DUTY]
                            triangle:HZ:VPP:OFFSET  dc:VOLTS
                          optionally followed by @SIGMA (Gaussian noise, volts)
                          default: A0 sine:1000:2:2.5@0.005, A1 square:500:3:2@0.005,
                          others dc:1@0.003; on A2 the signal is applied at the multimeter tip
  --vcc MV                the supply rail and converter reference, millivolts (default 4980)
  --vcc-step SEC:MV       the rail moves to MV millivolts SEC seconds after start (a USB supply
                          sagging under a new load)
  --bandgap MV            the chip's bandgap reference, millivolts (default 1100; the datasheet
                          allows 1000 to 1200, so a real board's rail reads up to 9 % off until
                          calibrated)
  --eeprom FILE           keep the chip's EEPROM in FILE (4096 bytes) across runs, as a board
                          keeps it unpowered; read at start when it exists, written when it
                          changes. Without it the EEPROM starts blank (0xFF) and lasts this run,
                          across resets and unplugging
  --loop D10:AK           the generator (D10) through the 2 x 220 ohm / 470 nF filter into AK
  --loop D6:AK            the square wave (D6) straight into analog input AK
  --dut lowpass:FC[:D6]   a device under test for frequency-response sweeps: A0 carries the
                          generator (D10) through the 2 x 220 ohm / 470 nF filter, A1 that
                          through a first-order low-pass with its corner at FC hertz; noise is
                          that of the pins' --pin signals. With :D6 the square wave drives it
                          and A0 is wired to D6
  --ohms R                a resistor between the multimeter tip and COM (negative: open leads)
  --diode V               a diode (anode at the tip) with forward voltage V at 2 mA (negative: open)
  --farads C              a capacitor between tip and COM (negative: open leads)
  --hz F                  a square wave of F hertz on the counter input D47, up to 6.4e6
                          (0: no edges; default 1000)
  --unplug-after SEC      unplug SEC seconds after each plug-in (remove the link, close the pty)
  --replug-after SEC      plug in again SEC seconds after an unplug (default 1)
  --cycles N              unplug/replug cycles to run (default 1; 0 = forever)
  --hang-after SEC        stop the firmware SEC simulated seconds after each reset, as a fault
                          would (interrupts off, the processor in a loop); the watchdog, if the
                          firmware armed it, resets the board
  --unthrottled           run as fast as the host allows instead of at the real pace
  --seed N                random seed for the pin noise (default 1)
  --quiet                 no status lines on standard error
  --help                  this text

Signals: SIGUSR1 unplugs now, SIGUSR2 plugs in again now; SIGINT and SIGTERM end the program
and remove the link. Without --ohms, --diode or --farads the tip sees A2's signal; with one,
A2 carries 2.5 mV of converter noise.
)";

volatile std::sig_atomic_t quitFlag = 0;
volatile std::sig_atomic_t unplugFlag = 0;
volatile std::sig_atomic_t replugFlag = 0;

/// The line the host set up on the port: the rate, and bits per byte with start, parity and stop.
std::optional<std::pair<double, int>> hostLine(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return std::nullopt;
    static const std::vector<std::pair<speed_t, double>> rates{
        {B1200, 1200},     {B2400, 2400},     {B4800, 4800},       {B9600, 9600},       {B19200, 19200},
        {B38400, 38400},   {B57600, 57600},   {B115200, 115200},   {B230400, 230400},   {B460800, 460800},
        {B500000, 500000}, {B921600, 921600}, {B1000000, 1000000}, {B2000000, 2000000}};
    const speed_t speed = ::cfgetospeed(&t);
    const auto it = std::find_if(rates.begin(), rates.end(), [&](const auto& r) { return r.first == speed; });
    if (it == rates.end()) return std::nullopt;
    const int data = (t.c_cflag & CSIZE) == CS5 ? 5 : (t.c_cflag & CSIZE) == CS6 ? 6 : (t.c_cflag & CSIZE) == CS7 ? 7 : 8;
    return std::pair{it->second, 1 + data + ((t.c_cflag & PARENB) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1)};
}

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
    bool unthrottled = false;
    std::optional<double> unplugAfter;
    std::optional<double> hangAfter;
    double replugAfter = 1;
    long cycles = 1;
    avrboard::MegaConfig mega;
};

/// The firmware image the build put beside this program (build/firmware beside build/tools).
std::string builtFirmware() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const auto beside = self.parent_path().parent_path().parent_path() / "firmware" / "tavrel_fw.elf";
        if (std::filesystem::exists(beside, ec)) return beside.string();
    }
#ifdef TAVREL_FW_ELF
    return TAVREL_FW_ELF;
#else
    return {};
#endif
}

std::optional<Options> parseArgs(int argc, char** argv) {
    Options o;
    bool firmwareGiven = false;
    const auto fail = [](const std::string& msg) {
        std::cerr << "avrboard: " << msg << " (see --help)\n";
        return std::nullopt;
    };
    const auto setPart = [&](avrboard::Part::Kind kind, double v) {
        if (o.mega.part) return false;
        o.mega.part = v < 0 ? avrboard::Part{avrboard::Part::Kind::open, 0} : avrboard::Part{kind, v};
        return true;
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
        } else if (a == "--firmware") {
            const auto v = value();
            if (!v || v->empty()) return fail("--firmware needs an ELF file");
            o.mega.firmware = *v;
            firmwareGiven = true;
        } else if (a == "--bootloader") {
            const auto v = value();
            if (!v || v->empty()) return fail("--bootloader needs a hex file");
            o.mega.bootloader = *v;
        } else if (a == "--log") {
            const auto v = value();
            if (!v || v->empty()) return fail("--log needs a file");
            o.log = *v;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--unthrottled") {
            o.unthrottled = true;
        } else if (a == "--pin") {
            const auto v = value();
            const auto eq = v ? v->find('=') : std::string_view::npos;
            if (eq == std::string_view::npos) return fail("--pin needs P=SIGNAL");
            const auto pin = number<int>(v->substr(0, eq));
            const auto sig = boardsim::Signal::parse(v->substr(eq + 1));
            if (!pin || *pin < 0 || *pin > 15 || !sig) return fail("bad --pin " + std::string(*v));
            o.mega.signals[static_cast<std::size_t>(*pin)] = *sig;
        } else if (a == "--vcc") {
            if (!numberArg(d, 1800, 5500)) return fail("--vcc needs millivolts (1800 to 5500)");
            o.mega.vccMv = static_cast<int>(d);
        } else if (a == "--vcc-step") {
            const auto v = value();
            const auto colon = v ? v->find(':') : std::string_view::npos;
            const auto sec = colon != std::string_view::npos ? number<double>(v->substr(0, colon)) : std::nullopt;
            const auto mv = colon != std::string_view::npos ? number<int>(v->substr(colon + 1)) : std::nullopt;
            if (!sec || !mv || *sec < 0 || *mv < 1800 || *mv > 5500)
                return fail("--vcc-step needs SEC:MV (MV 1800 to 5500)");
            o.mega.vccStep = std::make_pair(*sec, *mv);
        } else if (a == "--bandgap") {
            if (!numberArg(d, 900, 1300)) return fail("--bandgap needs millivolts (900 to 1300)");
            o.mega.bandgapMv = static_cast<int>(d);
        } else if (a == "--eeprom") {
            const auto v = value();
            if (!v || v->empty()) return fail("--eeprom needs a file");
            o.mega.eepromFile = *v;
        } else if (a == "--loop") {
            const auto v = value();
            const auto colon = v ? v->find(":A") : std::string_view::npos;
            const auto pin = colon != std::string_view::npos ? number<int>(v->substr(colon + 2)) : std::nullopt;
            if (!pin || *pin < 0 || *pin > 15) return fail("--loop needs D10:AK or D6:AK");
            const auto out = v->substr(0, colon);
            if (out == "D10")
                o.mega.loopD10 = *pin;
            else if (out == "D6")
                o.mega.loopD6 = *pin;
            else
                return fail("--loop takes D10 or D6");
        } else if (a == "--dut") {
            auto v = value();
            if (v && v->ends_with(":D6")) {
                o.mega.dutFromD6 = true;
                v = v->substr(0, v->size() - 3);
            }
            const auto fc = v && v->starts_with("lowpass:") ? number<double>(v->substr(8)) : std::nullopt;
            if (!fc || !(*fc > 0) || !std::isfinite(*fc)) return fail("--dut needs lowpass:FC[:D6] (FC in hertz)");
            o.mega.dutLowpassHz = *fc;
        } else if (a == "--ohms") {
            if (!numberArg(d, -1e12, 1e12) || !setPart(avrboard::Part::Kind::resistor, d))
                return fail("--ohms needs a value, and only one part goes between tip and COM");
        } else if (a == "--diode") {
            if (!numberArg(d, -1e3, 5) || !setPart(avrboard::Part::Kind::diode, d))
                return fail("--diode needs a value up to 5 V, and only one part goes between tip and COM");
        } else if (a == "--farads") {
            if (!numberArg(d, -1e3, 10) || !setPart(avrboard::Part::Kind::capacitor, d))
                return fail("--farads needs a value, and only one part goes between tip and COM");
        } else if (a == "--hz") {
            // T5 counts up to f_clk / 2.5; beyond that the chip's synchroniser misses edges.
            if (!numberArg(o.mega.counterHz, 0, 6.4e6)) return fail("--hz needs a frequency (0 to 6.4e6)");
        } else if (a == "--unplug-after") {
            if (!numberArg(d, 0, 1e6)) return fail("--unplug-after needs seconds");
            o.unplugAfter = d;
        } else if (a == "--hang-after") {
            if (!numberArg(d, 0, 1e6)) return fail("--hang-after needs seconds");
            o.hangAfter = d;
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
            o.mega.seed = *n;
        } else {
            return fail("unknown option " + std::string(a));
        }
    }
    if (o.link.empty()) return fail("--link is required");
    if (!firmwareGiven && o.mega.bootloader.empty()) o.mega.firmware = builtFirmware();
    if (o.mega.firmware.empty() && o.mega.bootloader.empty())
        return fail("no firmware: build it (cmake --build build --target tavrel_fw) or give --firmware");
    if (o.mega.loopD10 && o.mega.loopD6 && *o.mega.loopD10 == *o.mega.loopD6)
        return fail("D10 and D6 cannot both loop into the same input");
    return o;
}

class Sim {
public:
    explicit Sim(Options o) : opt_(std::move(o)) {
        if (!opt_.log.empty()) log_.open(opt_.log, std::ios::app);
    }

    int run() {
        if (!opt_.log.empty() && !log_) {
            std::cerr << "avrboard: cannot write " << opt_.log << "\n";
            return 1;
        }
        std::string error;
        mega_ = avrboard::Mega::create(opt_.mega, error);
        if (!mega_) {
            std::cerr << "avrboard: " << error << "\n";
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
                if (!step()) return 3;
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
        return keepEeprom() ? 0 : 1;
    }

private:
    // Simulated time run between looks at the port: short enough that a command line waits
    // less than a millisecond, long enough that the system calls cost little.
    static constexpr std::uint64_t sliceCycles = 16'000;
    // When the host cannot keep up, at most this much lag is made up later at full speed.
    static constexpr double maxLag = 0.05;

    std::optional<double> schedule(std::optional<double> after) const {
        if (!after) return std::nullopt;
        return mono() + *after;
    }

    /// The EEPROM to its file, when it changed; a failed write ends the run, since a board that
    /// forgets its calibration unnoticed is what the file is there to prevent.
    bool keepEeprom() {
        if (mega_->saveEeprom()) return true;
        std::cerr << "avrboard: cannot write the EEPROM file\n";
        return false;
    }

    bool plug() {
        std::string error;
        if (!pty_.plug(opt_.link, error)) {
            std::cerr << "avrboard: " << error << "\n";
            return false;
        }
        open_ = false;
        // Plugging in powers the board up.
        mega_->reset();
        rebase();
        event("plugged in as " + opt_.link + " -> " + pty_.slaveName());
        return true;
    }

    void unplug() {
        if (pty_.master() < 0) return;
        keepEeprom();
        pty_.unplug();
        open_ = false;
        out_.clear();
        event("unplugged");
    }

    void rebase() {
        wall0_ = mono();
        sim0_ = mega_->now();
        if (opt_.hangAfter) hangAt_ = sim0_ + *opt_.hangAfter;
    }

    void event(const std::string& what) {
        if (!opt_.quiet) std::cerr << "avrboard: " << what << "\n";
        if (log_) log_ << "# " << what << std::endl;
    }

    /// One slice while plugged in: the port, then the processor, then wait for the wall clock.
    bool step() {
        service();
        if (!mega_->run(sliceCycles)) {
            event("the firmware stopped (crashed or ran off its code)");
            return false;
        }
        collect();
        flush();
        if (const double t = mono(); t >= nextEepromCheck_) {
            nextEepromCheck_ = t + 0.2;
            if (!keepEeprom()) return false;
        }
        if (hangAt_ && mega_->now() >= *hangAt_) {
            hangAt_.reset();
            mega_->hang();
            event("the firmware hangs");
        }
        if (mega_->overruns() != overrunsSeen_) {
            event("the board's receiver lost " + std::to_string(mega_->overruns() - overrunsSeen_) +
                  " byte(s): its buffer was full");
            overrunsSeen_ = mega_->overruns();
        }
        if (mega_->resets() != resetsSeen_) {
            resetsSeen_ = mega_->resets();
            event("the firmware reset itself (watchdog)");
            if (opt_.hangAfter) hangAt_ = mega_->now() + *opt_.hangAfter;
        }
        if (opt_.unthrottled) return true;
        const double ahead = (mega_->now() - sim0_) - (mono() - wall0_);
        if (ahead > 0) {
            wait(ahead);
        } else if (ahead < -maxLag) {
            // Forgets the lag beyond maxLag: the board then runs behind the clock by maxLag and
            // makes that up at full speed, after which it keeps the real pace again.
            wall0_ += -ahead - maxLag;
        }
        return true;
    }

    /// Notices the host opening and closing the port, takes its bytes.
    void service() {
        const int fd = pty_.master();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) < 0) return;
        // With no program on the slave side the master reports a hang-up (and reads fail with EIO).
        const bool slaveOpen = !(p.revents & POLLHUP);
        if (slaveOpen != open_) {
            open_ = slaveOpen;
            out_.clear();
            lineBuf_.clear();
            if (open_) {
                // The bridge pulses the reset line when the host opens the port (DTR).
                mega_->reset();
                rebase();
                mega_->takeOutput();
                event("port opened");
            } else {
                event("port closed");
            }
        }
        if (!open_ || !(p.revents & POLLIN)) return;
        // Bytes go to the chip at the rate the host opened the port at (the program's 1 Mbaud,
        // the uploader's 115 200), whatever the firmware set its receiver to.
        if (const auto line = hostLine(fd)) mega_->setLine(line->first, line->second);
        std::uint8_t buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return;
        mega_->input(buf, static_cast<std::size_t>(n));
        for (ssize_t i = 0; i < n; ++i) {
            const char c = static_cast<char>(buf[i]);
            if (c == '\n') {
                if (!lineBuf_.empty() && lineBuf_.back() == '\r') lineBuf_.pop_back();
                if (log_) log_ << lineBuf_ << std::endl;
                lineBuf_.clear();
            } else if (lineBuf_.size() < 256) {
                lineBuf_.push_back(c);
            }
        }
    }

    void collect() {
        auto bytes = mega_->takeOutput();
        // Nobody listens on a closed port; a host that stops reading loses bytes, as on the
        // board's USB bridge.
        if (!open_ || bytes.empty()) return;
        if (out_.size() + bytes.size() > avrboard::Mega::outputLimit) return;
        out_.insert(out_.end(), bytes.begin(), bytes.end());
    }

    void flush() {
        if (out_.empty() || !open_) return;
        const ssize_t n = ::write(pty_.master(), out_.data(), out_.size());
        if (n > 0) out_.erase(out_.begin(), out_.begin() + n);
    }

    /// Sleeps up to `seconds`, waking early when the host sends bytes.
    void wait(double seconds) {
        timespec ts{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
        if (open_) {
            pollfd p{pty_.master(), POLLIN, 0};
            ::ppoll(&p, 1, &ts, nullptr);
        } else {
            // A closed slave makes the master report a hang-up at once: poll would not wait.
            ::nanosleep(&ts, nullptr);
        }
    }

    Options opt_;
    std::unique_ptr<avrboard::Mega> mega_;
    boardsim::Pty pty_;
    std::ofstream log_;
    bool open_ = false;
    std::string lineBuf_;
    std::vector<std::uint8_t> out_;
    double wall0_ = 0;
    double sim0_ = 0;
    std::optional<double> hangAt_;
    std::uint64_t resetsSeen_ = 0;
    std::uint64_t overrunsSeen_ = 0;
    double nextEepromCheck_ = 0;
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
