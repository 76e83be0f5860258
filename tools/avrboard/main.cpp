// avrboard: the real firmware on a simulated Arduino Mega 2560, its USB serial port on a
// pseudo-terminal, at the pace of a real board. See --help.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mega.hpp"
#include "simboard/session.hpp"

namespace {

std::string usage() {
    std::string u = R"(Usage: avrboard --link PATH [options]

Runs the instrument firmware on a simulated Arduino Mega 2560 (simavr, 16 MHz, real-time pace).
Its USB serial port is a pseudo-terminal whose slave side is reachable as the symbolic link PATH
(e.g. /dev/ttyACM7). Opening the port resets the board, as on a Mega.

Options:
)";
    u += simboard::help::link;
    u += R"(  --firmware ELF          the firmware to run (default: the image built beside this program)
  --bootloader HEX        also put this bootloader in the boot section and start every reset in
                          it, as on a Mega (the Mega's stk500v2 bootloader, for firmware/upload)
)";
    u += simboard::help::log;
    u += simboard::help::pin;
    u += R"(; on A2 the signal is applied at the multimeter tip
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
)";
    u += simboard::help::plugging;
    u += R"(  --hang-after SEC        stop the firmware SEC simulated seconds after each reset, as a fault
                          would (interrupts off, the processor in a loop); the watchdog, if the
                          firmware armed it, resets the board
  --unthrottled           run as fast as the host allows instead of at the real pace
  --seed N                random seed for the pin noise (default 1)
)";
    u += simboard::help::last;
    u += "\n";
    u += simboard::help::signals;
    u += R"( Without --ohms, --diode or --farads the tip sees A2's signal; with one,
A2 carries 2.5 mV of converter noise.
)";
    return u;
}

/// The line the host set up on the port: the rate, and bits per byte with start, parity and stop.
std::optional<std::pair<double, int>> hostLine(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return std::nullopt;
    static const std::vector<std::pair<speed_t, double>> rates{
        {B1200, 1200},     {B2400, 2400},     {B4800, 4800},       {B9600, 9600},      {B19200, 19200},
        {B38400, 38400},   {B57600, 57600},   {B115200, 115200},   {B230400, 230400},  {B460800, 460800},
        {B500000, 500000}, {B921600, 921600}, {B1000000, 1000000}, {B2000000, 2000000}};
    const speed_t speed = ::cfgetospeed(&t);
    const auto it = std::find_if(rates.begin(), rates.end(), [&](const auto& r) { return r.first == speed; });
    if (it == rates.end()) return std::nullopt;
    const int data = (t.c_cflag & CSIZE) == CS5   ? 5
                     : (t.c_cflag & CSIZE) == CS6 ? 6
                     : (t.c_cflag & CSIZE) == CS7 ? 7
                                                  : 8;
    return std::pair{it->second, 1 + data + ((t.c_cflag & PARENB) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1)};
}

