#include <QGuiApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/allocator.hpp"
#include "app/command_line.hpp"
#include "app/qt_ports.hpp"
#include "app/remote_server.hpp"
#include "app/selftest.hpp"
#include "dmm/dmm_state.hpp"
#include "protocol/serial_link.hpp"
#include "remote/remote_control.hpp"
#include "scope/scope.hpp"
#include "ui/application.hpp"
#include "ui/click_sound.hpp"
#include "ui/content_view.hpp"
#include "ui/main_window.hpp"
#include "ui/status_bar.hpp"

int main(int argc, char** argv) {
    Allocator::keepLargeBlocksMapped();
    std::vector<std::string> args(argv + 1, argv + argc);
    // The self-test runs before any Qt object exists, so it needs no display.
    for (const auto& a : args)
        if (a == "--selftest") return SelfTest::run();
    for (const auto& a : args) {
        if (a == "--diagnose") {
            // Every device's line, also past the board, and no window: what a user pastes into a
            // request for help. The exit status says whether the board was among them.
            bool found = false;
            for (const auto& line : SerialLink(nullptr).diagnose(&found)) std::fputs((line + "\n").c_str(), stdout);
            return found ? 0 : 1;
        }
        if (a == "--help" || a == "--version") {
            std::fputs((a == "--help" ? CommandLine::help() : CommandLine::version()).c_str(), stdout);
            return 0;
        }
    }

    // Without a display the toolkit aborts with a core dump and a note about platform plugins;
    // say what to do instead. A set QT_QPA_PLATFORM (offscreen, a framebuffer) needs none.
    const auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::fputs(
            "tavrel: there is no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset).\n"
            "Start it from a desktop session; without one, xvfb-run tavrel --demo runs the window\n"
            "on a virtual display and tavrel --selftest needs none.\n",
            stderr);
        return 1;
    }

    // The toolkit would act on options of its own in the arguments ("-platform bogus" aborts), so
    // it gets the program name alone; its environment variables (QT_QPA_PLATFORM) still work.
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    const std::unique_ptr<QGuiApplication> app = makeWidgetApplication(toolkitArgc, toolkitArgv);
    QGuiApplication::setOrganizationName("Tavrel");
    QGuiApplication::setApplicationName("Tavrel");
    // Ties the window to its menu entry and icon on Wayland; the installed icon theme supplies the
    // window icon (nothing shows when the program runs from the build folder).
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tavrel.Tavrel"));
    QGuiApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.tavrel.Tavrel")));

    Ports ports = makeQtPorts(args);
    std::string remoteError;
    const auto remote = CommandLine::remote(args, ports.prefs.get(), remoteError);
    if (!remoteError.empty()) {
        std::fputs(remoteError.c_str(), stderr);
        return 2;
    }
    // Loaded now, before the first reading, so the first short sounds at once.
    ClickSound click;
    ports.tink = [&click] { return click.play(); };
    auto link = std::make_unique<SerialLink>(ports.prefs);
    Scope scope(std::move(ports), std::move(link));
    DmmState dmm(scope);
    MainWindow window(scope, dmm);
    window.onFirstShow = [&scope, &window, demo = scope.ports().hasArg("--demo")] {
        scope.start(demo);
        // Come to the front also when started from a terminal; off screen there is no front.
        if (QGuiApplication::platformName() != "offscreen") {
            window.raise();
            window.activateWindow();
        }
    };
    RemoteControl control(scope, dmm, RemoteIdentity{"Tavrel", "Tavrel", TAVREL_VERSION});
    RemoteServer server(control);
    if (remote) {
        QString error;
        if (!startRemote(server, *remote, scope, *window.content()->statusBar(), error))
            std::fputs((error + "\n").toLocal8Bit().constData(), stderr);
    }
    window.show();
    return QGuiApplication::exec();
}
