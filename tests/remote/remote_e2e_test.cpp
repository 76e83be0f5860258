// The remote-control server in the program as main() wires it (window, models, socket), driven by
// a real client: PyVISA with its pure-Python backend, run by Debian's /usr/bin/python3 from
// pyvisa_checks.py. The window is here, in the test's process, so the test sees it keep drawing.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QLabel>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <cstdio>
#include <memory>
#include <string>

#include "app/qt_ports.hpp"
#include "app/remote_server.hpp"
#include "avrboard/avr_session.hpp"
#include "avrboard/dev_board.hpp"
#include "dmm/dmm_state.hpp"
#include "protocol/serial_link.hpp"
#include "remote/remote_control.hpp"
#include "scope/scope.hpp"
#include "ui/content_view.hpp"
#include "ui/main_window.hpp"
#include "ui/oscilloscope/live_screen.hpp"
#include "ui/status_bar.hpp"

using namespace avrtest;

namespace {

const QString python = QStringLiteral("/usr/bin/python3");
const QString checks = QStringLiteral(TAVREL_SOURCE_DIR "/tests/remote/pyvisa_checks.py");

/// A port nobody listens on now; not 5025, so that runs on one machine do not meet.
int freePort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

/// The program's objects as main() wires them, serving remote control on a free port.
struct Program {
    Ports ports;
    std::unique_ptr<Scope> scope;
    std::unique_ptr<DmmState> dmm;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<RemoteControl> control;
    std::unique_ptr<RemoteServer> server;
    int port = 0;

    explicit Program(bool demo, const std::string& dev = {}, bool loopback = true)
        : ports(makeQtPorts(demo ? std::vector<std::string>{"--demo"} : std::vector<std::string>{})) {
        // The last good port is tried first, so another board on this machine is not taken.
        if (!dev.empty()) ports.prefs->setText("lastPort", dev);
        ports.tink = [] { return true; };
        scope = std::make_unique<Scope>(ports, std::make_unique<SerialLink>(ports.prefs));
        dmm = std::make_unique<DmmState>(*scope);
        window = std::make_unique<MainWindow>(*scope, *dmm);
        window->resize(1400, 900);
        window->onFirstShow = [this, demo] { scope->start(demo); };
        control = std::make_unique<RemoteControl>(*scope, *dmm, RemoteIdentity{"Tavrel", "Tavrel", "test"});
        server = std::make_unique<RemoteServer>(*control);
        QString error;
        for (int tries = 0; loopback && tries < 5 && !port; ++tries) {
            const int p = freePort();
            if (p && server->listen(p, std::nullopt, error)) port = p;
        }
        window->show();
    }

    void settle(int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
    }
    long long redraws() const { return window->content()->liveScreen()->redraws(); }

    /// Runs a scenario of the PyVISA client with the event loop turning; its exit status (the
    /// number of failed checks), -1 when it did not run or end in time.
    int client(const char* scenario, int timeoutMs) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(python, {checks, QString::fromLatin1(scenario), QString::number(port)});
        if (!p.waitForStarted(5000)) return -1;
        QElapsedTimer t;
        t.start();
        while (p.state() != QProcess::NotRunning && t.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(2000);
            std::fputs(p.readAll().constData(), stdout);
            return -1;
        }
        std::fputs(p.readAll().constData(), stdout);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
};

/// Whether a connection to the address and port is accepted.
bool reachable(const QHostAddress& a, int port) {
    QTcpSocket s;
    s.connectToHost(a, static_cast<quint16>(port));
    QElapsedTimer t;
    t.start();
    while (s.state() != QAbstractSocket::ConnectedState && s.state() != QAbstractSocket::UnconnectedState &&
           t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return s.state() == QAbstractSocket::ConnectedState;
}

bool pyvisaThere() {
    QProcess p;
    p.start(python, {"-c", "import pyvisa, pyvisa_py"});
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

#define REQUIRE_PYVISA()                                                                         \
    ASSERT_TRUE(pyvisaThere()) << "/usr/bin/python3 lacks pyvisa or pyvisa_py: apt-get install " \
                                  "python3-pyvisa python3-pyvisa-py (scripts/setup.sh lists them)"

TEST(RemoteDemo, PyvisaReadsIdentityFrequencyWaveformAndErrors) {
    REQUIRE_PYVISA();
    Program p(true);
    ASSERT_NE(p.port, 0);
    p.settle(1500);
    EXPECT_EQ(p.client("demo", 60000), 0);
}

TEST(RemoteDemo, AFloodingClientLosesOnlyItsConnection) {
    REQUIRE_PYVISA();
    Program p(true);
    ASSERT_NE(p.port, 0);
    p.settle(1500);
    const long long before = p.redraws();
    EXPECT_EQ(p.client("robust", 120000), 0);
    // The demo makes 30 frames a second and each new frame is a redraw; the run takes seconds.
    EXPECT_GT(p.redraws() - before, 30) << "the window went on drawing";
    EXPECT_EQ(p.server->clientCount(), 0);
}

TEST(RemoteDemo, ListensOnLoopbackOnlyByDefault) {
    Program p(true);
    ASSERT_NE(p.port, 0);
    const auto reach = [&](const QHostAddress& a) { return reachable(a, p.port); };
    EXPECT_TRUE(reach(QHostAddress(QHostAddress::LocalHost)));
    int others = 0;
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        if (a.isLoopback() || a.isLinkLocal()) continue;
        ++others;
        EXPECT_FALSE(reach(a)) << a.toString().toStdString() << " must refuse";
    }
    std::printf("%d other addresses of this machine refused\n", others);
    p.settle(200);
}

TEST(RemoteDemo, AnAddressGivenIsTheOnlyOneAndTheStatusBarWarns) {
    QHostAddress other;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (!a.isLoopback() && !a.isLinkLocal() && a.protocol() == QAbstractSocket::IPv4Protocol) other = a;
    if (other.isNull()) GTEST_SKIP() << "this machine has no address besides loopback";
    Program p(true, {}, false);
    QString error;
    const int port = freePort();
    ASSERT_TRUE(startRemote(*p.server, CommandLine::Remote{port, other.toString().toStdString()}, *p.scope,
                            *p.window->content()->statusBar(), error))
        << error.toStdString();
    p.settle(1500);
    const QLabel* label = p.window->content()->statusBar()->remoteLabel();
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->text().toStdString(), "remote " + other.toString().toStdString() + ":" + std::to_string(port));
    EXPECT_TRUE(reachable(other, port));
    EXPECT_FALSE(reachable(QHostAddress(QHostAddress::LocalHost), port)) << "only the address given listens";
    if (const char* dir = std::getenv("TAVREL_SHOT_DIR"); dir && *dir) {
        QDir().mkpath(dir);
        p.window->grab().save(QDir(dir).filePath("remote_bind.png"), "PNG");
    }
}

TEST(RemoteBoard, GeneratorSetRemotelyAppearsOnTheLoopedPin) {
    AVRTEST_REQUIRE_BOARD();
    if (::geteuid() != 0 || ::access("/dev", W_OK) != 0)
        GTEST_SKIP() << "needs root: the program only looks in /dev, where the board is linked as /dev/ttyACM<N>";
    REQUIRE_PYVISA();
    const std::string dev = freeDevice();
    Board board(dev, {"--loop", "D10:A2"});
    Program p(false, dev);
    ASSERT_NE(p.port, 0);
    EXPECT_EQ(p.client("board", 180000), 0);
}

}  // namespace
