#pragma once
// The spectrum of one channel and the converter-test figures read from it: fundamental, harmonic
// distortion, noise, spurious-free range and effective bits.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Spectrum {

/// The taper applied before the transform. Rectangular only suits a whole number of periods;
/// Hann is the general choice; flat-top reads amplitudes right between bins; Blackman-Harris
/// (four terms, sidelobes 92 dB down) keeps leakage under a 10-bit converter's noise.
enum class Window { rectangular, hann, flatTop, blackmanHarris };

inline constexpr std::string_view windowNames[] = {"Rectangular", "Hann", "Flat-top", "Blackman-Harris"};

/// Bins either side of a tone's nearest bin that still carry its main lobe.
int lobeBins(Window w);

/// A one-sided spectrum, bin k at k * binHz for k = 0 ... n / 2.
struct Result {
    double rate = 0;   // samples per second of the analysed channel
    double binHz = 0;  // rate / samples
    int samples = 0;
    Window window = Window::hann;
    /// Peak amplitude in volts per bin: a tone centred on bin k reads its own amplitude there (the
    /// window's coherent gain is divided out); bin 0 reads the mean, which is taken out before the
    /// window so that its lobe hides no low tone.
    std::vector<double> pk;
    /// Mean-square volts per bin, so that sums over bins give the power of what they hold (the
    /// window's noise bandwidth is divided out).
    std::vector<double> power;
};

/// The spectrum of equally spaced samples taken at `rate`; any length from 16 samples on, no
/// padding. Absent for fewer samples, a rate that is not positive or a sample that is not finite.
std::optional<Result> analyse(std::span<const double> v, double rate, Window w);

/// Bins of noise bandwidth of a window: the width of the ideal filter that passes the same noise
/// power, so that bin width times this is the resolution bandwidth.
double noiseBins(Window w);

/// A spectral line: a harmonic's frequency (folded into the band when it lies above half the
/// rate, as the converter sees it) and its peak amplitude in volts.
struct Line {
    int order = 0;
    double freq = 0;
    double pk = 0;
};

/// The figures of the table, in its order; the index of a figure's reason in `Figures::doubt`.
enum class Figure { fundamental, level, thd5, thd10, thdN, sinad, snr, sfdr, enob };
inline constexpr std::size_t figureCount = 9;

struct Figures {
    double fundHz = 0;  // the time-domain fit's frequency, started from the spectrum's peak
    double fundPk = 0;  // volts, zero to peak
    double thd5 = 0;    // ratio of the 2nd to 5th harmonics' rms to the fundamental's
    double thd10 = 0;   // the same to the 10th harmonic
    double thdN = 0;    // ratio of everything but the fundamental and DC to the fundamental, rms
    double sinad = 0;   // dB, fundamental over noise and distortion
    double snr = 0;     // dB, fundamental over noise (harmonics to the 10th left out)
    double sfdr = 0;    // dB, fundamental over the largest other line
    double enob = 0;    // bits: log2(full-scale range / (sqrt(12) x noise-and-distortion rms))
    double periods = 0; // of the fundamental in the record
    std::vector<Line> harmonics;  // 2nd to 10th that stand clear of the noise
    /// Per figure, why it is blank (its value is not finite) or doubtful; empty where it stands.
    std::array<std::string, figureCount> doubt;

    const std::string& doubtOf(Figure f) const { return doubt[static_cast<std::size_t>(f)]; }
};

/// What the figures of one record came to: the figures, or the reason there are none.
struct Outcome {
    std::optional<Figures> figures;
    std::string why;  // empty when figures are present
};

/// Fewest periods of the fundamental in a record for figures: below this the tone cannot be told
/// from a slope or from DC.
inline constexpr double fewestPeriods = 1.5;
/// How far (in power) the fundamental must stand above the noise in one bin: 13 dB, which the
/// largest of 800 bins of noise alone reaches with a chance of about one in a million.
inline constexpr double standOut = 20;

/// The figures of the samples v, whose spectrum is r. The fundamental is the largest line of the
/// spectrum above DC wherever it lies (the mean is removed before the window, so DC leaves no
/// lobe); its frequency, amplitude and harmonics come from a least-squares fit over the whole
/// record, which holds at a couple of periods where lobes of a window overlap. fullScalePk is a
/// sine that just spans the converter and step one converter step, both in the samples' volts.
/// Harmonics above half the rate are counted where the converter folds them; one that folds
/// within a bin of DC, half the rate, the fundamental or a lower harmonic is left out and named.
Outcome figures(std::span<const double> v, const Result& r, double fullScalePk, double step);

}  // namespace Spectrum
