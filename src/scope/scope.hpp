#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/rate.hpp"
#include "protocol/frame.hpp"
#include "protocol/link.hpp"
#include "scope/acquisition.hpp"
#include "scope/observable.hpp"
#include "scope/pin_cal.hpp"
#include "scope/ports.hpp"
#include "scope/screen.hpp"
#include "scope/setup.hpp"

class Analyser;
class Anim;
class Meter;
class Readout;
class Sweeper;

/// An sRGB colour with components 0..1.
struct Rgb {
    double r = 0, g = 0, b = 0;
};

/// The oscilloscope engine: every setting, the recent frames, the calibration table and the
/// status note. Views observe it; property observers turn writes into command lines.
/// Main thread only. Its operations live in several source files by theme.
class Scope : public Observable {
public:
    explicit Scope(Ports ports, std::unique_ptr<Link> link = nullptr);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Observable properties. Those with an observer send their command lines after every write.
    Prop<std::optional<std::string>> port{*this, std::nullopt};
    Prop<std::string> firmware{*this, ""};
    Prop<bool> demo{*this, false};
    Prop<long long> rejected{*this, 0};
    Prop<int> view{*this, 0, [this] { viewWritten(); }};
    Prop<bool> running{*this, true, [this] { sendRunning(); }};
    Prop<std::vector<int>> pins{*this, {0, 1}, [this] { sendAll(); }};
    Prop<double> tdiv{*this, 0.0005, [this] { sendTimebase(); }};
    Prop<int> trigCh{*this, 0, [this] { sendTrigger(); }};
    Prop<bool> trigRising{*this, true, [this] { sendTrigger(); }};
    Prop<double> trigLevel{*this, 2.5, [this] { sendTrigger(); }};
    Prop<std::string> trigMode{*this, "A", [this] { sendTrigger(); }};
    Prop<std::array<double, 4>> vdiv{*this, {1, 1, 1, 1}};
    Prop<std::array<double, 4>> offset{*this, {-3, -3, -3, -3}};
    Prop<std::array<bool, 4>> ac{*this, {false, false, false, false}};
    Prop<int> average{*this, 1};
    Prop<bool> xy{*this, false};
    Prop<bool> cursors{*this, false};
    Prop<std::array<double, 2>> curT{*this, {3, 7}};
    Prop<std::array<double, 2>> curV{*this, {2, 6}};
    // A write that gives a pin a zero or non-finite scale (or a non-finite zero) is refused for that pin.
    Prop<std::array<PinCal, 16>> cal{*this, {}, [this] { calWritten(); }};
    Prop<bool> genOn{*this, false, [this] { sendGen(); }};
    Prop<std::string> genShape{*this, "S", [this] { sendGen(); }};
    Prop<double> genFreq{*this, 1000, [this] { sendGen(); }};
    Prop<double> genAmp{*this, 0.55, [this] { sendGen(); }};
    Prop<double> genOffset{*this, 0.5, [this] { sendGen(); }};
    Prop<bool> sqOn{*this, false, [this] { sendSquare(); }};
    Prop<double> sqFreq{*this, 1000, [this] { sendSquare(); }};
    Prop<double> sqDuty{*this, 0.5, [this] { sendSquare(); }};
    Prop<double> ampRs{*this, 15100};
    Prop<double> ampRL1{*this, 10000};
    Prop<double> ampRL2{*this, 220};
    Prop<std::map<std::string, double>> cap{*this, {}};
    Prop<std::string> note{*this, ""};
    /// Why no board connects: the link's lines from its last search, empty once a board answers.
    Prop<std::vector<std::string>> diagnosis{*this, {}};
    Prop<bool> showAbout{*this, false};

    // Plain state.
    /// Frames in, calibrated traces out; the frame, the history and the conversions below are its.
    Acquisition acquisition{cal.get()};
    std::optional<Frame>& frame = acquisition.frame;
    std::vector<Frame>& history = acquisition.history;  // oldest first, at most the 16 newest
    static constexpr int prePct = 50;
    static constexpr std::size_t historySize = Acquisition::historySize;
    std::unique_ptr<Anim> anim;
    std::unique_ptr<Readout> readout;
    std::unique_ptr<Sweeper> sweeper;
    std::unique_ptr<Analyser> analyser;
    std::unique_ptr<Link> link;
    /// Set while a frequency-response sweep runs: the demo instrument then answers on A1 as a
    /// device under test driven from A0 would.
    bool sweeping = false;