struct Options {
    simboard::SharedOptions shared;
    bool unthrottled = false;
    std::optional<double> hangAfter;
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
    const auto setPart = [&](avrboard::Part::Kind kind, double v) {
        if (o.mega.part) return false;
        o.mega.part = v < 0 ? avrboard::Part{avrboard::Part::Kind::open, 0} : avrboard::Part{kind, v};
        return true;
    };
    const auto own = [&](std::string_view a, simboard::Args& args) {
        double d = 0;
        if (a == "--firmware") {
            const auto v = args.value();
            if (!v || v->empty()) return args.fail("--firmware needs an ELF file");
            o.mega.firmware = *v;
            firmwareGiven = true;
        } else if (a == "--bootloader") {
            const auto v = args.value();
            if (!v || v->empty()) return args.fail("--bootloader needs a hex file");
            o.mega.bootloader = *v;
        } else if (a == "--unthrottled") {
            o.unthrottled = true;
        } else if (a == "--vcc") {
            if (!args.number(d, 1800, 5500)) return args.fail("--vcc needs millivolts (1800 to 5500)");
            o.mega.vccMv = static_cast<int>(d);
        } else if (a == "--vcc-step") {
            const auto v = args.value();
            const auto colon = v ? v->find(':') : std::string_view::npos;
            const auto sec =
                colon != std::string_view::npos ? simboard::number<double>(v->substr(0, colon)) : std::nullopt;
            const auto mv =
                colon != std::string_view::npos ? simboard::number<int>(v->substr(colon + 1)) : std::nullopt;
            if (!sec || !mv || *sec < 0 || *mv < 1800 || *mv > 5500)
                return args.fail("--vcc-step needs SEC:MV (MV 1800 to 5500)");
            o.mega.vccStep = std::make_pair(*sec, *mv);
        } else if (a == "--bandgap") {
            if (!args.number(d, 900, 1300)) return args.fail("--bandgap needs millivolts (900 to 1300)");
            o.mega.bandgapMv = static_cast<int>(d);
        } else if (a == "--eeprom") {
            const auto v = args.value();
            if (!v || v->empty()) return args.fail("--eeprom needs a file");
            o.mega.eepromFile = *v;
        } else if (a == "--loop") {
            const auto v = args.value();
            const auto colon = v ? v->find(":A") : std::string_view::npos;
            const auto pin =
                colon != std::string_view::npos ? simboard::number<int>(v->substr(colon + 2)) : std::nullopt;
            if (!pin || *pin < 0 || *pin > 15) return args.fail("--loop needs D10:AK or D6:AK");
            const auto out = v->substr(0, colon);
            if (out == "D10")
                o.mega.loopD10 = *pin;
            else if (out == "D6")
                o.mega.loopD6 = *pin;
            else
                return args.fail("--loop takes D10 or D6");
        } else if (a == "--dut") {
            auto v = args.value();
            if (v && v->ends_with(":D6")) {
                o.mega.dutFromD6 = true;
                v = v->substr(0, v->size() - 3);
            }
            const auto fc = v && v->starts_with("lowpass:") ? simboard::number<double>(v->substr(8)) : std::nullopt;
            if (!fc || !(*fc > 0) || !std::isfinite(*fc)) return args.fail("--dut needs lowpass:FC[:D6] (FC in hertz)");
            o.mega.dutLowpassHz = *fc;
        } else if (a == "--ohms") {
            if (!args.number(d, -1e12, 1e12) || !setPart(avrboard::Part::Kind::resistor, d))
                return args.fail("--ohms needs a value, and only one part goes between tip and COM");
        } else if (a == "--diode") {
            if (!args.number(d, -1e3, 5) || !setPart(avrboard::Part::Kind::diode, d))
                return args.fail("--diode needs a value up to 5 V, and only one part goes between tip and COM");
        } else if (a == "--farads") {
            if (!args.number(d, -1e3, 10) || !setPart(avrboard::Part::Kind::capacitor, d))
                return args.fail("--farads needs a value, and only one part goes between tip and COM");
        } else if (a == "--hz") {
            // T5 counts up to f_clk / 2.5; beyond that the chip's synchroniser misses edges.
            if (!args.number(o.mega.counterHz, 0, 6.4e6)) return args.fail("--hz needs a frequency (0 to 6.4e6)");
        } else if (a == "--hang-after") {
            if (!args.number(d, 0, 1e6)) return args.fail("--hang-after needs seconds");
            o.hangAfter = d;
        } else {
            return simboard::Parsed::unknown;
        }
        return simboard::Parsed::taken;
    };
    if (!simboard::parseCommandLine(argc, argv, "avrboard", usage(), o.shared, own)) return std::nullopt;
    o.mega.signals = o.shared.signals;
    o.mega.seed = o.shared.seed;
    const auto fail = [](const std::string& msg) {
        std::cerr << "avrboard: " << msg << " (see --help)\n";
        return std::nullopt;
    };
    if (!firmwareGiven && o.mega.bootloader.empty()) o.mega.firmware = builtFirmware();
    if (o.mega.firmware.empty() && o.mega.bootloader.empty())
        return fail("no firmware: build it (cmake --build build --target tavrel_fw) or give --firmware");
    if (o.mega.loopD10 && o.mega.loopD6 && *o.mega.loopD10 == *o.mega.loopD6)
        return fail("D10 and D6 cannot both loop into the same input");
    return o;
}

