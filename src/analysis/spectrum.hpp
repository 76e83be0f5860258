#pragma once
// The spectrum of one channel and the converter-test figures read from it: fundamental, harmonic
// distortion, noise, spurious-free range and effective bits.
#include <optional>
#include <span>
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
    /// window's coherent gain is divided out); bin 0 reads the mean.
    std::vector<double> pk;
    /// Mean-square volts per bin, so that sums over bins give the power of what they hold (the
    /// window's noise bandwidth is divided out).
    std::vector<double> power;
};

/// The spectrum of equally spaced samples taken at `rate`; any length from 16 samples on, no
/// padding. Absent for fewer samples, a rate that is not positive or a sample that is not finite.
std::optional<Result> analyse(std::span<const double> v, double rate, Window w);

/// A spectral line: a harmonic's frequency (folded into the band when it lies above half the
/// rate, as the converter sees it) and its peak amplitude in volts.
struct Line {
    int order = 0;
    double freq = 0;
    double pk = 0;
};

struct Figures {
    double fundHz = 0;  // power-weighted centre of the fundamental's lobe
    double fundPk = 0;  // volts, zero to peak
    double thd5 = 0;    // ratio of the 2nd to 5th harmonics' rms to the fundamental's
    double thd10 = 0;   // the same to the 10th harmonic
    double thdN = 0;    // ratio of everything but the fundamental and DC to the fundamental, rms
    double sinad = 0;   // dB, fundamental over noise and distortion
    double snr = 0;     // dB, fundamental over noise (harmonics to the 10th left out)
    double sfdr = 0;    // dB, fundamental over the largest other line
    double enob = 0;    // bits: log2(full-scale range / (sqrt(12) x noise-and-distortion rms))
    std::vector<Line> harmonics;  // 2nd to 10th where they fall clear of DC and the fundamental
};

/// Figures of a spectrum whose largest line (apart from DC) is the fundamental. fullScalePk is
/// the amplitude of a sine that just spans the converter, in the spectrum's volts. Absent when
/// there is no line to call a fundamental.
std::optional<Figures> figures(const Result& r, double fullScalePk);

}  // namespace Spectrum
