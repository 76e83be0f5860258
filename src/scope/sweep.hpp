#pragma once
// Frequency-response sweeps: the plan (frequencies, a timebase per step, the band in which a step
// can be trusted), the reading of one step from the harmonic fit, and the runner that steps the
// generator, waits, and takes the median over several frames.
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/rate.hpp"
#include "protocol/frame.hpp"
#include "scope/observable.hpp"

class Scope;

namespace Sweep {

/// Which output drives the device: the waveform generator on D10 (a sine through the suggested
/// RC filter) or the square wave on D6, of which only the fundamental is read. The D6 wave swings
/// from 0 V to the rail, so its fundamental is known, (2 / pi) x rail x sin(pi x duty), and the
/// input channel, which reads the rail's two ends, is not judged for clipping.
enum class Stimulus { generator, square };

struct Settings {
    double start = 20;    // hertz
    double stop = 5000;   // hertz
    int perDecade = 10;   // log-spaced steps per decade
    double settle = 0.2;  // seconds to wait after each change before frames count
    int frames = 5;       // frames per step, of which the median is taken
    int in = 0;           // channel slot on the device's input
    int out = 1;          // channel slot on its output
    Stimulus stimulus = Stimulus::generator;
};

/// Log-spaced frequencies from start to stop, both ends included; empty when start is not
/// positive, stop is below start or there are no steps per decade. At most 2001 steps.
std::vector<double> frequencies(double start, double stop, int perDecade);

/// A step's acquisition: the timebase from the oscilloscope's ladder and its sampling plan.
struct Step {
    double tdiv = 0;
    Rate::Plan plan;
    /// Seconds one channel's capture spans.
    double span() const { return plan.perChannel > 0 ? plan.n / plan.perChannel : 0; }
};

/// The timebase whose capture holds the most whole periods up to 10 (3 at least where the ladder
/// allows), so that each fit sees several periods at the highest rate the plan gives.
Step stepFor(double f, int nch);

/// Magnitude of the suggested D10 filter, two sections of 220 ohm and 470 nF in a row.
double filterGain(double f);

/// The band in which a step can be trusted, in hertz.
struct Band {
    double low = 0;    // one period fills the longest capture
    double high = 0;   // a fifth of the per-channel Nyquist frequency at the fastest rate
    double filter = 0; // the D10 filter takes 20 dB off the stimulus here (generator only)
};
Band band(int nch, Stimulus s);

/// Why a frequency lies outside the trusted band; absent inside it.
std::optional<std::string> outside(double f, int nch, Stimulus s);

/// Gain (ratio of fundamental amplitudes) and phase (degrees, -180 ... 180, positive when the
/// output leads) of one frame's output against its input at the stimulus frequency.
struct Reading {
    double gain = 0;
    double phase = 0;
    double inPk = 0;  // the input's fundamental amplitude, volts
};

/// Both channels fitted at f over the same whole periods; absent when a fit is impossible.
std::optional<Reading> reading(const Trace& in, const Trace& out, double f);

/// One measured frequency. A point that is not valid is drawn hollow with its reason.
struct Point {
    double f = 0;
    std::optional<double> gain;
    std::optional<double> phase;
    bool valid = false;
    std::string reason;
};

/// Where the response passes 3 dB below its largest valid gain, interpolated in log frequency.
struct Corner {
    double f = 0;
    double phase = 0;  // interpolated at f
    bool rising = false;
};
struct Corners {
    std::optional<double> refDb;
    std::vector<Corner> at;
};
Corners corners(const std::vector<Point>& points);

/// The fundamental's amplitude of the D6 square wave, 0 V to `rail` at the given duty cycle.
double squarePk(double rail, double duty);

/// The exported table: a commented header, then frequency, gain, dB, phase, valid and the reason
/// a point is not trusted (empty when it is) per point.
std::string csv(const std::vector<Point>& points, const Settings& settings, std::chrono::system_clock::time_point when);

}  // namespace Sweep

/// Runs a sweep on the Scope's generator and channels. It owns no timer of its own until the
/// first sweep; the Scope owns it for the life of the program. Main thread only.
class Sweeper : public Observable {
public:
    explicit Sweeper(Scope& s) : s_(s) {}
    ~Sweeper() { *self_ = nullptr; }
    Sweeper(const Sweeper&) = delete;
    Sweeper& operator=(const Sweeper&) = delete;

    Prop<Sweep::Settings> settings{*this, {}};
    Prop<std::vector<Sweep::Point>> points{*this, {}};
    Prop<bool> active{*this, false};
    /// Steps of the current (or last) sweep.
    Prop<int> planned{*this, 0};
    /// The plot's two frequency cursors, shown when on; positions as fractions of the axis.
    Prop<bool> cursors{*this, false};
    Prop<std::array<double, 2>> cursorAt{*this, {0.3, 0.7}};

    /// The frequency the sweep is at; absent when none runs.
    std::optional<double> current() const {
        return active() && step_ < freqs_.size() ? std::optional(freqs_[step_]) : std::nullopt;
    }

    /// Starts from the first frequency; a running sweep is left alone. Needs a connected board (or
    /// the demo) and the input and output channels; otherwise the Scope's note says why.
    void start();
    /// The board went away: the sweep stops with a note and keeps its points; the settings of
    /// before are restored and go to the board when it is back.
    void boardGone();
    /// Stops where it is and keeps the points measured; the settings of before are restored.
    void stop();
    /// One look at the frames that arrived; called by the runner's timer.
    void tick();

    /// Writes the points as CSV (and the PNG when given) beside the capture exports; the base
    /// path without extension, absent when nothing was written.
    std::optional<std::string> exportSweep(const std::optional<std::vector<std::uint8_t>>& png);

    static constexpr double tickSeconds = 0.05;

private:
    struct Saved {
        double tdiv = 0;
        std::string trigMode;
        int trigCh = 0;
        bool running = true;
        bool genOn = false;
        std::string genShape;
        double genFreq = 0;
        bool sqOn = false;
        double sqFreq = 0;
    };
    void beginStep();
    void finishStep();
    void end();

    Scope& s_;
    std::vector<double> freqs_;
    std::size_t step_ = 0;
    Sweep::Step plan_;
    double stepAt_ = 0;
    std::uint64_t generationSeen_ = 0;  // the acquisition's generation the last tick looked at
    std::vector<Sweep::Reading> got_;
    int clipped_ = 0;
    int tooSmall_ = 0;
    int framesSeen_ = 0;
    Saved saved_;
    bool timerStarted_ = false;
    std::shared_ptr<Sweeper*> self_ = std::make_shared<Sweeper*>(this);
};
