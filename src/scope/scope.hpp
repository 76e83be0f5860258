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
#include "scope/roll_buffer.hpp"
#include "scope/screen.hpp"
#include "scope/setup.hpp"

class Analyser;
class Anim;
class ChartRecorder;
class Meter;
class Readout;
class Sweeper;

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
    /// The bandgap the board works its rail out from, as its banner said (firmware 2.1 on), and
    /// whether a meter set it ("VBG") rather than the nominal 1.1 V. Absent without a board.
    Prop<std::optional<int>> bandgapMv{*this, std::nullopt};
    Prop<bool> railCalibrated{*this, false};
    Prop<bool> demo{*this, false};
    Prop<long long> rejected{*this, 0};
    Prop<int> view{*this, 0, [this] { viewWritten(); }};
    Prop<bool> running{*this, true, [this] { sendRunning(); }};
    Prop<std::vector<int>> pins{*this, {0, 1}, [this] { sendAll(); }};
    Prop<double> tdiv{*this, 0.0005, [this] { tdivWritten(); }};
    /// Roll on demand at timebases faster than the automatic roll's, where the stream allows.
    Prop<bool> roll{*this, false, [this] { rollWritten(); }};
    /// The file a chart recording goes to, absent when none runs.
    Prop<std::optional<std::string>> recording{*this, std::nullopt};
    /// Streamed blocks that did not join the one before (dropped readings, lost frames).
    Prop<long long> streamGaps{*this, 0};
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
    static const std::vector<double>& timebases();
    static const std::vector<double>& vdivs();

    const Ports& ports() const { return ports_; }

    /// The multimeter that receives readings and, on its screen, frames; null detaches it. The
    /// meter must detach before it is destroyed.
    void setMeter(Meter* m) { meter_ = m; }

    // Start-up: demo instrument or serial link.
    void start(bool demo);
    /// What the note says about a board's firmware version; nothing for the one we are made for.
    static std::optional<std::string> firmwareAdvice(const std::string& version);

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
    /// The record the board is asked for: the spectrum analyser's while its screen is shown, the
    /// oscilloscope's plan otherwise.
    Rate::Plan acquisitionPlan() const;
    /// True while a sweep or the spectrum analyser holds the acquisition: no autoset then, and a
    /// reconnection re-sends what they asked for.
    bool held() const { return sweeping || view() == Screen::spectrum; }
    /// The settings just restored after the board went away stand for the next connection: it
    /// sends them as they are and does not autoset.
    void keepSettingsOnConnect() { keepOnConnect_ = true; }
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
    /// Whether an asked-for autoset still has passes to run on the coming frames.
    bool autosetRunning() const { return autosetPasses_ > 0; }

    // Calibration.
    void setInput(int ch, PinCal::Kind kind);
    void calibrate(int ch, bool span);
    void saveCal();
    static std::array<PinCal, 16> loadCal(const Prefs* prefs);
    PinCal calFor(int pin) const { return acquisition.calFor(pin); }

    // Presets and outputs.
    void generalPreset();
    void fa3Preset();
    /// The outputs as the board makes them: on, and within what it can produce.
    bool genMakes() const;
    bool sqMakes() const;

    // The rail.
    /// The board's latest rail reading in volts (from any frame or multimeter reading).
    std::optional<double> boardRail() const { return railSeen_; }
    /// Whether "Calibrate rail…" can run now; otherwise why not, as the user should read it.
    std::optional<std::string> railCalBlocker() const;
    /// The user measured the 5V pin at `volts`: works out the board's bandgap from its current
    /// rail reading and sends it. Returns the problem instead when it cannot (see railCalBlocker,
    /// or a value no chip's bandgap could give).
    std::optional<std::string> calibrateRail(double volts);
    /// The firmware that brings rail calibration.
    static constexpr const char* railCalFirmware = "2.1";

    // Amplifier test.
    void capture(const std::string& key);
    std::optional<double> rinValue() const;
    std::optional<double> routValue() const;

    /// Writes the current capture as CSV (and PNG when given) into the captures' folder;
    /// returns the base path without extension, absent when no CSV was written.
    std::optional<std::string> exportCapture(const std::optional<std::vector<std::uint8_t>>& png);

    /// Where captures, sweeps and recordings go: the folder the user chose (remembered), else
    /// "Tavrel Captures" in the user's desktop folder; empty when there is no home folder.
    std::string capturesFolder() const;
    /// Remembers the user's choice of folder (an absolute path) for this and later runs.
    void chooseCapturesFolder(const std::string& folder);
    /// capturesFolder as a user reads it, "~/" for the home folder.
    std::string capturesFolderText() const;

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

    // Roll mode and the chart recorder.
    /// Timebases from which the screen rolls by itself, and from which it rolls on demand.
    static constexpr double rollFrom = 0.1;
    static constexpr double rollOnDemandFrom = 0.01;
    /// Firmware that streams ("MODE L"): 2.1 and later.
    static bool firmwareStreams(const std::string& version);
    bool streamCapable() const;
    /// Roll mode is asked for: a slow timebase, roll on demand, or a chart recording.
    bool rollWanted() const;
    /// The board streams rather than capturing blocks.
    bool streaming() const;
    /// Samples per second of each channel while streaming.
    double streamRate() const;
    /// Records the shown channels at perChannel samples per second of each, every sample
    /// (interval 0) or one min/mean/max row per interval, for `length` seconds of the board's
    /// clock (0: until stopped); answers the reason it cannot start.
    std::optional<std::string> startRecording(const std::string& path, double perChannel, double interval,
                                              double length = 0);
    void stopRecording();
    const ChartRecorder* recorder() const { return recorder_.get(); }

    // Demo instrument.
    void demoTick();

private:
    // Tests reach the acquisition bookkeeping below through this seam only.
    friend struct ScopeSeam;

    /// What a new frame sets going here: the first autoset, the autoset's passes, the end of a
    /// single shot. Rail updates, which bring no frame, are let pass.
    void frameArrived();
    /// Takes roll mode's stream and drops a block left on the line after the switch to it.
    bool intercept(const Frame& f);
    void acceptStream(const Frame& f);
    void tdivWritten();
    void rollWritten();
    /// Tells a 2.0 board's user why the screen does not roll.
    void rollNote();
    /// Empties the roll screen for the current channels and stream rate.
    void resetRoll();
    void showRoll();
    void flushRecording();
    void demoStream();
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
    bool keepOnConnect_ = false;      // the next connection keeps the settings (see keepSettingsOnConnect)
    int lastView_ = 0;                // the view before the last write, to see the analyser's screen left
    bool spectrumStarted_ = false;    // the analyser set running on; leaving its screen stops again
    int autosetPasses_ = 0;           // autoset passes still to run
    int autosetSkip_ = 0;             // frames to let pass before the next autoset pass
    std::array<PinCal, 16> calKept_;  // the last table that passed calWritten's checks
    std::optional<double> railSeen_;  // volts, the board's latest rail reading
    RollBuffer roll_;
    bool streamSent_ = false;                     // the board was last told to stream
    std::optional<std::uint16_t> lastStreamSeq_;  // seq of the last streamed block taken
    long long sinceShown_ = 0;                    // readings taken since the roll screen was built
    std::unique_ptr<ChartRecorder> recorder_;
    std::optional<double> recordRate_;       // the recording's per-channel rate
    std::optional<double> demoStreamStart_;  // clock time of the demo stream's first round
    long long demoRounds_ = 0;               // rounds the demo stream has sent
    std::shared_ptr<Scope*> self_;           // weak handle for timer and link callbacks that may outlive us
};
