// What a repaint of each screen costs at the window's default size: the live plot with one full
// frame (4 channels x 400 samples), the 6-frame persistence trail and the glow, also at the
// export size; the spectrum screen, for a frame already analysed and for a new one; the Bode plot
// of a finished sweep; the multimeter screen with its trend chart.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <chrono>
#include <cmath>
#include <memory>

#include "dmm/dmm_state.hpp"
#include "protocol/frame.hpp"
#include "scope/analyser.hpp"
#include "scope/anim.hpp"
#include "scope/scope.hpp"
#include "scope/screen.hpp"
#include "scope/sweep.hpp"
#include "ui/bode/sweep_plot.hpp"
#include "ui/main_window.hpp"
#include "ui/multimeter/dmm_screen.hpp"
#include "ui/multimeter/trend_chart.hpp"
#include "ui/oscilloscope/scope_plot.hpp"
#include "ui/spectrum/spectrum_screen.hpp"

namespace {

Frame fullFrame(std::uint16_t seq) {
    Frame f;
    f.seq = seq;
    f.pins = {0, 1, 2, 3};
    f.tps = 8;
    f.ttop = 132;
    f.n = 400;
    f.trigPos = 200;
    f.vcc = 4.95;
    f.raw.resize(4 * 400);
    for (int i = 0; i < 400; ++i)
        for (int c = 0; c < 4; ++c) {
            const double ph = 2 * M_PI * (i / 80.0 * (c + 1)) + seq * 0.01 + c;
            f.raw[static_cast<std::size_t>(i * 4 + c)] =
                static_cast<std::uint16_t>(512 + 400 * std::sin(ph) + 20 * std::sin(ph * 7.3));
        }
    return f;
}

struct Fixture {
    double clock = 0;
    std::unique_ptr<Scope> s;
    Fixture() {
        Ports p;
        p.now = [this] { return clock; };
        s = std::make_unique<Scope>(std::move(p));
        s->pins.init({0, 1, 2, 3});
        s->vdiv.init({1, 1, 1, 1});
        s->offset.init({0, 0, 0, 0});
        s->tdiv.init(0.01);
        // Cursors on: their see-through dashed lines cross every trace, the worst case for a redraw.
        s->cursors.init(true);
        for (std::uint16_t k = 0; k < 10; ++k) s->history.push_back(fullFrame(k));
        s->frame = s->history.back();
        s->anim->step(*s, true);
    }
};

// The window's default size in pixels, the plot drawn into an image of our own as the live screen
// does.
void BM_LiveRedraw(benchmark::State& state) {
    Fixture fx;
    ScopePlot plot(*fx.s);
    QImage buffer(MainWindow::defaultSize, QImage::Format_RGB32);
    for (auto _ : state) plot.draw(buffer, QSizeF(MainWindow::defaultSize));
}
BENCHMARK(BM_LiveRedraw)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

/// The spectrum screen's record on two channels: 800 samples at 15 kS/s of a distorted 1 kHz sine
/// with a count of noise.
Frame spectrumFrame(std::uint16_t seq) {
    Frame f;
    f.seq = seq;
    f.pins = {0, 1};
    f.tps = 1;
    f.ttop = 532;
    f.n = 800;
    f.trigPos = 800;
    f.vcc = 4.95;
    f.raw.resize(2 * 800);
    for (int i = 0; i < 800; ++i)
        for (int c = 0; c < 2; ++c) {
            const double ph = 2 * M_PI * 1000 * i / 15000.0 + seq * 0.37 + c;
            const double noise = std::sin(i * 12.9898 + seq * 78.233 + c) * 0.9;
            f.raw[static_cast<std::size_t>(i * 2 + c)] =
                static_cast<std::uint16_t>(std::lround(512 + 300 * std::sin(ph) + 6 * std::sin(2 * ph) + noise));
        }
    return f;
}

struct SpectrumFixture {
    std::unique_ptr<Scope> s;
    std::uint16_t seq = 0;
    SpectrumFixture() {
        s = std::make_unique<Scope>(Ports{});
        s->demo.init(true);  // drawn as with a board: not the waiting text
        s->view.init(3);
        s->analyser->averaging.init(4);
        for (int k = 0; k < 8; ++k) next();
    }
    void next() {
        s->history.push_back(spectrumFrame(++seq));
        if (s->history.size() > Scope::historySize) s->history.erase(s->history.begin());
        s->frame = s->history.back();
    }
};

// The spectrum screen at the same size, 2 channels averaged over 4 spectra, with its analysis
// already done for the frame shown: what a redraw for a setting costs.
void BM_SpectrumRedraw(benchmark::State& state) {
    SpectrumFixture fx;
    QImage buffer(MainWindow::defaultSize, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&buffer);
        SpectrumScreen::draw(*fx.s, p, QSizeF(MainWindow::defaultSize));
    }
}
BENCHMARK(BM_SpectrumRedraw)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A new frame each time: its two spectra and figures, then the redraw, as each arriving record
// costs.
void BM_SpectrumNewFrame(benchmark::State& state) {
    SpectrumFixture fx;
    QImage buffer(MainWindow::defaultSize, QImage::Format_RGB32);
    for (auto _ : state) {
        fx.next();
        fx.s->analyser->update();
        QPainter p(&buffer);
        SpectrumScreen::draw(*fx.s, p, QSizeF(MainWindow::defaultSize));
    }
}
BENCHMARK(BM_SpectrumNewFrame)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The Bode plot of a finished sweep, 20 Hz to 5 kHz at 10 steps a decade through a 500 Hz
// low-pass, the steps above 1.5 kHz hollow with their reason, both cursors out: every layer the
// plot has (band, graticule, labels, both traces, the corner, the cursors' readout, the legend).
void BM_BodeRedraw(benchmark::State& state) {
    auto s = std::make_unique<Scope>(Ports{});
    s->view.init(Screen::response);
    Sweeper& sw = *s->sweeper;
    sw.settings.update([](auto& st) {
        st.start = 20;
        st.stop = 5000;
        st.perDecade = 10;
    });
    std::vector<Sweep::Point> points;
    for (const double f : Sweep::frequencies(20, 5000, 10)) {
        const double x = f / 500;
        const bool valid = f <= 1500;
        points.push_back({f, 1 / std::sqrt(1 + x * x), -std::atan(x) * 180 / M_PI, valid,
                          valid ? "" : "Above 1.50 kHz: fewer than 10 samples per period."});
    }
    sw.points.set(std::move(points));
    sw.cursors.set(true);
    const QSize size = MainWindow::defaultSize;
    QImage buffer(size, QImage::Format_RGB32);
    for (auto _ : state) {
        QPainter p(&buffer);
        SweepPlot::draw(*s, p, QSizeF(size));
    }
}
BENCHMARK(BM_BodeRedraw)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The multimeter screen (its widgets: title, the large reading, minimum and maximum, the trend
// chart with its statistics) rendered whole, after five minutes of DC volts at the board's five
// readings a second fill the chart's default span.
void BM_MultimeterRedraw(benchmark::State& state) {
    double now = 0;
    auto wall = std::chrono::system_clock::now();
    Ports ports;
    ports.post = [](std::function<void()> fn) { fn(); };
    ports.every = [](double, std::function<void()>) {};
    ports.now = [&now] { return now; };
    ports.wallClock = [&wall] { return wall; };
    auto s = std::make_unique<Scope>(std::move(ports));
    auto dmm = std::make_unique<DmmState>(*s);
    s->view.set(Screen::multimeter);
    dmm->trendShown.set(true);
    for (int i = 0; i < 5 * 300; ++i) {
        now += 0.2;
        wall += std::chrono::milliseconds(200);
        DmmReading r;
        r.mode = U'V';
        r.range = 2;
        r.vcc = 4.98;
        r.value = 1.5 + 0.2 * std::sin(now / 20) + 0.003 * std::sin(i * 12.9898);
        dmm->accept(r);
    }
    DmmScreen screen(*dmm);
    screen.setAttribute(Qt::WA_DontShowOnScreen);
    screen.resize(MainWindow::defaultSize);
    screen.show();
    screen.refresh();
    screen.trend()->refresh();
    QImage buffer(MainWindow::defaultSize, QImage::Format_RGB32);
    for (auto _ : state) screen.render(&buffer);
    if (!screen.trend()->isVisible() || screen.trend()->shown().empty()) state.SkipWithError("no trend drawn");
}
BENCHMARK(BM_MultimeterRedraw)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The 2600 x 1920 export picture (1300 x 960 points at scale 2), fresh caches each time.
void BM_ExportRender(benchmark::State& state) {
    Fixture fx;
    for (auto _ : state) benchmark::DoNotOptimize(renderPlot(*fx.s, QSize(1300, 960), 2));
}
BENCHMARK(BM_ExportRender)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The export size with the plot's caches kept, as a second export would find them.
void BM_ExportWarm(benchmark::State& state) {
    Fixture fx;
    ScopePlot plot(*fx.s);
    QImage img(2600, 1920, QImage::Format_RGB32);
    img.setDevicePixelRatio(2);
    for (auto _ : state) {
        QPainter p(&img);
        plot.draw(p, QSizeF(1300, 960));
    }
}
BENCHMARK(BM_ExportWarm)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// Encoding included: what the export button waits for.
void BM_ExportPng(benchmark::State& state) {
    Fixture fx;
    for (auto _ : state) benchmark::DoNotOptimize(renderPlotPng(*fx.s));
}
BENCHMARK(BM_ExportPng)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);  // fonts, and the multimeter screen's widgets
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
