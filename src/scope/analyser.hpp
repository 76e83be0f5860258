#pragma once
// The spectrum analyser: its own acquisition while its screen is shown (the longest record the
// board allows for the channels shown, at the rate that gives the chosen span), the spectra of
// that record, power-averaged when asked, and per channel the converter-test figures as medians
// over the recent frames, each blank one with its reason.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/rate.hpp"
#include "analysis/spectrum.hpp"
#include "scope/observable.hpp"

class Scope;
struct Frame;

class Analyser : public Observable {
public:
    explicit Analyser(Scope& s);
    ~Analyser();
    Analyser(const Analyser&) = delete;
    Analyser& operator=(const Analyser&) = delete;

    Prop<Spectrum::Window> window{*this, Spectrum::Window::blackmanHarris, [this] { cache_.clear(); }};
    /// Levels in dBFS (against a sine that spans the converter) instead of dBV (against 1 V rms).
    Prop<bool> dbfs{*this, false};
    /// 20 dB per division shows a 10-bit converter's noise floor under a full-scale line.
    Prop<double> dbPerDiv{*this, 20};
    Prop<bool> logFreq{*this, false};
    /// The span the user chose, in hertz; the record is taken at twice the span actually used
    /// (`spanFor`), which the channel count may cap.
    Prop<double> span{*this, 15000, [this] { acquisitionChanged(); }};
    /// Spectra in the power average: 1 (off), 4 or 16.
    Prop<int> averaging{*this, 1};
    /// Per channel slot, the medians of the figures of the last frames; absent without a fundamental.
    Prop<std::array<std::optional<Spectrum::Figures>, 4>> figures{*this, {}};
    /// Per channel slot, why `figures` is absent; empty where it is present.
    Prop<std::array<std::string, 4>> why{*this, {}};

    /// The spans offered for a channel count: 1-2-5 steps from 100 Hz, then half the per-channel
    /// rate limit (the Nyquist frequency of that many channels) as the widest.
    static std::vector<double> spans(int nch);
    /// The span in use with nch channels: the chosen one, or the widest the channel count allows.
    double spanFor(int nch) const;
    /// The record the analyser asks for: 1600 / nch samples at twice the span.
    Rate::Plan plan(int nch) const;
    /// Resolution bandwidth of the current record through the current window, in hertz.
    double rbw(int nch) const;

    /// The spectrum of a channel of the newest frame, power-averaged over the last `averaging`
    /// frames of the same record, in shown volts; absent without a frame or with too few samples.
    std::optional<Spectrum::Result> spectrum(int ch) const;
    /// A sine that spans the converter, in the channel's shown volts, zero to peak.
    double fullScale(int ch) const;

    /// Re-reads the last frames with the current channel set and publishes the figures' medians,
    /// when a frame arrived or a setting was written since the last time. The Scope calls it
    /// with the readout's refresh.
    void update();

private:
    /// A frame's spectra and figures per channel slot, worked out once.
    struct Entry {
        std::array<std::optional<Spectrum::Result>, 4> spectra;
        std::array<std::optional<Spectrum::Outcome>, 4> outcomes;
    };
    /// The entry of the history's frame `i` (or of the current frame, whose rail may have moved
    /// since it entered the history).
    const Entry& entry(const Frame& f, std::size_t i) const;
    void acquisitionChanged();

    Scope& s_;
    /// Keyed by the frame's generation and rail; emptied when a setting is written, as the
    /// calibration and the window enter every entry.
    mutable std::map<std::pair<std::uint64_t, double>, Entry> cache_;
    std::uint64_t measured_ = 0;  // the acquisition's generation last measured
    bool stale_ = true;           // a setting was written since
    int scopeListener_ = 0;
};
