// The program, put together as its main() does (Qt ports, serial link, window), against the real
// firmware in avrboard on /dev/ttyACM<N>: it finds the board, autosets the injected sine and
// measures it, each multimeter function reads its simulated part, and a frequency-response sweep
// driven by the board's own generator reads a low-pass; the screen rolls at slow timebases and
// the chart recorder keeps every streamed sample, across an unplug too; a 2.0 board keeps
// triggered blocks at the roll timebases. Screenshots go to
// $TAVREL_SHOT_DIR when it is set.
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <csignal>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/qt_ports.hpp"
#include "avr_session.hpp"
#include "dev_board.hpp"
#include "dmm/dmm_state.hpp"
#include "protocol/serial_link.hpp"
#include "scope/chart_recorder.hpp"
#include "scope/readout.hpp"
#include "scope/scope.hpp"
#include "scope/setup.hpp"
#include "scope/sweep.hpp"
#include "ui/content_view.hpp"
#include "ui/controls.hpp"
#include "ui/oscilloscope/generator.hpp"
#include "ui/main_window.hpp"
#include "ui/number_field.hpp"
#include "ui/rail_cal.hpp"
#include "ui/status_bar.hpp"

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

#define E2E_REQUIRE()                                                                           \
    AVRTEST_REQUIRE_BOARD();                                                                    \
    if (::geteuid() != 0 || ::access("/dev", W_OK) != 0)                                        \
    GTEST_SKIP() << "needs root: the program only looks in /dev, where the board is linked as " \
                    "/dev/ttyACM<N>"

}  // namespace

