// An hour of chart recording on a fast clock: two channels streamed at 1 kS/s each, as a 2.1
// board sends them (blocks of 120 readings through the parser), rolling at 1 s/div and written
// every sample to a CSV file. The resident memory after 10 minutes and after the hour must be the
// same: the roll screen and the long view are fixed rings, the rows go to the file each second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "protocol/frame.hpp"
#include "resident.hpp"
#include "scope/chart_recorder.hpp"
#include "scope/scope.hpp"

namespace {

struct Rig {
    double now = 0;
    std::function<void()> flush;
    std::unique_ptr<Scope> scope;
    std::uint16_t seq = 0;
    long long round = 0;

    Rig() {
        Ports p;
        p.post = [](std::function<void()> fn) { fn(); };
        p.every = [this](double seconds, std::function<void()> fn) {
            if (seconds == 0.5) flush = std::move(fn);  // the recorder's flush; the others idle
        };
        p.now = [this] { return now; };
        p.wallClock = [] { return std::chrono::system_clock::now(); };
        scope = std::make_unique<Scope>(std::move(p));
        scope->firmware.set("2.1");
        scope->tdiv.set(1);
    }

    /// Streams `seconds` of two channels at 1 kS/s each in blocks of 60 rounds.
    void run(double seconds) {
        const Rate::Timer tm = *Rate::timer(1000, 2);
        const long blocks = std::lround(seconds * 1000 / 60);
        std::vector<std::uint16_t> raw(120);
        for (long b = 0; b < blocks; ++b) {
            for (int i = 0; i < 60; ++i, ++round) {
                raw[static_cast<std::size_t>(2 * i)] = static_cast<std::uint16_t>(512 + 400 * std::sin(round * 0.001));
                raw[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint16_t>(round % 1024);
            }
            const std::uint8_t flags = Frame::flagStreamed | (seq ? Frame::flagContinues : 0);
            scope->ingest(Frame::encode(seq++, flags, {0, 1}, 0, tm.tps, tm.ttop, 0, 5000, raw));
            const double before = now;
            now += 0.06;
            if (std::floor(now * 2) != std::floor(before * 2) && flush) flush();
        }
    }
};

void chartRecordingOneHour(benchmark::State& state) {
    const auto file = std::filesystem::temp_directory_path() / "tavrel-bench-chart.csv";
    for (auto _ : state) {
        Rig rig;
        if (auto err = rig.scope->startRecording(file.string(), 1000, 0)) {
            state.SkipWithError(err->c_str());
            return;
        }
        rig.run(600);
        const long afterTen = residentKiB();
        rig.run(3000);
        const long afterHour = residentKiB();
        state.counters["rss_10min_KiB"] = static_cast<double>(afterTen);
        state.counters["rss_1h_KiB"] = static_cast<double>(afterHour);
        state.counters["growth_KiB"] = static_cast<double>(afterHour - afterTen);
        state.counters["rows"] = static_cast<double>(rig.scope->recorder()->rows());
        state.counters["gaps"] = static_cast<double>(rig.scope->recorder()->gaps());
        rig.scope->stopRecording();
    }
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

}  // namespace

BENCHMARK(chartRecordingOneHour)->Iterations(1)->Unit(benchmark::kSecond);
