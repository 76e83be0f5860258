#pragma once
// The spectrum analyser's settings and its steady figures: the spectrum of what the oscilloscope
// shows, and per channel the converter-test figures as medians over the recent frames.
#include <array>
#include <cstdint>
#include <optional>

#include "analysis/spectrum.hpp"
#include "scope/observable.hpp"

class Scope;

class Analyser : public Observable {
public:
    explicit Analyser(Scope& s);
    ~Analyser();
    Analyser(const Analyser&) = delete;
    Analyser& operator=(const Analyser&) = delete;

    Prop<Spectrum::Window> window{*this, Spectrum::Window::blackmanHarris};
    /// Levels in dBFS (against a sine that spans the converter) instead of dBV (against 1 V rms).
    Prop<bool> dbfs{*this, false};
    /// 20 dB per division shows a 10-bit converter's noise floor under a full-scale line.
    Prop<double> dbPerDiv{*this, 20};
    Prop<bool> logFreq{*this, false};
    /// Per channel slot, the medians of the figures of the last frames; absent without a fundamental.
    Prop<std::array<std::optional<Spectrum::Figures>, 4>> figures{*this, {}};

    /// The spectrum of a channel as the oscilloscope displays it now (averaged when averaging is
    /// on), in shown volts; absent without a frame or with too few samples.
    std::optional<Spectrum::Result> spectrum(int ch) const;
    /// A sine that spans the converter, in the channel's shown volts, zero to peak.
    double fullScale(int ch) const;

    /// Re-reads the last frames with the current channel set and publishes the figures' medians,
    /// when a frame arrived or a setting was written since the last time. The Scope calls it
    /// with the readout's refresh.
    void update();

private:
    Scope& s_;
    std::uint64_t measured_ = 0;  // the acquisition's generation last measured
    bool stale_ = true;           // a setting was written since
    int scopeListener_ = 0;
};
