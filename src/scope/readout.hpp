#pragma once
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/measure.hpp"
#include "scope/doubt.hpp"
#include "scope/observable.hpp"

class Scope;

/// The steady numbers of the measurement table: medians over the last compatible frames.
class Readout : public Observable {
public:
    Readout() = default;
    ~Readout() { *self_ = nullptr; }
    Readout(const Readout&) = delete;
    Readout& operator=(const Readout&) = delete;

    Scope* scope = nullptr;  // set by Scope::start; the Scope owns this readout
    Prop<std::array<std::optional<Stats>, 4>> stats{*this, {}};
    Prop<std::optional<double>> gain{*this, std::nullopt};
    /// CH2 minus CH1 fundamental phase in degrees, -180 ... 180; positive when CH2 leads.
    Prop<std::optional<double>> phase{*this, std::nullopt};
    Prop<bool> hold{*this, false};
    /// What was seen of each slot's signal beside its measurements (clipping, steps, timing), for
    /// the reasons behind blank and doubtful values; absent where `stats` is.
    Prop<std::array<std::optional<SignalFacts>, 4>> facts{*this, {}};

    /// Starts the 0.25 s refresh on a repeating-timer port. The timer is never stopped; ticks that
    /// come after this readout is gone do nothing.
    void startTimer(const std::function<void(double, std::function<void()>)>& every);

    /// Re-measures the last 8 frames that share the current frame's channel set and publishes the
    /// medians; nothing changes while on hold or before the first frame.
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
    std::shared_ptr<Readout*> self_ = std::make_shared<Readout*>(this);
};