TEST(ProgramWithFirmware, AutosetsAndMeasuresAOneKilohertzSine) {
    E2E_REQUIRE();
    const std::string dev = freeDevice();
    Board board(dev, {"--pin", "0=sine:1000:2:2.5@0.003", "--pin", "1=dc:1@0.002"});
    Program p(dev);
    ASSERT_TRUE(p.runUntil([&] { return p.scope->port.get().has_value(); }, 30000)) << "the program found no board";
    EXPECT_EQ(p.scope->firmware.get(), Link::firmwareVersion);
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

TEST(ProgramWithFirmware, SweepNeedsTheBoardStopsWhenItGoesAndRestoresWhenItIsBack) {
    E2E_REQUIRE();
    const std::string dev = freeDevice();
    Program p(dev);
    p.scope->pins.set({0, 1});
    p.scope->view.set(2);
    Sweeper& sweeper = *p.scope->sweeper;
    Sweep::Settings settings;
    settings.start = 100;
    settings.stop = 1000;
    settings.perDecade = 10;
    settings.frames = 3;
    sweeper.settings.set(settings);
    // No board yet: the sweep does not start, and says why.
    sweeper.start();
    EXPECT_FALSE(sweeper.active());
    EXPECT_EQ(p.scope->note.get(), "A sweep needs the Mega: plug it in over USB (or start with --demo).");

    Board board(dev, {"--dut", "lowpass:300"});
    ASSERT_TRUE(p.runUntil([&] { return p.scope->port.get().has_value(); }, 30000)) << "the program found no board";
    ASSERT_TRUE(p.runUntil([&] { return p.scope->note.get().starts_with("Auto-set"); }, 30000))
        << "note: " << p.scope->note.get();
    const ::Setup before = p.scope->setup();
    sweeper.start();
    ASSERT_TRUE(sweeper.active()) << p.scope->note.get();
    ASSERT_TRUE(p.runUntil([&] { return sweeper.points.get().size() >= 2; }, 60000));
    board.signal(SIGUSR1);  // pulled out mid-sweep
    ASSERT_TRUE(p.runUntil([&] { return !p.scope->port.get().has_value(); }, 10000));
    EXPECT_FALSE(sweeper.active());
    const std::size_t kept = sweeper.points.get().size();
    EXPECT_GE(kept, 2u);
    EXPECT_LT(kept, 11u);
    EXPECT_TRUE(p.scope->note.get().starts_with("The Mega went away: the sweep stopped after")) << p.scope->note.get();
    EXPECT_TRUE(before == p.scope->setup()) << "restored at once in the model";
    p.shot("bode-unplugged.png");

    board.signal(SIGUSR2);  // back: the settings of before go to the board, and no autoset runs
    ASSERT_TRUE(p.runUntil([&] { return p.scope->port.get().has_value(); }, 30000)) << "not found again";
    p.settle(3000);
    EXPECT_TRUE(before == p.scope->setup());
    // The connection may leave a note of its own (firmware advice); an autoset would leave its own.
    EXPECT_FALSE(p.scope->note.get().starts_with("Auto-set")) << p.scope->note.get();
    EXPECT_EQ(sweeper.points.get().size(), kept);
    ASSERT_TRUE(p.scope->frame.has_value());
    EXPECT_EQ(p.scope->frame->n, p.scope->plannedRate().n) << "the board runs the restored timebase";
}

TEST(ProgramWithFirmware, SquareStimulusSweepFindsTheLowPassCorner) {
    E2E_REQUIRE();
    const std::string dev = freeDevice();
    // A0 wired to D6, A1: D6 through a 300 Hz first-order RC.
    constexpr double corner = 300;
    Board board(dev, {"--dut", "lowpass:300:D6"});
    Program p(dev);
    ASSERT_TRUE(p.runUntil([&] { return p.scope->port.get().has_value(); }, 30000)) << "the program found no board";
    ASSERT_TRUE(p.runUntil([&] { return p.scope->note.get().starts_with("Auto-set"); }, 30000))
        << "note: " << p.scope->note.get();
    p.scope->pins.set({0, 1});
    p.scope->view.set(2);
    Sweeper& sweeper = *p.scope->sweeper;
    Sweep::Settings settings;
    settings.stimulus = Sweep::Stimulus::square;
    settings.start = 60;
    settings.stop = 1500;
    settings.perDecade = 5;
    settings.frames = 3;
    sweeper.settings.set(settings);
    sweeper.start();
    ASSERT_TRUE(sweeper.active()) << p.scope->note.get();
    ASSERT_TRUE(p.runUntil([&] { return !sweeper.active(); }, 240000)) << "the sweep did not finish";
    const auto points = sweeper.points();
    for (const auto& pt : points) {
        SCOPED_TRACE(pt.f);
        EXPECT_TRUE(pt.valid) << pt.reason;
    }
    const auto found = Sweep::corners(points);
    ASSERT_EQ(found.at.size(), 1u);
    EXPECT_NEAR(found.at[0].f, corner, corner * 0.05);
    p.settle(300);
    p.shot("bode-square-lowpass-300hz.png");
}

// A board whose bandgap is 1.050 V reads every voltage 4.8 % high. "Calibrate rail…" with what a
// meter reads on the 5V pin (avrboard's 4.98 V) makes DC volts on a 3.300 V input read within one
// converter step, and stays so after the board lost power and came back.
TEST(ProgramWithFirmware, CalibratedRailMakesDcVoltsRightAcrossAPowerCycle) {
    E2E_REQUIRE();
    const std::string dev = freeDevice();
    Board board(dev, {"--bandgap", "1050", "--pin", "3=dc:3.3@0.003"});
    Program p(dev);
    ASSERT_TRUE(p.runUntil([&] { return p.scope->port.get().has_value(); }, 30000)) << "the program found no board";
    EXPECT_FALSE(p.scope->railCalibrated.get());
    StatusBar* bar = p.window->content()->statusBar();
    EXPECT_TRUE(bar->railButton()->isVisible());
    EXPECT_EQ(bar->railButton()->text().toStdString(), "rail uncalibrated \u00B19 %");

    p.scope->view.set(1);
    p.dmm->vPin.set(3);
    p.dmm->select(DmmMode::vdc);
    // The first reading may straddle the switch; the next ones are the pin's.
    const auto fresh = [&] {
        p.dmm->value.set(std::nullopt);
        if (!p.runUntil([&] { return p.dmm->value.get().has_value(); }, 30000)) return std::optional<double>{};
        p.dmm->value.set(std::nullopt);
        if (!p.runUntil([&] { return p.dmm->value.get().has_value(); }, 30000)) return std::optional<double>{};
        return p.dmm->value.get();
    };
    const auto before = fresh();
    ASSERT_TRUE(before.has_value());
    // It reads its bandgap as floor(1.050 V x 1024 / 4.98 V) = 215 counts and takes them for
    // 1.100 V: a rail of 5.239 V, and every volt high in that proportion.
    const double believed = 1.1 * 1024 / 215;
    EXPECT_NEAR(*before, 3.3 * believed / 4.98, 0.005) << "an uncalibrated board reads high by its bandgap's error";

    RailCalDialog dialog(*p.scope, p.window.get());
    dialog.show();
    dialog.meterField()->setText(NumberField::format(4.98));
    p.settle(600);
    p.shot("rail-uncalibrated.png");
    if (const char* dir = std::getenv("TAVREL_SHOT_DIR"); dir && *dir)
        dialog.grab().save(QDir(dir).filePath("rail-calibrate-dialog.png"), "PNG");
    dialog.calibrate();
    EXPECT_EQ(dialog.result(), QDialog::Accepted) << dialog.problemLabel()->text().toStdString();
    EXPECT_TRUE(p.scope->railCalibrated.get());
    p.settle(100);
    EXPECT_FALSE(bar->railButton()->isVisible());

    // One converter step of the rail: 4.98 V / 1024.
    const double step = 4.98 / 1024;
    const auto after = fresh();
    ASSERT_TRUE(after.has_value());
    EXPECT_NEAR(*after, 3.3, step);

    board.powerCycle();
    ASSERT_TRUE(p.runUntil([&] { return !p.scope->port.get().has_value(); }, 10000)) << "the unplug went unseen";
    ASSERT_TRUE(p.runUntil([&] { return p.scope->port.get().has_value(); }, 30000)) << "no board after the replug";
    EXPECT_TRUE(p.scope->railCalibrated.get()) << "the board forgot its bandgap";
    const auto cycled = fresh();
    ASSERT_TRUE(cycled.has_value());
    EXPECT_NEAR(*cycled, 3.3, step);
    p.shot("rail-calibrated-dmm.png");
}

// A GEN setting beyond what the board makes: the panel shows the output off and why, and D10,
// looped back into A3, sits at 0 V rather than at the last frequency that worked.
TEST(ProgramWithFirmware, GeneratorBeyondItsRangeIsOffOnThePinAndThePanel) {
    E2E_REQUIRE();
    const std::string dev = freeDevice();
    Board board(dev, {"--loop", "D10:A3"});
    Program p(dev);
    ASSERT_TRUE(p.runUntil([&] { return p.scope->port.get().has_value(); }, 30000)) << "the program found no board";
    ASSERT_TRUE(p.runUntil([&] { return p.scope->note.get().starts_with("Auto-set"); }, 30000));
    p.scope->pins.set({3});
    p.scope->tdiv.set(0.005);
    p.scope->genOn.set(true);
    // The lines out first: a block that began before GEN took effect is not the generator's.
    p.settle(300);
    const auto meanOfA3 = [&] {
        // Frames captured after the line: wait out the filter (a few ms) and two frames.
        p.scope->frame.reset();
        p.runUntil([&] { return p.scope->frame.has_value(); }, 10000);
        p.scope->frame.reset();
        if (!p.runUntil([&] { return p.scope->frame.has_value(); }, 10000)) return -1.0;
        const auto tr = p.scope->frame->channel(0);
        double sum = 0;
        for (double v : tr.v) sum += v;
        return sum / static_cast<double>(tr.v.size());
    };
    EXPECT_NEAR(meanOfA3(), 2.5, 0.05) << "the generator's offset on the loop";
    // Typing 20000 into the field: 2, 20, 200, 2000, 20000.
    for (double f : {2.0, 20.0, 200.0, 2000.0, 20000.0}) p.scope->genFreq.set(f);
    p.settle(300);
    EXPECT_LT(meanOfA3(), 0.02) << "D10 kept a signal the panel does not show";
    Generator* gen = p.window->content()->controls()->generator();
    EXPECT_TRUE(gen->genOffText()->isVisibleTo(gen));
    EXPECT_EQ(gen->genOffText()->text().toStdString(), "D10 is off: it makes 0.01 Hz to 15 kHz.");
    p.shot("generator-beyond-range.png");
}


TEST(ProgramWithFirmware, A20BoardKeepsBlockCaptureAndSaysRollNeeds21) {
    E2E_REQUIRE();
    const fs::path sim = fs::path(TAVREL_BINARY_DIR) / "tools/boardsim/boardsim";
    if (!fs::exists(sim)) GTEST_SKIP() << "boardsim is not built";
    const std::string dev = freeDevice();
    // The model board, which answers with a 2.0 banner and knows block capture only.
    auto child = std::make_unique<Child>(std::vector<std::string>{sim.string(), "--link", dev, "--quiet", "--version",
                                                                  "2.0", "--pin", "0=sine:1000:2:2.5@0.005"});
    ASSERT_TRUE(waitFor([&] { return fs::is_symlink(dev); }, 10s));
    Program p(dev);
    ASSERT_TRUE(p.runUntil([&] { return p.scope->port.get().has_value(); }, 30000)) << "the program found no board";
    EXPECT_EQ(p.scope->firmware.get(), "2.0");
    ASSERT_TRUE(p.runUntil([&] { return p.scope->note.get().starts_with("Auto-set"); }, 30000));
    p.scope->tdiv.set(0.2);
    EXPECT_EQ(p.scope->note.get(), "Roll mode needs firmware 2.1: run firmware/upload.");
    EXPECT_FALSE(p.scope->streaming());
    p.scope->frame.reset();
    ASSERT_TRUE(p.runUntil([&] { return p.scope->frame.has_value(); }, 10000)) << "no block at 200 ms/div";
    EXPECT_FALSE(p.scope->frame->flags & Frame::flagStreamed);
    child.reset();
    std::error_code ec;
    if (fs::is_symlink(dev, ec)) fs::remove(dev, ec);
}

namespace {

/// The data rows and gap rows of a chart recording (header and column lines left out).
struct Rows {
    long long data = 0;
    long long gaps = 0;
    long long dataAfterLastGap = 0;
};

Rows countRows(const std::string& path) {
    std::ifstream in(path);
    Rows r;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || line[0] == 't') continue;
        // A gap row holds the time and empty fields only.
        if (line.find_first_not_of(',', line.find(',')) == std::string::npos) {
            ++r.gaps;
            r.dataAfterLastGap = 0;
        } else {
            ++r.data;
            ++r.dataAfterLastGap;
        }
    }
    return r;
}

