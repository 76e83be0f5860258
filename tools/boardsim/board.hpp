#pragma once
// The simulated instrument board: it takes command lines and produces the bytes the firmware
// would send, at the times it would send them. No I/O here; main.cpp owns the pseudo-terminal.
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "signal.hpp"

namespace boardsim {

struct BoardConfig {
    std::string version = "2.0";  // the banner is "ID Tavrel " + version, or "ID Tavrel" when empty
    bool silent = false;          // answers nothing and streams nothing
    int vccMv = 4980;
    std::array<Signal, 16> signals = defaultSignals();
    double ohms = 4700;       // negative: open leads
    double diodeV = 0.62;     // negative: open
    double farads = 1e-6;     // negative: open
    double counterHz = 1000;  // 0: no edges
    std::uint64_t seed = 1;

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
    std::optional<Pending> planFrame(double t0);
    std::vector<std::uint8_t> dmmPacket(double t);
    std::uint16_t counts(double volts);
    void restart() { pending_.reset(); }

    BoardConfig cfg_;
    std::mt19937_64 rng_;
    std::normal_distribution<double> gauss_{0.0, 1.0};

    char mode_ = 'S';
    int vPin_ = 0;
    std::vector<int> pins_{0};
    int n_ = 200;
    double rate_ = 10000;
    int trigCh_ = 0;
    bool rising_ = true;
    int trigLevel_ = 512;
    char trigMode_ = 'A';
    int pre_ = 50;
    bool running_ = false;
    std::uint16_t seq_ = 0;

    std::optional<Pending> pending_;
    double busyUntil_ = 0;   // the previous packet's transfer ends here
    double searchFrom_ = 0;  // normal and single modes: signal time already searched for an edge
};

}  // namespace boardsim
