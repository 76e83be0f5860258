// Measure::stats on one full channel: the live readout runs it for up to 8 frames x 4 channels,
// 4 times a second, so it must stay well under the 150 us that keeps that below 2 % of a core.
#include "analysis/measure.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

void statsFiveHarmonics(benchmark::State& state) {
    // 1600 samples of a slightly distorted, noisy 1 kHz wave at 30 kS/s: 30 samples per period,
    // so all five harmonics are fitted over 53 whole periods.
    std::vector<double> t(1600), v(1600);
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> noise(-0.01, 0.01);
    for (std::size_t i = 0; i < t.size(); ++i) {
        t[i] = static_cast<double>(i) / 30000 - 0.02;
        const double w = 2 * std::numbers::pi * 1000 * t[i];
        v[i] = 2.5 + std::sin(w) + 0.05 * std::sin(3 * w) + noise(rng);
    }
    for (auto _ : state) {
        Stats s = Measure::stats(t, v);
        benchmark::DoNotOptimize(s);
    }
    const Stats s = Measure::stats(t, v);
    if (!s.thd) state.SkipWithError("the five-harmonic fit did not run");
}
BENCHMARK(statsFiveHarmonics)->Unit(benchmark::kMicrosecond);

}  // namespace
namespace {

// The fit alone, given its frequency and span, to see how the total splits.
void fitOnly(benchmark::State& state) {
    std::vector<double> t(1600), v(1600);
    for (std::size_t i = 0; i < t.size(); ++i) {
        t[i] = static_cast<double>(i) / 30000 - 0.02;
        v[i] = std::sin(2 * std::numbers::pi * 1000 * t[i]);
    }
    for (auto _ : state) {
        auto h = Measure::fit(t, v, 1000, -0.02, 0.033, 5);
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(fitOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
