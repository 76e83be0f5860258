#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/measure.hpp"
#include "scope/doubt.hpp"
#include "scope/observable.hpp"

class Scope;

/// The steady numbers of the measurement table: medians over the last compatible frames.
class Readout : public Observable {
public:
    /// A readout of the Scope's frames; the Scope owns it and outlives it.
    explicit Readout(Scope& s);
    ~Readout();
    Readout(const Readout&) = delete;
    Readout& operator=(const Readout&) = delete;

    Scope& scope;  // the owner
    Prop<std::array<std::optional<Stats>, 4>> stats{*this, {}};
    Prop<std::optional<double>> gain{*this, std::nullopt};
    /// CH2 minus CH1 fundamental phase in degrees, -180 ... 180; positive when CH2 leads.
    Prop<std::optional<double>> phase{*this, std::nullopt};
    Prop<bool> hold{*this, false};
    /// What was seen of each slot's signal beside its measurements (clipping, steps, timing), for
    /// the reasons behind blank and doubtful values; absent where `stats` is.
    Prop<std::array<std::optional<SignalFacts>, 4>> facts{*this, {}};

    /// Re-measures the last 8 frames that share the current frame's channel set and publishes the
    /// medians; nothing changes while on hold or before the first frame, and nothing is measured
    /// again while no frame arrived and no setting was written since the last time. The Scope
    /// calls it every refreshSeconds.
    void update();

    /// The median; the mean of the two middle values for an even count; absent for none. NaNs are
    /// left out.
    static std::optional<double> med(std::vector<double> xs);
    /// The median of phase samples in degrees, unwrapped around the first so that samples either
    /// side of +-180 stay together; absent when no sample is a number.
    static std::optional<double> medianPhase(std::vector<double> degrees);
    /// The field-by-field median; the phase is the newest entry's, phases are not averaged.
    static std::optional<Stats> median(const std::vector<Stats>& list);

    static constexpr double refreshSeconds = 0.25;
    static constexpr std::size_t framesMeasured = 8;

private:
    std::uint64_t measured_ = 0;  // the acquisition's generation last measured
    bool stale_ = true;           // a setting (calibration, hold) was written since
    int scopeListener_ = 0;
    int ownListener_ = 0;
};
