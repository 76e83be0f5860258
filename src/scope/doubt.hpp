#pragma once
// Why a number on screen is blank or not to be trusted. A dash with no reason leaves the user
// guessing whether the probe, the settings or the program is at fault; every blank and every
// doubtful value of the measurement table, the amplifier panel and the multimeter gets its reason
// here, where it can be tested without a window.
#include <map>
#include <optional>
#include <string>

#include "analysis/measure.hpp"

/// The reason behind a shown value. No reason: the value stands. A reason with `absent` set: the
/// value is blank (the em dash). A reason without it: the value is shown but unreliable.
struct Doubt {
    std::string reason;
    bool absent = false;

    bool operator==(const Doubt&) const = default;
    explicit operator bool() const { return !reason.empty(); }
};

/// What the readout saw of one channel beside its measurements.
struct SignalFacts {
    double step = 0;                          // one converter step in the channel's volts
    double sampleInterval = 0;                // seconds between two samples of the channel
    double span = 0;                          // seconds covered by the newest frame
    bool clips = false;                       // some reading was 0 or the converter's top
    bool ch1Window = false;                   // CH1 showed whole periods to fit every channel at
    bool unresolved = false;                  // a fundamental was dropped as below one step's reach

    bool operator==(const SignalFacts&) const = default;
};

/// The rows of the measurement table, in order.
enum class Quantity { mean, minMax, pp, rms, acRms, freq, period, duty, riseFall, fundPk, thd };

namespace Doubts {

// The reasons, worded for the tooltip.
inline constexpr const char* noFrames = "no frame measured with this channel set yet";
inline constexpr const char* clips = "the signal clips at 0 V or the rail";
inline constexpr const char* fewPeriods = "fewer than two periods in the window";
inline constexpr const char* fewSamples = "fewer than 8 samples per period";
inline constexpr const char* smallSignal = "amplitude below two converter steps";
inline constexpr const char* flat = "no signal: the channel is flat";
inline constexpr const char* noise = "no signal above the noise";
inline constexpr const char* belowStep = "amplitude below what the converter resolves";
inline constexpr const char* noFitFreq = "no CH1 frequency to fit at";
inline constexpr const char* noEdge = "no complete edge in the window";
inline constexpr const char* oneChannel = "gain and phase need CH1 and CH2";
inline constexpr const char* gainUndefined = "gain undefined: CH1 is flat";

/// Peak-to-peak swing below which shape measurements (frequency, duty, edges, fit) rest on a
/// handful of codes: two converter steps.
inline constexpr double smallSteps = 2;

/// A measurement table cell of one channel.
Doubt cell(Quantity q, const std::optional<Stats>& s, const std::optional<SignalFacts>& f);

/// The gain (and its dB), the phase: CH1's and CH2's slots and facts, the channel count.
Doubt gain(int channels, const std::optional<Stats>& ch1, const std::optional<SignalFacts>& f1,
           const std::optional<Stats>& ch2, const std::optional<SignalFacts>& f2, std::optional<double> gain);
Doubt phase(int channels, const std::optional<Stats>& ch1, const std::optional<SignalFacts>& f1,
            const std::optional<Stats>& ch2, const std::optional<SignalFacts>& f2, std::optional<double> phase);

/// Input and output resistance from the amplifier captures (keys "rin0", "rin1", "rl1", "rl2").
Doubt rin(const std::map<std::string, double>& cap, std::optional<double> rin);
Doubt rout(const std::map<std::string, double>& cap, std::optional<double> rout);

}  // namespace Doubts
