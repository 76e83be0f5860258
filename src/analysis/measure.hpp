#pragma once
#include <optional>
#include <span>
#include <utility>
#include <vector>

/// One channel's measurements; optional fields are absent when the measurement does not apply.
struct Stats {
    double mean = 0;
    double min = 0;
    double max = 0;
    double rms = 0;
    double acRms = 0;
    std::optional<double> freq;
    std::optional<double> duty;
    std::optional<double> rise;
    std::optional<double> fall;
    std::optional<double> fundPk;
    std::optional<double> fundPhase;
    std::optional<double> thd;
};

namespace Measure {

struct Window {
    double f = 0;
    double t0 = 0;
    double t1 = 0;
};

struct Harmonic {
    double pk = 0;
    double phase = 0;
};

using Samples = std::span<const double>;

/// A whole number of periods of the signal: frequency and first and last rising mean crossings.
std::optional<Window> window(Samples t, Samples v);

/// Level statistics, frequency, duty, edge times and the harmonic fit of one channel.
Stats stats(Samples t, Samples v, std::optional<double> f = std::nullopt,
            std::optional<std::pair<double, double>> win = std::nullopt);

/// The output's fundamental amplitude over the input's, both fitted at one frequency over one span;
/// absent without both fits or with no input.
std::optional<double> gain(const Stats& in, const Stats& out);

/// The output's fundamental phase against the input's in degrees, -180 ... 180.
std::optional<double> phase(const Stats& in, const Stats& out);

/// Mean 10-90 % (or 90-10 %) edge duration in seconds.
std::optional<double> edgeTime(Samples t, Samples v, double lo, double hi, bool rising);

/// The smallest fundamental a converter of the given step (in the channel's volts) can show: a
/// sine whose peak-to-peak swing is under one step need not change a single reading, so its
/// fitted amplitude is rounding noise (a flat trace fits at 1e-17 V).
constexpr double resolvablePk(double step) { return step / 2; }

/// A peak-to-peak swing of at most this many converter steps (in the channel's volts) is the
/// converter's own noise, not a signal: its crossings are noise crossings and time nothing.
inline constexpr double noiseSteps = 6;
/// True when a swing stands out of the noise of a converter of the given step.
constexpr bool aboveNoise(double pp, double step) { return pp > noiseSteps * step; }

/// The same measurements with the fundamental, its phase and the THD taken away when the fitted
/// amplitude is below what the converter resolves (or is not a number). A swing within the noise
/// loses its timing (frequency, duty, edges), and its fit too when that was made at its own
/// frequency (`ownFit`) rather than at another channel's.
Stats resolved(Stats s, double step, bool ownFit = true);

/// Least-squares fit of the fundamental and its harmonics over [t0, t1].
std::optional<std::vector<Harmonic>> fit(Samples t, Samples v, double f, double t0, double t1, int harmonics);

/// Solves the n x n system a x = b (a row after row); absent when singular.
std::optional<std::vector<double>> solve(std::vector<double> a, std::vector<double> b, int n);

}  // namespace Measure
