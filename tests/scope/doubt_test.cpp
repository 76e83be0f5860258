#include "scope/doubt.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A 5 V rail over 1024 codes; one channel sampled at 15 kS/s over 150 samples (about 10 ms).
constexpr double step = 5.0 / 1024;
constexpr double dt = 1 / 15000.0;

SignalFacts facts(bool clips = false, bool window = true) {
    SignalFacts f;
    f.step = step;
    f.sampleInterval = dt;
    f.span = 149 * dt;
    f.clips = clips;
    f.ch1Window = window;
    return f;
}

/// A 1 V peak sine at freq with every measurement present.
Stats sine(double freq, double pk = 1) {
    Stats s;
    s.mean = 2.5, s.min = 2.5 - pk, s.max = 2.5 + pk, s.rms = 2.6, s.acRms = pk / std::sqrt(2);
    s.freq = freq, s.duty = 0.5, s.rise = 0.3 / freq, s.fall = 0.3 / freq;
    s.fundPk = pk, s.fundPhase = 0, s.thd = 0.01;
    return s;
}

Stats noFundOf(Stats s) {
    s.fundPk.reset(), s.fundPhase.reset(), s.thd.reset();
    return s;
}

Stats flat(double level) {
    Stats s;
    s.mean = s.min = s.max = level;
    s.rms = level;
    return s;
}

TEST(Doubts, EveryCellOfTheTable) {
    Stats noFund = sine(1000);
    noFund.fundPk.reset(), noFund.fundPhase.reset(), noFund.thd.reset();
    Stats onlyFund = sine(4000);  // 3.75 samples a period: the fit holds the fundamental alone
    onlyFund.thd.reset();
    SignalFacts dropped = facts();
    dropped.unresolved = true;

    struct Case {
        Quantity q;
        std::optional<Stats> s;
        SignalFacts f;
        const char* reason;  // nullptr: the value stands
        bool absent;
    };
    const Case cases[] = {
        {Quantity::mean, std::nullopt, facts(), Doubts::noFrames, true},
        {Quantity::mean, sine(1000), facts(), nullptr, false},
        {Quantity::pp, sine(1000), facts(true), Doubts::clips, false},
        {Quantity::freq, sine(1000), facts(), nullptr, false},
        {Quantity::freq, sine(100), facts(), Doubts::fewPeriods, false},     // 100 Hz over 9.9 ms: one period
        {Quantity::period, sine(3000), facts(), Doubts::fewSamples, false},  // 5 samples a period
        {Quantity::freq, sine(1000, step * 0.9), facts(), Doubts::noise, true},
        // Three converter steps of noise on a DC level: its crossings time nothing, and no other
        // reason (too few samples a period) may stand in for that one.
        {Quantity::freq, sine(4000, step * 1.5), facts(), Doubts::noise, true},
        {Quantity::period, sine(4000, step * 1.5), facts(), Doubts::noise, true},
        {Quantity::duty, sine(4000, step * 1.5), facts(), Doubts::noise, true},
        {Quantity::riseFall, sine(4000, step * 1.5), facts(), Doubts::noise, true},
        {Quantity::fundPk, noFundOf(sine(4000, step * 1.5)), facts(false, false), Doubts::noise, true},
        {Quantity::pp, sine(4000, step * 1.5), facts(), nullptr, false},  // the levels still stand
        // Seven steps of swing stand out of the noise.
        {Quantity::freq, sine(1000, step * 3.5), facts(), nullptr, false},
        {Quantity::freq, flat(1), facts(false, false), Doubts::flat, true},
        {Quantity::duty, noFund, facts(), nullptr, false},
        {Quantity::riseFall, flat(1), facts(), Doubts::flat, true},
        {Quantity::fundPk, flat(1), dropped, Doubts::belowStep, true},
        {Quantity::thd, flat(1), dropped, Doubts::belowStep, true},
        {Quantity::fundPk, noFund, facts(false, false), nullptr, true},  // own crossings: fewer than two periods
        {Quantity::fundPk, sine(1000), facts(true), Doubts::clips, false},
        {Quantity::thd, onlyFund, facts(), Doubts::fewSamples, true},
        {Quantity::fundPk, onlyFund, facts(), Doubts::fewSamples, false},
    };
    for (const Case& c : cases) {
        const Doubt d = Doubts::cell(c.q, c.s, c.f);
        const int row = static_cast<int>(c.q);
        if (!c.reason && !c.absent) {
            EXPECT_FALSE(d) << row << " " << d.reason;
            continue;
        }
        if (c.reason) {
            EXPECT_EQ(d.reason, c.reason) << row;
        }
        EXPECT_TRUE(d) << row;
        EXPECT_EQ(d.absent, c.absent) << row << " " << d.reason;
    }
    // A channel without a frequency of its own, fitted nowhere because CH1 had no periods either.
    Stats lone = sine(1000);
    lone.freq.reset(), lone.fundPk.reset(), lone.fundPhase.reset(), lone.thd.reset();
    EXPECT_EQ(Doubts::cell(Quantity::fundPk, lone, facts(false, false)).reason, Doubts::noFitFreq);
}

