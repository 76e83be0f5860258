// One channel's spectrum and its figures, as the analyser screen computes them for every new
// frame: the budget is well under a millisecond for the board's largest capture.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "analysis/spectrum.hpp"

namespace {

std::vector<double> capture(int n, double rate) {
    // A 10-bit reading of a distorted sine with a count of noise, as the converter delivers it.
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
        const double t = i / rate, w = 2 * std::numbers::pi * 1234.5 * t;
        const double volts = 2.5 + 2 * std::sin(w) + 0.02 * std::sin(3 * w);
        v.push_back(std::round(volts / 5 * 1024 + u(rng)) * 5 / 1024);
    }
    return v;
}

void spectrumWithFigures(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const auto window = static_cast<Spectrum::Window>(state.range(1));
    const double rate = 30000.0 * n / 1600;
    const std::vector<double> v = capture(n, rate);
    for (auto _ : state) {
        const auto r = Spectrum::analyse(v, rate, window);
        const auto fig = Spectrum::figures(v, *r, 2.5, 5.0 / 1024);
        benchmark::DoNotOptimize(fig);
    }
}

}  // namespace

// 1600 samples (one channel), 800 (two), 533 (three, a length with a large prime factor).
BENCHMARK(spectrumWithFigures)
    ->ArgsProduct({{1600, 800, 533}, {int(Spectrum::Window::hann), int(Spectrum::Window::blackmanHarris)}})
    ->Unit(benchmark::kMicrosecond);