    // Static tables.
    static const std::array<Rgb, 4> colors;
    static const std::vector<double>& timebases();
    static const std::vector<double>& vdivs();

    const Ports& ports() const { return ports_; }

    /// The multimeter that receives readings and, on its screen, frames; null detaches it. The
    /// meter must detach before it is destroyed.
    void setMeter(Meter* m) { meter_ = m; }

    // Start-up: demo instrument or serial link.
    void start(bool demo);

    // Intake.
    void ingest(std::span<const std::uint8_t> bytes);
    Trace trace(const Frame& f, int ch) const { return acquisition.trace(f, ch); }
    std::optional<Trace> displayTrace(int ch) const { return acquisition.displayTrace(ch, average()); }
    double shownToPin(double x, int ch) const;
    double converterStep(const Frame& f, int slot) const { return acquisition.converterStep(f, slot); }
    double pinToShown(double x, int ch) const;

    // Acquisition: senders of command lines.
    void sendAll();
    void sendTimebase();
    void sendTrigger();
    void sendGen();
    void sendSquare();
    Rate::Plan plannedRate() const;
    /// Run/Stop button: in single mode re-arms the shot, otherwise toggles running.
    void runStop();
    /// Single button: arms one shot.
    void single();

    // Autoset.
    void autoset();
    /// Halfway between the lowest and highest pin volts of a frame's channel, uncalibrated because
    /// the board's trigger compares raw readings; absent for a channel the frame lacks.
    std::optional<double> midLevel(const Frame& f, int ch) const;
    /// Drops an autoset that is due or under way: a sweep sets the timebase itself.
    void cancelAutoset();

    // Calibration.
    void setInput(int ch, PinCal::Kind kind);
    void calibrate(int ch, bool span);
    void saveCal();
    static std::array<PinCal, 16> loadCal(const Prefs* prefs);
    PinCal calFor(int pin) const { return acquisition.calFor(pin); }

    // Presets and outputs.
    void generalPreset();
    void fa3Preset();

    // Amplifier test.
    void capture(const std::string& key);
    std::optional<double> rinValue() const;
    std::optional<double> routValue() const;

    /// Writes the current capture as CSV (and PNG when given) into "Desktop/Tavrel Captures";
    /// returns the base path without extension, absent when no CSV was written.
    std::optional<std::string> exportCapture(const std::optional<std::vector<std::uint8_t>>& png);

    // Saved setups.
    /// The settings a setup file keeps.
    Setup setup() const;
    /// Takes every setting of the setup at once, then sends the whole configuration once.
    void applySetup(const Setup& s);
    /// Writes the setup file; the outcome is told in note. Remembered as the last setup file.
    bool saveSetup(const std::string& path);
    /// Reads a setup file and applies it, or refuses it whole with the problem in note.
    bool openSetup(const std::string& path);
    /// The setup file last saved or opened, for the file dialogs.
    std::optional<std::string> lastSetup() const;

    // Demo instrument.
    void demoTick();

private:
    // Tests reach the acquisition bookkeeping below through this seam only.
    friend struct ScopeSeam;

    /// What a new frame sets going here: the first autoset, the autoset's passes, the end of a
    /// single shot. Rail updates, which bring no frame, are let pass.
    void frameArrived();
    void autosetStep(const Frame& f);
    void sendRunning();
    void calWritten();
    void viewWritten();
    /// Sends one line unless in demo mode.
    void send(const std::string& line);

    Ports ports_;
    Meter* meter_ = nullptr;
    std::uint64_t framesSeen_ = 0;  // the acquisition's generation frameArrived last acted on
    std::uint16_t demoSeq_ = 0;
    bool demoTimerStarted_ = false;
    bool needAutoset_ = true;         // run autoset when the next frame arrives
    int autosetPasses_ = 0;           // autoset passes still to run
    int autosetSkip_ = 0;             // frames to let pass before the next autoset pass
    std::array<PinCal, 16> calKept_;  // the last table that passed calWritten's checks
    std::shared_ptr<Scope*> self_;    // weak handle for timer and link callbacks that may outlive us
};
