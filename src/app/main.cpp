#include <QApplication>

#include <string>
#include <vector>

#include "app/selftest.hpp"
#include "scope/scope.hpp"
#include "ui/main_window.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The self-test runs before any Qt object exists, so it needs no display.
    for (const auto& a : args)
        if (a == "--selftest") return SelfTest::run();

    QApplication app(argc, argv);
    QApplication::setOrganizationName("Tavrel");
    QApplication::setApplicationName("Tavrel");

    Ports ports;
    ports.args = args;
    Scope scope(std::move(ports));
    MainWindow window(scope);
    window.onFirstShow = [&scope, demo = scope.ports().hasArg("--demo")] { scope.start(demo); };
    window.show();
    return QApplication::exec();
}
