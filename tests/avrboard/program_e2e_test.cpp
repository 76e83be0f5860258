// The program, put together as its main() does (Qt ports, serial link, window), against the real
// firmware in avrboard on /dev/ttyACM<N>: it finds the board, autosets the injected sine and
// measures it, each multimeter function reads its simulated part, and a frequency-response sweep
// driven by the board's own generator reads a low-pass. Screenshots go to
// $TAVREL_SHOT_DIR when it is set.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/qt_ports.hpp"
#include "avr_session.hpp"
#include "dev_board.hpp"
#include "dmm/dmm_state.hpp"
#include "protocol/serial_link.hpp"
#include "scope/readout.hpp"
#include "scope/scope.hpp"
#include "scope/sweep.hpp"
#include "ui/main_window.hpp"

using namespace avrtest;

namespace {

/// The program's objects, as main() wires them, with a tink counter around the real click.
struct Program {
    Ports ports;
    int tinks = 0;
    std::unique_ptr<Scope> scope;
    std::unique_ptr<DmmState> dmm;
    std::unique_ptr<MainWindow> window;

    explicit Program(const std::string& dev) : ports(makeQtPorts({})) {
        // The last good port is tried first, so another board on this machine is not taken.
        ports.prefs->setText("lastPort", dev);
        ports.tink = [this] {
            ++tinks;
            return true;
        };
        auto link = std::make_unique<SerialLink>(ports.prefs);
        scope = std::make_unique<Scope>(ports, std::move(link));
        dmm = std::make_unique<DmmState>(*scope);
        window = std::make_unique<MainWindow>(*scope, *dmm);
        window->resize(1400, 900);
        window->onFirstShow = [this] { scope->start(false); };
        window->show();
    }

    /// Runs the event loop until done() or the timeout.
    bool runUntil(const std::function<bool()>& done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return true;
    }
    void settle(int ms) {
        runUntil([] { return false; }, ms);
    }

    void shot(const std::string& name) {
        const char* dir = std::getenv("TAVREL_SHOT_DIR");
        if (!dir || !*dir) return;
        QDir().mkpath(dir);
        window->grab().save(QDir(dir).filePath(QString::fromStdString(name)), "PNG");
    }
};

#define E2E_REQUIRE()                                                                                  \
    AVRTEST_REQUIRE_BOARD();                                                                           \
    if (::geteuid() != 0 || ::access("/dev", W_OK) != 0)                                              \
        GTEST_SKIP() << "needs root: the program only looks in /dev, where the board is linked as "   \
                        "/dev/ttyACM<N>"

}  // namespace

TEST(ProgramWithFirmware, AutosetsAndMeasuresAOneKilohertzSine) {
    E2E_REQUIRE();
    const std::string dev = freeDevice();
    Board board(dev, {"--pin", "0=sine:1000:2:2.5@0.003", "--pin", "1=dc:1@0.002"});
    Program p(dev);
    ASSERT_TRUE(p.runUntil([&] { return p.scope->port.get().has_value(); }, 30000)) << "the program found no board";
    EXPECT_EQ(p.scope->firmware.get(), "2.0");
    ASSERT_TRUE(p.runUntil([&] { return p.scope->note.get().starts_with("Auto-set: "); }, 30000))
        << "note: " << p.scope->note.get();
    EXPECT_EQ(p.scope->note.get(), "Auto-set: 1.00 kHz on CH1");
    // The table's medians over several frames after the autoset.
    p.settle(3000);
    const auto st = p.scope->readout->stats.get()[0];
    ASSERT_TRUE(st.has_value());
    ASSERT_TRUE(st->freq.has_value());
    // The frequency from a few periods on screen; the levels within two converter steps (10 mV).
    EXPECT_NEAR(*st->freq, 1000, 5);
    EXPECT_NEAR(st->mean, 2.5, 0.02);
    EXPECT_NEAR(st->max - st->min, 2.0, 0.05);
    p.shot("scope-autoset-1khz.png");
}