std::string tempCsv(const std::string& name) { return (fs::temp_directory_path() / name).string(); }

}  // namespace

TEST(ProgramWithFirmware, RollsAt200msPerDivisionWithinAThirdOfASecondOfRun) {
    E2E_REQUIRE();
    const std::string dev = freeDevice();
    Board board(dev, {"--pin", "0=sine:0.5:2:2.5@0.003"});
    Program p(dev);
    ASSERT_TRUE(p.runUntil([&] { return p.scope->port.get().has_value(); }, 30000)) << "the program found no board";
    ASSERT_TRUE(Scope::firmwareStreams(p.scope->firmware.get())) << p.scope->firmware.get();
    ASSERT_TRUE(p.runUntil([&] { return p.scope->note.get().starts_with("Auto-set"); }, 30000))
        << "note: " << p.scope->note.get();
    p.scope->pins.set({0});
    p.scope->tdiv.set(0.2);
    p.settle(500);
    p.scope->runStop();  // STOP
    p.settle(200);
    QElapsedTimer t;
    t.start();
    p.scope->runStop();  // RUN: the screen starts empty and fills from the right
    EXPECT_FALSE(p.scope->frame.has_value());
    ASSERT_TRUE(p.runUntil([&] { return p.scope->frame.has_value(); }, 3000)) << "no streamed block";
    EXPECT_LT(t.elapsed(), 300) << "the first samples came after " << t.elapsed() << " ms";
    EXPECT_TRUE(p.scope->frame->flags & Frame::flagStreamed);
    p.settle(3000);
    EXPECT_EQ(p.scope->streamGaps.get(), 0);
    p.shot("roll-200ms.png");
}

