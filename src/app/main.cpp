#include <QApplication>
#include <QGuiApplication>
#include <memory>
#include <string>
#include <vector>

#include "app/qt_ports.hpp"
#include "app/selftest.hpp"
#include "protocol/serial_link.hpp"
#include "scope/scope.hpp"
#include "ui/click_sound.hpp"
#include "ui/main_window.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The self-test runs before any Qt object exists, so it needs no display.
    for (const auto& a : args)
        if (a == "--selftest") return SelfTest::run();

    QApplication app(argc, argv);
    QApplication::setOrganizationName("Tavrel");
    QApplication::setApplicationName("Tavrel");

    Ports ports = makeQtPorts(args);
    // Loaded now, before the first reading, so the first short sounds at once.
    ClickSound click;
    ports.tink = [&click] { return click.play(); };
    auto link = std::make_unique<SerialLink>(ports.prefs);
    Scope scope(std::move(ports), std::move(link));
    MainWindow window(scope);
    window.onFirstShow = [&scope, &window, demo = scope.ports().hasArg("--demo")] {
        scope.start(demo);
        // Come to the front also when started from a terminal; off screen there is no front.
        if (QGuiApplication::platformName() != "offscreen") {
            window.raise();
            window.activateWindow();
        }
    };
    window.show();
    return QApplication::exec();
}
