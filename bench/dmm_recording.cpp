// A 24-hour multimeter recording on a fast clock: DC volts at the board's 5 readings a second
// through the model, into the trend history and a CSV file. The resident memory after the first
// hour and after 24 hours must be the same (the history is fixed rings; the file is the kernel's).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "dmm/dmm_state.hpp"
#include "scope/scope.hpp"
#include "resident.hpp"

namespace {

struct Rig {
    double now = 0;
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
    std::unique_ptr<Scope> scope;
    std::unique_ptr<DmmState> dmm;

    Rig() {
        Ports p;
        p.post = [](std::function<void()> fn) { fn(); };
        p.every = [](double, std::function<void()>) {};
        p.now = [this] { return now; };
        p.wallClock = [this] { return wall; };
        p.tink = [] { return true; };
        scope = std::make_unique<Scope>(std::move(p));
        dmm = std::make_unique<DmmState>(*scope);
        scope->view.set(1);
        dmm->trendShown.set(true);
    }

    /// Readings for `seconds` of simulated time; every 10 s the chart asks for its span, as a
    /// shown chart does when it repaints.
    void run(double seconds) {
        DmmState& d = *dmm;
        const double step = 0.2;
        const long n = std::lround(seconds / step);
        for (long i = 0; i < n; ++i) {
            now += step;
            wall += std::chrono::milliseconds(200);
            DmmReading r;
            r.mode = U'V';
            r.range = 2;
            r.vcc = 4.98;
            r.value = 1.5 + 0.01 * std::sin(now / 60);
            d.accept(r);
            if (i % 50 == 0) benchmark::DoNotOptimize(d.history.stats(now - d.trendSpan(), now));
        }
    }
};

void recording24Hours(benchmark::State& state) {
    const auto file = std::filesystem::temp_directory_path() / "tavrel-bench-recording.csv";
    for (auto _ : state) {
        Rig rig;
        rig.dmm->trendSpan.set(24 * 3600);
        if (!rig.dmm->startRecording(file.string())) {
            state.SkipWithError("could not open the recording");
            return;
        }
        rig.run(3600);
        const long afterHour = residentKiB();
        rig.run(23 * 3600);
        const long afterDay = residentKiB();
        state.counters["rss_1h_KiB"] = static_cast<double>(afterHour);
        state.counters["rss_24h_KiB"] = static_cast<double>(afterDay);
        state.counters["growth_KiB"] = static_cast<double>(afterDay - afterHour);
        state.counters["rows"] = static_cast<double>(rig.dmm->recordedRows());
        state.counters["history_buckets"] = static_cast<double>(rig.dmm->history.stored());
        rig.dmm->stopRecording();
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
}
BENCHMARK(recording24Hours)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