TEST(ProgramWithFirmware, RecordsFiveSecondsAt30kSpsWithoutAGap) {
    E2E_REQUIRE();
    const std::string dev = freeDevice();
    Board board(dev, {"--pin", "0=sine:50:2:2.5@0.003"});
    Program p(dev);
    ASSERT_TRUE(p.runUntil([&] { return p.scope->port.get().has_value(); }, 30000)) << "the program found no board";
    ASSERT_TRUE(p.runUntil([&] { return p.scope->note.get().starts_with("Auto-set"); }, 30000));
    p.scope->pins.set({0});
    const std::string csv = tempCsv("tavrel-e2e-30k-" + std::to_string(::getpid()) + ".csv");
    // Five seconds of the board's own clock: the recording ends with the block that holds its
    // last sample, so the count does not hang on how often anyone looks.
    ASSERT_FALSE(p.scope->startRecording(csv, 30000, 0, 5.0));
    ASSERT_TRUE(p.runUntil([&] { return !p.scope->recorder(); }, 60000)) << "the recording did not end";
    EXPECT_EQ(p.scope->note.get(), "Recording finished: 5.00 s.");
    const Rows r = countRows(csv);
    fs::remove(csv);
    EXPECT_EQ(p.scope->streamGaps.get(), 0);
    EXPECT_EQ(r.gaps, 0);
    // A frame holds at most 120 readings. The board's nearest timer makes 30 018.8 S/s, the rate
    // the header names: 150 094 rows.
    EXPECT_NEAR(static_cast<double>(r.data), 150000, 120);
}