TEST(Doubts, GainAndPhaseNameTheChannelAtFault) {
    SignalFacts dropped = facts();
    dropped.unresolved = true;
    Stats noFund = flat(1);
    const auto gain = [](int n, std::optional<Stats> a, SignalFacts fa, std::optional<Stats> b, SignalFacts fb,
                         std::optional<double> g) { return Doubts::gain(n, a, fa, b, fb, g); };

    EXPECT_EQ(gain(1, sine(1000), facts(), std::nullopt, facts(), std::nullopt).reason, Doubts::oneChannel);
    EXPECT_EQ(gain(2, noFund, dropped, sine(1000), facts(), std::nullopt).reason, Doubts::gainUndefined);
    EXPECT_EQ(gain(2, sine(1000), facts(), noFund, dropped, std::nullopt).reason,
              std::string("CH2: ") + Doubts::belowStep);
    EXPECT_EQ(gain(2, sine(1000), facts(), sine(1000), facts(true), 1.0).reason, std::string("CH2: ") + Doubts::clips);
    EXPECT_FALSE(gain(2, sine(1000), facts(), sine(1000), facts(), 1.0).absent);
    EXPECT_FALSE(gain(2, sine(1000), facts(), sine(1000), facts(), 1.0));
    // A zero or infinite ratio has no dB value.
    for (const double g : {0.0, HUGE_VAL, std::nan("")}) EXPECT_TRUE(gain(2, sine(1000), facts(), sine(1000), facts(), g).absent);
    EXPECT_EQ(Doubts::phase(2, sine(1000), facts(false, false), sine(1000), facts(), std::nullopt).reason,
              Doubts::noFitFreq);
}

TEST(Doubts, ResistancesNameTheMissingCaptures) {
    using Cap = std::map<std::string, double>;
    EXPECT_EQ(Doubts::rin(Cap{}, std::nullopt).reason,
              "amplifier captures missing: \u201CWithout Rs\u201D, \u201CWith Rs\u201D");
    EXPECT_EQ(Doubts::rout(Cap{{"rl1", 1}}, std::nullopt).reason, "amplifier captures missing: \u201CWith RL2\u201D");
    EXPECT_TRUE(Doubts::rin(Cap{{"rin0", 1}, {"rin1", 1}}, std::nullopt).absent);
    EXPECT_TRUE(Doubts::rout(Cap{{"rl1", 0.5}, {"rl2", 0.6}}, std::nullopt).absent);
    EXPECT_FALSE(Doubts::rin(Cap{{"rin0", 1}, {"rin1", 0.5}}, 15100.0));
}

}  // namespace
