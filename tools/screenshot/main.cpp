// Renders the main window off screen on simulated time and writes one PNG per state: no board,
// the demo instrument after a few seconds, roll mode and a chart recording, cursors, XY, the multimeter screen, the
// about sheet, the waiting screen with each reason a board does not connect, the message lines in view, and the
// frequency response and spectrum screens.
//   screenshot OUT                 those pictures
//   screenshot OUT --board DIR     the analyser screens against a board simulator whose link is
//                                  DIR/ttyACM<N>, on the real clock (--board-spectrum: no sweep)
//   screenshot --cpu SECONDS       the demo's CPU share on each screen, on the real event loop
//   screenshot --cost SECONDS [V]  SECONDS of the demo on screen V (default 0) on simulated time,
//                                  each display refresh given its 16.7 ms: the same work on every
//                                  run, for counting instructions (valgrind --tool=callgrind)
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPixmap>
#include <QScrollArea>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "app/qt_ports.hpp"
#include "dmm/dmm_state.hpp"
#include "fixtures/fake_ports.hpp"
#include "protocol/port_diagnosis.hpp"
#include "protocol/serial_link.hpp"
#include "scope/analyser.hpp"
#include "scope/anim.hpp"
#include "scope/scope.hpp"
#include "scope/sweep.hpp"
#include "ui/about.hpp"
#include "ui/oscilloscope/chart_view.hpp"
#include "ui/content_view.hpp"
#include "ui/controls.hpp"
#include "ui/oscilloscope/live_screen.hpp"
#include "ui/main_window.hpp"
#include "ui/number_field.hpp"
#include "ui/rail_cal.hpp"
#include "ui/oscilloscope/readout_view.hpp"
#include "ui/oscilloscope/scope_controls.hpp"
#include "ui/oscilloscope/scope_plot.hpp"
#include "ui/status_bar.hpp"

namespace {

/// One window on a manual clock: time moves only when we say, display refreshes included.
struct Session {
    FakePorts ports;
    Scope scope;
    DmmState dmm;
    MainWindow window;

    explicit Session(bool demo, std::vector<std::string> args = {})
        : ports(withArgs(std::move(args))), scope(ports.make()), dmm(scope), window(scope, dmm) {
        window.onFirstShow = [this, demo] {
            if (demo) scope.start(true);
        };
        // The offscreen screen is smaller than the default window: open at the default size.
        window.resize(MainWindow::defaultSize);
        window.show();
        QCoreApplication::processEvents();
    }

    static FakePorts withArgs(std::vector<std::string> args) {
        FakePorts p;
        p.args = std::move(args);
        return p;
    }

    /// Advances simulated time in display-refresh steps, firing the model's timers.
    void run(double seconds) {
        const double frame = 1.0 / 60;
        for (double t = 0; t < seconds; t += frame) {
            ports.clock.advance(frame);
            scope.anim->step(scope, false);
            QCoreApplication::processEvents();
        }
        window.content()->statusBar()->refreshAcquisition();
        QCoreApplication::processEvents();
    }

    bool save(const QString& folder, const QString& name) {
        window.content()->liveScreen()->update();
        QCoreApplication::processEvents();
        const QString path = QDir(folder).filePath(name);
        const bool ok = window.grab().save(path, "PNG");
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toStdString().c_str());
        return ok;
    }
};

/// A window on the real event loop and clock, as the program runs it.
struct LiveSession {
    Scope scope;
    DmmState dmm;
    MainWindow window;

    LiveSession(Ports ports, std::unique_ptr<Link> link, bool demo)
        : scope(std::move(ports), std::move(link)), dmm(scope), window(scope, dmm) {
        window.onFirstShow = [this, demo] { scope.start(demo); };
        window.resize(1280, 800);
        window.show();
    }

    static void run(double seconds) {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
    }

    bool save(const QString& folder, const QString& name) {
        run(0.05);
        const QString path = QDir(folder).filePath(name);
        const bool ok = window.grab().save(path, "PNG");
        std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toStdString().c_str());
        return ok;
    }
};