TEST(ProgramWithFirmware, EveryMultimeterFunctionReadsItsPart) {
    E2E_REQUIRE();
    const std::string dev = freeDevice();
    struct Case {
        std::string name;
        std::vector<std::string> options;
        DmmMode mode;
        double expected;  // the displayed value
        double tolerance;
        std::string text;  // a message the display must show instead, when not empty
    };
    // Tolerances: one converter step of the rail for volts; the simulator tables' 2 % for ohms
    // (of R + 1 kΩ), 30 mV for the diode, 5 % for capacitance, 0.1 % for frequency.
    const std::vector<Case> cases{
        {"dmm-volts-a2.png", {"--pin", "2=dc:3.3"}, DmmMode::vdc, 3.3, 0.005, ""},
        {"dmm-ohms-4k7.png", {"--ohms", "4700"}, DmmMode::ohm, 4700, 0.02 * 5700, ""},
        {"dmm-continuity-short.png", {"--ohms", "10"}, DmmMode::cont, 0, 0, "SHORT"},
        {"dmm-diode-0v65.png", {"--diode", "0.65"}, DmmMode::diode, 0.65, 0.03, ""},
        {"dmm-cap-10uf.png", {"--farads", "10e-6"}, DmmMode::cap, 10e-6, 0.5e-6, ""},
        {"dmm-freq-1khz.png", {"--hz", "1000"}, DmmMode::freq, 1000, 1, ""},
    };
    // One program for all: each part is a new board on the same port, as a user swaps probes
    // and replugs.
    auto board = std::make_unique<Board>(dev, cases.front().options);
    Program p(dev);
    p.scope->view.set(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (&c != &cases.front()) {
            board.reset();
            ASSERT_TRUE(p.runUntil([&] { return !p.scope->port.get().has_value(); }, 10000));
            board = std::make_unique<Board>(dev, c.options);
        }
        ASSERT_TRUE(p.runUntil([&] { return p.scope->port.get().has_value(); }, 30000)) << "no board";
        p.dmm->select(c.mode);
        const int tinksBefore = p.tinks;
        if (!c.text.empty()) {
            ASSERT_TRUE(p.runUntil([&] { return p.dmm->text.get() == c.text; }, 30000)) << p.dmm->text.get();
            if (c.mode == DmmMode::cont) {
                EXPECT_TRUE(p.runUntil([&] { return p.tinks > tinksBefore; }, 5000)) << "no beep below 30 ohm";
            }
        } else {
            // Two readings in a row, so a value left from the switch does not count.
            ASSERT_TRUE(p.runUntil([&] { return p.dmm->value.get().has_value(); }, 30000)) << p.dmm->text.get();
            p.dmm->value.set(std::nullopt);
            ASSERT_TRUE(p.runUntil([&] { return p.dmm->value.get().has_value(); }, 30000)) << p.dmm->text.get();
            EXPECT_NEAR(*p.dmm->value.get(), c.expected, c.tolerance) << p.dmm->text.get();
        }
        p.settle(300);
        p.shot(c.name);
    }
}

TEST(ProgramWithFirmware, SweepsALowPassDrivenByTheBoardsGenerator) {
    E2E_REQUIRE();
    const std::string dev = freeDevice();
    // A0: the generator through its suggested filter; A1: that through a 300 Hz first-order RC.
    constexpr double corner = 300;
    Board board(dev, {"--dut", "lowpass:300"});
    Program p(dev);
    ASSERT_TRUE(p.runUntil([&] { return p.scope->port.get().has_value(); }, 30000)) << "the program found no board";
    // The autoset after connecting must be over, or it moves the timebase under the first step.
    ASSERT_TRUE(p.runUntil([&] { return p.scope->note.get().starts_with("Auto-set"); }, 30000))
        << "note: " << p.scope->note.get();
    p.scope->pins.set({0, 1});
    p.scope->view.set(2);
    Sweeper& sweeper = *p.scope->sweeper;
    Sweep::Settings settings;
    // From 60 Hz: a step's frames then take a fraction of the time the sweep gives them, also on
    // a busy machine where the simulated board runs behind the clock.
    settings.start = 60;
    settings.stop = 1500;  // the top of the trusted band with two channels
    settings.perDecade = 5;
    settings.frames = 3;
    sweeper.settings.set(settings);
    sweeper.start();
    ASSERT_TRUE(sweeper.active()) << p.scope->note.get();
    ASSERT_TRUE(p.runUntil([&] { return !sweeper.active(); }, 240000)) << "the sweep did not finish";
    const auto points = sweeper.points();
    ASSERT_EQ(static_cast<int>(points.size()), sweeper.planned());
    for (const auto& pt : points) {
        SCOPED_TRACE(pt.f);
        ASSERT_TRUE(pt.valid && pt.gain && pt.phase) << pt.reason;
        // 3 % and 3°: the converter's steps on the smaller output at the top of the band, and
        // the simulated circuit's own 1 % there.
        const std::complex<double> h = 1.0 / std::complex<double>(1, pt.f / corner);
        EXPECT_NEAR(*pt.gain, std::abs(h), 0.03 * std::abs(h));
        EXPECT_NEAR(*pt.phase, std::arg(h) * 180 / M_PI, 3);
    }
    const auto found = Sweep::corners(points);
    ASSERT_EQ(found.at.size(), 1u);
    EXPECT_FALSE(found.at[0].rising);
    EXPECT_NEAR(found.at[0].f, corner, corner * 0.03);
    EXPECT_NEAR(found.at[0].phase, -45, 3);
    p.settle(300);
    p.shot("bode-lowpass-300hz.png");
}
