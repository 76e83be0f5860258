#pragma once
// The simulated instrument board: it takes command lines and produces the bytes the firmware
// would send, at the times it would send them. It reads the lines and writes the packets with the
// firmware's own parser and encoders (fw_core.hpp); what it models is the rest: the signals, the
// captures and their timing. No I/O here; main.cpp owns the pseudo-terminal.
#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/rate.hpp"
#include "core/tv_board.h"
#include "core/tv_packet.h"
#include "simboard/signal.hpp"

namespace boardsim {

using simboard::Signal;

/// A device under test wired between the outputs and the first two analog pins: the stimulus (the
/// D10 generator through its suggested RC filter, or else the D6 square wave) on A0, the device's
/// steady-state answer on A1.
struct Dut {
    enum class Kind { lowpass, amp };
    Kind kind = Kind::lowpass;
    double gain = 1;   // amp: voltage gain, negative for an inverting stage
    double fc = 1000;  // first-order roll-off, hertz

    /// The complex response at f (hertz); an amplifier's DC is its bias, not its gain.
    std::complex<double> at(double f) const;
    /// Parses "lowpass:FC" or "amp:GAIN:FC".
    static std::optional<Dut> parse(std::string_view text);
};

struct BoardConfig {
    // The banner is "ID Tavrel " + version, or "ID Tavrel" when empty. From 2.1 on the board
    // streams on "MODE L", keeps a bandgap set by "VBG" (its banner names it), gives up an auto
    // trigger after 100 ms and switches off an output it cannot make; before, it does none of it.
    std::string version = TV_FIRMWARE_VERSION;
    bool silent = false;  // answers nothing and streams nothing
    int vccMv = 4980;
    std::array<Signal, 16> signals = defaultSignals();
    double ohms = 4700;       // negative: open leads
    double diodeV = 0.62;     // negative: open
    double farads = 1e-6;     // negative: open
    double counterHz = 1000;  // 0: no edges
    std::uint64_t seed = 1;
    std::optional<Dut> dut;

    static std::array<Signal, 16> defaultSignals();
};

/// The firmware's state machine.
class Board {
public:
    explicit Board(BoardConfig config);

    /// Power-on state, as after the reset a Mega does when its port is opened.
    void reset(double now);
    /// Handles one command line (without line feed); returns bytes to send at once (the banner).
    std::vector<std::uint8_t> command(std::string_view line, double now);
    /// The banner line, line feed included.
    std::vector<std::uint8_t> bannerBytes() const;
    /// A packet whose time has come, if any.
    std::optional<std::vector<std::uint8_t>> due(double now);
    /// When due() should next be asked; far in the future when nothing is planned.
    double nextWake(double now);

private:
    struct Pending {
        double at = 0;
        std::vector<std::uint8_t> bytes;
        bool single = false;
    };

    void plan(double now);
    /// A frame's header for the current channels and rate: the next sequence number, the flags
    /// (the converter's clock added), n readings per channel.
    tv_frame_info_t frameInfo(std::uint8_t flags, Rate::Timer tm, int n, int trigPos);
    /// What a 2.0 board made of a well-formed GEN or SQ line asking for what its output cannot
    /// make; false when the line is neither.
    bool oldOutput(std::string_view line);
    std::optional<Pending> planFrame(double t0);
    /// The stream's next block ("MODE L"): whole rounds, at most 120 readings or 20 ms of them.
    std::optional<Pending> planStream(double now);
    /// The rail as the board reports it: worked out from the bandgap it was told (the model's own
    /// is exactly 1.100 V).
    int reportedMv() const;
    std::vector<std::uint8_t> dmmPacket(double t);
    std::uint16_t counts(double volts);
    /// The clean voltage on a pin at time t: its configured signal, or the device's stimulus and
    /// answer on A0 and A1 when one is wired.
    double volts(int pin, double t) const;
    /// Rebuilds the stimulus's lines after a GEN or SQ line.
    void outputsChanged();
    void restart() {
        pending_.reset();
        streamNext_.reset();
    }

    BoardConfig cfg_;
    bool v21_ = false;  // the version is 2.1 or later
    std::mt19937_64 rng_;
    std::normal_distribution<double> gauss_{0.0, 1.0};

    char mode_ = 'S';
    int vPin_ = 0;
    std::vector<int> pins_{0};
    int n_ = 200;
    std::uint32_t rateMilli_ = 10'000'000;  // per channel, in thousandths
    int trigCh_ = 0;
    bool rising_ = true;
    int trigLevel_ = 512;
    char trigMode_ = 'A';
    int pre_ = 50;
    bool running_ = false;
    std::uint16_t seq_ = 0;

    // The outputs, as last commanded.
    bool genOn_ = false;
    double genFreq_ = 1000, genAmp_ = 0.55, genOffset_ = 0.5;
    char genShape_ = 'S';
    bool sqOn_ = false;
    double sqFreq_ = 1000, sqDuty_ = 0.5;
    /// The stimulus as a sum of cosines, and what the device makes of it.
    struct Line {
        double freq, amp, phase;
    };
    double stimDc_ = 0, dutDc_ = 0;
    std::vector<Line> stim_, dutOut_;

    // Kept, as the chip's EEPROM keeps it, across resets.
    int bandgapMv_ = 1100;
    bool calibrated_ = false;
    std::optional<double> streamNext_;  // the stream's next reading is taken then; none before RUN
    bool streamContinues_ = false;

    std::optional<Pending> pending_;
    double busyUntil_ = 0;   // the previous packet's transfer ends here
    double searchFrom_ = 0;  // normal and single modes: signal time already searched for an edge
};

}  // namespace boardsim