/// User plus system CPU time of this process, in seconds.
double cpuSeconds() {
    std::ifstream in("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name field may hold blanks; the fields after its closing parenthesis are plain.
    const auto close = all.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

int measureCpu(double seconds) {
    LiveSession s(makeQtPorts({"--demo"}), nullptr, true);
    s.run(2);  // autoset and the first redraws
    // The spectrum takes its own record (800 points per channel on two channels); its span and
    // averaging are what change its cost.
    const struct {
        const char* name;
        int view;
        double tdiv;
        bool sweep;
        double span;
        int averaging;
    } screens[] = {{"oscilloscope (75 points per channel)", 0, 0.0005, false, 15000, 1},
                   {"oscilloscope (800 points per channel)", 0, 0.01, false, 15000, 1},
                   {"spectrum (7.5 kHz span, 800 points)", 3, 0.0005, false, 15000, 1},
                   {"spectrum (7.5 kHz, power average of 16)", 3, 0.0005, false, 15000, 16},
                   {"spectrum (1 kHz span, 800 points)", 3, 0.0005, false, 1000, 1},
                   {"frequency response, idle", 2, 0.0005, false, 15000, 1},
                   {"frequency response, sweeping", 2, 0.0005, true, 15000, 1}};
    for (const auto& sc : screens) {
        s.scope.tdiv.set(sc.tdiv);
        s.scope.analyser->span.set(sc.span);
        s.scope.analyser->averaging.set(sc.averaging);
        s.scope.view.set(sc.view);
        if (sc.sweep) s.scope.sweeper->start();
        s.run(1);
        const double c0 = cpuSeconds();
        s.run(seconds);
        const double share = (cpuSeconds() - c0) / seconds;
        s.scope.sweeper->stop();
        std::printf("%-36s %5.1f %% of one core\n", sc.name, share * 100);
    }
    return 0;
}

int measureCost(double seconds, int view) {
    Session s(true);
    s.window.resize(1280, 800);
    s.scope.view.set(view);
    // Each step sleeps out a display refresh, so every screen's refresh timer fires once per step
    // however slowly the step itself runs (under valgrind, a step takes far longer).
    const double frame = 1.0 / 60;
    for (double t = 0; t < seconds; t += frame) {
        s.ports.clock.advance(frame);
        ::usleep(17'000);
        QCoreApplication::processEvents();
    }
    std::printf("%.0f s of the demo on screen %d, %lld frames accepted\n", seconds, view,
                static_cast<long long>(s.scope.acquisition.generation()));
    return 0;
}

int boardShots(const QString& folder, const QString& dir, bool sweep) {
    int failures = 0;
    Ports ports = makeQtPorts({});
    ports.prefs = std::make_shared<MemoryPrefs>();  // the simulator's port is not worth remembering
    SerialLinkOptions options;
    options.dir = dir.toStdString();
    LiveSession s(ports, std::make_unique<SerialLink>(ports.prefs, options), false);
    for (int i = 0; i < 100 && !s.scope.frame; ++i) s.run(0.1);
    s.run(2);
    if (sweep) {
        s.scope.view.set(2);
        s.scope.sweeper->start();
        for (int i = 0; i < 1200 && s.scope.sweeper->active(); ++i) s.run(0.1);
        s.scope.sweeper->cursors.set(true);
        failures += s.save(folder, "board-bode.png") ? 0 : 1;
        const Sweep::Corners c = Sweep::corners(s.scope.sweeper->points());
        for (const auto& k : c.at) std::printf("-3 dB at %.1f Hz, %.1f deg\n", k.f, k.phase);
        s.scope.genFreq.set(1000);
        s.scope.genOn.set(true);
    }
    s.scope.view.set(3);
    s.run(3);
    failures += s.save(folder, sweep ? "board-spectrum.png" : "board-spectrum-pins.png") ? 0 : 1;
    const auto& figs = s.scope.analyser->figures();
    for (std::size_t j = 0; j < figs.size(); ++j)
        if (figs[j])
            std::printf("CH%zu: %.1f Hz, THD %.3f %%, SINAD %.1f dB, ENOB %.2f\n", j + 1, figs[j]->fundHz,
                        figs[j]->thd10 * 100, figs[j]->sinad, figs[j]->enob);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc > 2 && QString::fromLocal8Bit(argv[1]) == "--cpu") return measureCpu(std::atof(argv[2]));
    if (argc > 2 && QString::fromLocal8Bit(argv[1]) == "--cost")
        return measureCost(std::atof(argv[2]), argc > 3 ? std::atoi(argv[3]) : 0);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(folder);
    if (argc > 3 && QString::fromLocal8Bit(argv[2]).startsWith("--board"))
        return boardShots(folder, QString::fromLocal8Bit(argv[3]), QString::fromLocal8Bit(argv[2]) == "--board");
    int failures = 0;
    auto check = [&failures](bool ok) { failures += ok ? 0 : 1; };

    {
        Session s(false);
        s.run(0.5);
        check(s.save(folder, "no-board.png"));
    }
    {
        // Why no board connects, as the link words it for each kind of device it finds.
        namespace Why = PortDiagnosis;
        const std::string acm = "/dev/ttyACM0", usb = "/dev/ttyUSB0";
        const std::vector<std::pair<QString, std::vector<std::string>>> reasons{
            {"waiting-nothing.png", {std::string(Why::noDevice)}},
            {"waiting-no-permission.png", {Why::noAccess(acm, {"dialout", false, false, false})}},
            {"waiting-not-logged-in-again.png", {Why::noAccess(acm, {"dialout", true, false, false})}},
            {"waiting-rule-installed.png", {Why::noAccess(acm, {"dialout", false, false, true})}},
            {"waiting-modemmanager.png", {Why::busy(acm, PortHolder{812, "ModemManager"}, false, false)}},
            {"waiting-busy-unseen.png", {Why::busy(acm, PortHolder{812, "ModemManager"}, true, true)}},
            {"waiting-held.png", {Why::busy(acm, PortHolder{4242, "minicom"}, false, false)}},
            {"waiting-silent.png", {Why::silent(acm)}},
            {"waiting-other-sketch.png", {Why::foreign(acm)}},
            {"waiting-several.png",
             {Why::silent(acm), Why::busy(usb, PortHolder{4242, "screen"}, false, false),
              Why::noAccess("/dev/ttyUSB1", {"uucp", false, false, false})}},
        };
        for (const auto& [name, lines] : reasons) {
            Session s(false);
            s.scope.diagnosis.set(lines);
            s.run(0.2);
            check(s.save(folder, name));
        }
        Session small(false);
        small.window.resize(1100, 700);
        small.scope.diagnosis.set(reasons.back().second);
        small.run(0.2);
        check(small.save(folder, "waiting-several-1100.png"));
        // Eleven devices, the last ones counted under the rest; on the multimeter screen too.
        std::vector<std::string> eleven;
        for (int k = 0; k < 11; ++k) eleven.push_back(Why::silent("/dev/ttyUSB" + std::to_string(k)));
        small.scope.diagnosis.set(eleven);
        small.run(0.2);
        check(small.save(folder, "waiting-eleven-1100.png"));
        small.scope.view.set(1);
        small.run(0.2);
        check(small.save(folder, "waiting-eleven-multimeter-1100.png"));
        // The analysers' screens without a board: the troubleshooter's lines where the plot would be.
        for (const auto& [view, name] : {std::pair{3, "waiting-spectrum.png"}, std::pair{2, "waiting-bode.png"}}) {
            Session none(false);
            none.scope.view.set(view);
            none.scope.diagnosis.set(reasons[1].second);
            none.run(0.2);
            check(none.save(folder, name));
        }
        Session meter(false);
        meter.scope.view.set(1);
        meter.scope.diagnosis.set(reasons[1].second);
        meter.run(0.2);
        check(meter.save(folder, "waiting-multimeter.png"));
    }
    {
        // An old board: its note and a few corrupt packets stay in view under the scrolling column.
        Session s(true);
        s.run(2);
        s.scope.port.set("/dev/ttyACM0");
        s.scope.firmware.set("1.4");
        s.scope.note.set(*Scope::firmwareAdvice("1.4"));
        // Three packets whose checksums fail, through the parser as a noisy line would bring them.
        std::vector<std::uint8_t> bad = Frame::encode(1, 0, {0}, 0, 8, 66, 0, 5000, {512, 512});
        bad.back() ^= 0xFF;
        for (int k = 0; k < 3; ++k) s.scope.ingest(bad);
        s.run(0.5);
        check(s.save(folder, "firmware-note.png"));
    }
    // A board whose rail rests on the nominal bandgap, at the smallest and the default window, and
    // "Calibrate rail…" for it; then the same dialog for a board on firmware 2.0.
    for (const QSize size : {QSize(1100, 700), QSize(1360, 820)}) {
        Session s(false);
        s.window.resize(size);
        BoardId id("2.1");
        id.bandgapMv = 1100;
        s.scope.port.set("/dev/ttyACM0");
        s.scope.firmware.set(id.version);
        s.scope.bandgapMv.set(id.bandgapMv);
        s.scope.railCalibrated.set(false);
        s.scope.ingest(Frame::encode(1, Frame::flagFastAdc, {0, 1}, 0, 8, 66, 75, 5239, std::vector<std::uint16_t>(150, 512)));
        s.run(0.6);
        const QString tag = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        check(s.save(folder, "rail-uncalibrated-" + tag + ".png"));
        for (const char* version : {"2.1", "2.0"}) {
            if (std::string(version) == "2.0") {
                s.scope.firmware.set("2.0");
                s.scope.bandgapMv.set(std::nullopt);
            }
            RailCalDialog dialog(s.scope, &s.window);
            dialog.show();
            if (std::string(version) == "2.1") dialog.meterField()->setText(QStringLiteral("4.98"));
            s.run(0.6);
            const QString path =
                QDir(folder).filePath(QStringLiteral("rail-calibrate-%1-fw%2.png").arg(tag, QString(version)));
            const bool ok = dialog.grab().save(path, "PNG");
            std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toStdString().c_str());
            check(ok);
        }
    }
    {
        // Roll mode: four channels at 1 s/div, the generator and the square wave slow enough to
        // see, after twelve seconds (the screen has filled and scrolled); then a chart recording
        // with its long view.
        Session s(true);
        s.run(0.5);
        s.scope.pins.set({0, 1, 2, 3});
        s.scope.genFreq.set(0.4);
        s.scope.genOn.set(true);
        s.scope.sqFreq.set(0.25);
        s.scope.sqOn.set(true);
        s.scope.vdiv.set({0.5, 1, 1, 1});
        s.scope.ac.set({false, false, false, false});
        s.scope.offset.set({-1, -7, -1, 2});
        s.scope.tdiv.set(1);
        s.run(12);
        check(s.save(folder, "roll.png"));
        const std::string csv = QDir::temp().filePath("tavrel-screenshot-chart.csv").toStdString();
        if (!s.scope.startRecording(csv, 40, 0.5)) {
            s.run(75);
            check(s.save(folder, "roll-recording.png"));
            // The recorder's status and long view, at the foot of the control column.
            ScopeControls* controls = s.window.content()->controls()->scopeControls();
            const QString path = QDir(folder).filePath("roll-recording-long-view.png");
            const bool ok = controls->chartView()->parentWidget()->grab().save(path, "PNG");
            std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toStdString().c_str());
            check(ok);
            s.scope.stopRecording();
        }
        QFile::remove(QString::fromStdString(csv));
    }
    {
        Session s(true);
        s.run(3);
        check(s.save(folder, "demo.png"));
        s.scope.cursors.set(true);
        s.run(0.2);
        check(s.save(folder, "cursors.png"));
        {
            // The capture export's picture, at its full 2600 x 1920 pixels.
            const QString path = QDir(folder).filePath("export.png");
            const auto png = renderPlotPng(s.scope);
            QFile file(path);
            const bool ok = png && file.open(QIODevice::WriteOnly) &&
                            file.write(reinterpret_cast<const char*>(png->data()), static_cast<qint64>(png->size())) ==
                                static_cast<qint64>(png->size());
            std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toStdString().c_str());
            check(ok);
        }
        s.scope.cursors.set(false);
        s.scope.xy.set(true);
        s.run(1);
        check(s.save(folder, "xy.png"));
        // Off-screen zero and trigger markers, and the warning lines of a clipped, free-running frame.
        s.scope.xy.set(false);
        s.scope.trigCh.set(0);
        s.scope.offset.update([](auto& o) { o[0] = 6; });
        s.scope.trigLevel.set(0.2);
        s.run(1);
        if (s.scope.frame) s.scope.frame->flags |= Frame::flagClip | Frame::flagFreeRun;
        check(s.save(folder, "markers.png"));
        s.scope.showAbout.set(true);
        s.run(0.1);
        if (auto* about = s.window.content()->about()) {
            const QString path = QDir(folder).filePath("about.png");
            const bool ok = about->grab().save(path, "PNG");
            std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toStdString().c_str());
            check(ok);
        }
    }
    // The legend and the measurement table at the smallest and the default window, one to four
    // channels, cursors and averaging on: every text must stand whole.
    for (const QSize size : {QSize(1100, 700), QSize(1360, 820)})
        for (int n = 1; n <= 4; ++n) {
            Session s(true);
            s.window.resize(size);
            std::vector<int> pins;
            for (int i = 0; i < n; ++i) pins.push_back(i);
            s.scope.pins.set(pins);
            s.scope.cursors.set(true);
            s.scope.average.set(16);
            s.run(3);
            const QString name = QStringLiteral("fit-%1x%2-%3ch").arg(size.width()).arg(size.height()).arg(n);
            check(s.save(folder, name + ".png"));
            // The measurement table and the amplifier panel lie further down the control column.
            Controls* controls = s.window.content()->controls();
            controls->scrollArea()->ensureWidgetVisible(controls->scopeControls()->readoutView(), 0, 0);
            s.run(0.1);
            check(s.save(folder, name + "-table.png"));
        }
    // Every other screen at the smallest and the default window.
    for (const QSize size : {QSize(1100, 700), QSize(1360, 820)}) {
        const QString at = size == MainWindow::defaultSize ? QString() : QStringLiteral("-1100");
        {
            Session s(true, {"--dmm"});
            s.window.resize(size);
            s.run(2);
            check(s.save(folder, "multimeter" + at + ".png"));
            s.dmm.trendShown.set(true);
            s.run(20);
            check(s.save(folder, "multimeter-trend" + at + ".png"));
            s.dmm.trendShown.set(false);
            s.dmm.select(DmmMode::vac);
            s.run(2);
            check(s.save(folder, "multimeter-ac" + at + ".png"));
        }
        {
            // The demo's amplifier swept, one cursor pair out; then its spectrum on its own record.
            Session s(true);
            s.window.resize(size);
            s.run(2);
            s.scope.view.set(2);
            s.run(0.5);
            check(s.save(folder, "bode-empty" + at + ".png"));
            s.scope.sweeper->start();
            s.run(6);
            check(s.save(folder, "bode-sweeping" + at + ".png"));
            for (int i = 0; i < 120 && s.scope.sweeper->active(); ++i) s.run(0.5);
            s.scope.sweeper->cursors.set(true);
            s.run(0.2);
            check(s.save(folder, "bode" + at + ".png"));
            s.scope.view.set(3);
            s.run(2);
            check(s.save(folder, "spectrum" + at + ".png"));
            s.scope.analyser->span.set(2000);
            s.scope.analyser->averaging.set(16);
            s.run(2);
            check(s.save(folder, "spectrum-2khz-avg16" + at + ".png"));
            s.scope.analyser->span.set(15000);
            s.scope.analyser->averaging.set(1);
            s.scope.analyser->logFreq.set(true);
            s.scope.analyser->dbfs.set(true);
            s.scope.analyser->dbPerDiv.set(20);
            s.run(1);
            check(s.save(folder, "spectrum-log" + at + ".png"));
        }
    }
    return failures;
}