class Sim : public simboard::Session {
public:
    explicit Sim(Options o) : Session("avrboard", o.shared), opt_(std::move(o)) {}

private:
    // Simulated time run between looks at the port: short enough that a command line waits
    // less than a millisecond, long enough that the system calls cost little.
    static constexpr std::uint64_t sliceCycles = 16'000;
    // When the host cannot keep up, at most this much lag is made up later at full speed.
    static constexpr double maxLag = 0.05;

    bool start() override {
        std::string error;
        mega_ = avrboard::Mega::create(opt_.mega, error);
        if (!mega_) complain(error);
        return mega_ != nullptr;
    }

    int finish() override { return keepEeprom() ? 0 : 1; }

    /// The EEPROM to its file, when it changed; a failed write ends the run, since a board that
    /// forgets its calibration unnoticed is what the file is there to prevent.
    bool keepEeprom() {
        if (mega_->saveEeprom()) return true;
        complain("cannot write the EEPROM file");
        return false;
    }

    void pluggedIn() override {
        // Plugging in powers the board up.
        mega_->reset();
        rebase();
    }

    void unplugging() override { keepEeprom(); }

    void rebase() {
        wall0_ = simboard::mono();
        sim0_ = mega_->now();
        if (opt_.hangAfter) hangAt_ = sim0_ + *opt_.hangAfter;
    }

    /// One slice while plugged in: the port, then the processor, then wait for the wall clock.
    bool step(double) override {
        service(0);
        if (!mega_->run(sliceCycles)) {
            event("the firmware stopped (crashed or ran off its code)");
            return false;
        }
        collect();
        flush();
        if (const double t = simboard::mono(); t >= nextEepromCheck_) {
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
        const double ahead = (mega_->now() - sim0_) - (simboard::mono() - wall0_);
        if (ahead > 0) {
            wait(ahead);
        } else if (ahead < -maxLag) {
            // Forgets the lag beyond maxLag: the board then runs behind the clock by maxLag and
            // makes that up at full speed, after which it keeps the real pace again.
            wall0_ += -ahead - maxLag;
        }
        return true;
    }

    void portOpened(double) override {
        // The bridge pulses the reset line when the host opens the port (DTR).
        mega_->reset();
        rebase();
        mega_->takeOutput();
    }

    void received(const std::uint8_t* bytes, std::size_t count, double) override {
        // Bytes go to the chip at the rate the host opened the port at (the program's 1 Mbaud,
        // the uploader's 115 200), whatever the firmware set its receiver to.
        if (const auto line = hostLine(master())) mega_->setLine(line->first, line->second);
        mega_->input(bytes, count);
    }

    void collect() {
        auto bytes = mega_->takeOutput();
        // Nobody listens on a closed port; a host that stops reading loses bytes, as on the
        // board's USB bridge.
        if (!open() || bytes.empty()) return;
        if (queued() + bytes.size() > avrboard::Mega::outputLimit) return;
        queue(bytes);
    }

    /// Sleeps up to `seconds`, waking early when the host sends bytes.
    void wait(double seconds) {
        timespec ts{static_cast<time_t>(seconds),
                    static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
        if (open()) {
            pollfd p{master(), POLLIN, 0};
            ::ppoll(&p, 1, &ts, nullptr);
        } else {
            // A closed slave makes the master report a hang-up at once: poll would not wait.
            ::nanosleep(&ts, nullptr);
        }
    }

    Options opt_;
    std::unique_ptr<avrboard::Mega> mega_;
    double wall0_ = 0;
    double sim0_ = 0;
    std::optional<double> hangAt_;
    std::uint64_t resetsSeen_ = 0;
    std::uint64_t overrunsSeen_ = 0;
    double nextEepromCheck_ = 0;
};

}  // namespace

int main(int argc, char** argv) { return simboard::runMain<Sim>(argc, argv, parseArgs); }