TEST(ProgramWithFirmware, RecordingGoesOnAcrossAnUnplugWithAGapRow) {
    E2E_REQUIRE();
    const std::string dev = freeDevice();
    auto board = std::make_unique<Board>(dev, std::vector<std::string>{"--pin", "0=dc:1.5@0.003"});
    Program p(dev);
    ASSERT_TRUE(p.runUntil([&] { return p.scope->port.get().has_value(); }, 30000)) << "the program found no board";
    p.scope->pins.set({0});
    const std::string csv = tempCsv("tavrel-e2e-unplug-" + std::to_string(::getpid()) + ".csv");
    ASSERT_FALSE(p.scope->startRecording(csv, 1000, 0));
    ASSERT_TRUE(p.runUntil([&] { return p.scope->recorder()->rows() > 1000; }, 20000));
    board.reset();
    ASSERT_TRUE(p.runUntil([&] { return !p.scope->port.get().has_value(); }, 10000));
    board = std::make_unique<Board>(dev, std::vector<std::string>{"--pin", "0=dc:1.5@0.003"});
    ASSERT_TRUE(p.runUntil([&] { return p.scope->port.get().has_value(); }, 30000)) << "no reconnection";
    const long long before = p.scope->recorder()->rows();
    ASSERT_TRUE(p.runUntil([&] { return p.scope->recorder()->rows() > before + 1000; }, 20000))
        << "the recording did not go on after the reconnection";
    p.scope->stopRecording();
    const Rows r = countRows(csv);
    fs::remove(csv);
    EXPECT_EQ(r.gaps, 1);
    EXPECT_GT(r.dataAfterLastGap, 1000);
}
