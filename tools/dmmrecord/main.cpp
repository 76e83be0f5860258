// dmmrecord: the program's window, serial link and multimeter recording without a user at the
// keyboard, for measuring a recording end to end against a board or the board simulator.
//
//   dmmrecord --out FILE.csv [--seconds N] [--shot FILE.png] [--span SECONDS]
//
// Opens the window on the multimeter screen (DC volts on A2) with the trend chart shown, finds the
// board like the program does, and records every reading to FILE.csv from the start. With
// --seconds it stops the recording after N seconds, saves the window as FILE.png when asked and
// exits; without, it records until it is killed.
#include <QApplication>
#include <QPixmap>
#include <QTimer>
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/qt_ports.hpp"
#include "dmm/dmm_state.hpp"
#include "protocol/serial_link.hpp"
#include "scope/scope.hpp"
#include "ui/click_sound.hpp"
#include "ui/main_window.hpp"

namespace {

std::optional<double> number(std::string_view s) {
    double v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, shot;
    double seconds = 0, span = 300;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        std::optional<double> d;
        if (a == "--out" && v) {
            out = argv[++i];
        } else if (a == "--shot" && v) {
            shot = argv[++i];
        } else if (a == "--seconds" && v && (d = number(v)) && *d >= 0) {
            seconds = *d;
            ++i;
        } else if (a == "--span" && v && (d = number(v)) && *d > 0) {
            span = *d;
            ++i;
        } else {
            std::fputs("usage: dmmrecord --out FILE.csv [--seconds N] [--shot FILE.png] [--span SECONDS]\n", stderr);
            return 2;
        }
    }
    if (out.empty()) {
        std::fputs("dmmrecord: --out is required\n", stderr);
        return 2;
    }

    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    QApplication app(toolkitArgc, toolkitArgv);
    QApplication::setOrganizationName("Tavrel");
    QApplication::setApplicationName("Tavrel");

    Ports ports = makeQtPorts({"--dmm"});
    ClickSound click;
    ports.tink = [&click] { return click.play(); };
    auto link = std::make_unique<SerialLink>(ports.prefs);
    Scope scope(std::move(ports), std::move(link));
    DmmState dmm(scope);
    MainWindow window(scope, dmm);
    window.resize(1400, 900);
    int status = 0;
    window.onFirstShow = [&] {
        scope.start(false);
        DmmState& d = dmm;
        d.trendShown.set(true);
        d.trendSpan.set(span);
        if (!d.startRecording(out)) {
            std::fprintf(stderr, "dmmrecord: %s\n", scope.note().c_str());
            status = 1;
            QTimer::singleShot(0, &app, [] { QApplication::exit(1); });
            return;
        }
        if (seconds <= 0) return;
        QTimer::singleShot(static_cast<int>(seconds * 1000), &app, [&] {
            d.stopRecording();
            std::printf("%s\n", scope.note().c_str());
            if (!shot.empty() && !window.grab().save(QString::fromStdString(shot), "PNG")) status = 1;
            QApplication::exit(status);
        });
    };
    window.show();
    const int rc = QApplication::exec();
    return rc != 0 ? rc : status;
}
