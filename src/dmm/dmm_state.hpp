#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scope/trend_history.hpp"
#include "dmm/dmm_recorder.hpp"
#include "protocol/frame.hpp"
#include "scope/meter.hpp"
#include "scope/observable.hpp"

class Scope;

/// The seven multimeter functions, in the order of the function grid.
enum class DmmMode { vdc, vac, ohm, cont, diode, cap, freq };

/// What the program says about a function and how it asks the board for it.
struct DmmFunction {
    DmmMode mode;
    std::string_view label;     // the button
    std::string_view unit;      // of the value shown
    std::string_view fileName;  // the function's name in recordings
    /// The board's letter: "MODE <letter>" selects the function and its readings carry it; 0 for
    /// AC volts, which the program measures from scope frames.
    char letter;
};

/// Every function, in the order of the function grid: the one table of the functions' texts and letters.
inline constexpr std::array<DmmFunction, 7> dmmFunctions{{
    {DmmMode::vdc, "V\u2393", "V", "vdc", 'V'},
    {DmmMode::vac, "V~", "V", "vac", 0},
    {DmmMode::ohm, "\u03A9", "\u03A9", "ohm", 'R'},
    {DmmMode::cont, "Beep", "\u03A9", "cont", 'R'},
    {DmmMode::diode, "Diode", "V", "diode", 'D'},
    {DmmMode::cap, "Cap", "F", "cap", 'C'},
    {DmmMode::freq, "Hz", "Hz", "freq", 'F'},
}};

/// Every function, in the order of the function grid.
inline constexpr std::array<DmmMode, dmmFunctions.size()> dmmModes = [] {
    std::array<DmmMode, dmmFunctions.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = dmmFunctions[i].mode;
    return out;
}();

/// The table's row of a function.
const DmmFunction& dmmFunction(DmmMode m);
/// The button label of a function: "V⎓", "V~", "Ω", "Beep", "Diode", "Cap" or "Hz".
std::string_view label(DmmMode m);
/// The function's name in recordings: "vdc", "vac", "ohm", "cont", "diode", "cap" or "freq".
std::string_view fileName(DmmMode m);

/// The spans the trend chart offers, in seconds: 1 minute to 24 hours.
inline constexpr std::array<double, 6> trendSpans{60, 300, 900, 3600, 6 * 3600, 24 * 3600};

/// The multimeter model: function, display texts, relative, min/max, hold and the ohms null.
/// Main thread only. It sits above the Scope and serves as the Scope's meter from construction to
/// destruction, so it is made after its Scope and destroyed before it. Without a Scope every
/// operation that needs one does nothing.
class DmmState : public Observable, public Meter {
public:
    DmmState() = default;
    /// Reads the ohms null from the preferences and registers with the Scope as its meter.
    explicit DmmState(Scope& owner);
    ~DmmState();
    DmmState(const DmmState&) = delete;
    DmmState& operator=(const DmmState&) = delete;

    Scope* scope = nullptr;  // null once the Scope is gone
    Prop<DmmMode> mode{*this, DmmMode::vdc};
    Prop<int> vPin{*this, 2};
    Prop<std::optional<double>> value{*this, std::nullopt};
    Prop<std::string> unit{*this, "V"};
    Prop<std::string> text{*this, "\u2014"};
    Prop<std::string> detail{*this, ""};
    Prop<bool> hold{*this, false};
    Prop<std::optional<double>> rel{*this, std::nullopt};
    Prop<std::optional<double>> minV{*this, std::nullopt};
    Prop<std::optional<double>> maxV{*this, std::nullopt};
    /// Every write is stored at once under the preference "nullOhm".
    Prop<double> nullOhm{*this, 1000, [this] { saveNull(); }};
    /// Why the display shows a message or a dash instead of a number, or why the number shown may
    /// mislead (from the reading's flags); empty when the reading stands.
    Prop<std::string> why{*this, ""};
    std::optional<double> lastRawOhm;
    double demoT = 0;
    /// The file being recorded to; absent while not recording.
    Prop<std::optional<std::string>> recording{*this, std::nullopt};
    /// Every valued reading of the current function, decimated; cleared by select.
    TrendHistory history;
    /// Whether the multimeter screen shows the trend chart, and over how many seconds.
    Prop<bool> trendShown{*this, false};
    Prop<double> trendSpan{*this, 300};

    /// Chooses a function: clears relative, extremes and value, shows "…" and tells the board.
    void select(DmmMode m);
    /// Sends the current function's command lines (none in demo mode).
    void sendMode() override;
    /// Takes the shown value as the relative reference, or drops the reference; either way the
    /// minimum and maximum start afresh.
    void toggleRel();
    void resetMinMax();
    /// The "Null (leads shorted)" button: the last raw resistance becomes the null.
    void nullOhms();

    /// One reading from the board (or the demo); dropped unless the Multimeter screen is shown and
    /// the reading's letter belongs to the current function.
    void accept(const DmmReading& r) override;
    /// A scope frame while the Multimeter screen is shown (the meter hears of every frame the
    /// Scope's acquisition accepts): AC volts of its first channel.
    void acceptFrame(const Frame& f);
    /// AC volts is measured from scope frames; every other function from the board's readings.
    std::optional<int> framePin() const override {
        return mode() == DmmMode::vac ? std::optional(vPin()) : std::nullopt;
    }
    /// The one display update; a message replaces the number and leaves the extremes alone.
    /// A value that is not a finite number (a checksum-valid packet can carry one) shows the dash
    /// and never reaches the extremes. `reason` is what `why` tells.
    void show(std::optional<double> v, const std::string& unitText, const std::string& detailText,
              const std::optional<std::string>& message = std::nullopt, const std::string& reason = "");
    /// Why the minimum and maximum show the dash; empty while they hold values.
    std::string extremesWhy() const;

    /// One tick of the demo instrument's multimeter.
    void demoTick() override;
    void scopeGone() override { scope = nullptr; }

    /// Starts writing every reading to a CSV file; a failure is told in the Scope's note.
    bool startRecording(const std::string& path);
    /// Ends the recording with a last row and says where it went.
    void stopRecording();
    long long recordedRows() const { return recorder_.rows(); }
    /// The board went away (false) or was found again (true): the trend and the recording mark the gap.
    void linkChanged(bool connected) override;
    /// The Scope's screen switch: readings stop while the oscilloscope is shown.
    void viewChanged(int view) override;

private:
    void saveNull();
    void acceptVolts(const DmmReading& r, bool over);
    void acceptOhms(const DmmReading& r, bool over);
    void acceptCap(const DmmReading& r);
    /// One interpreted reading: into the trend (when it has a value) and into the recording.
    void logSample(DmmSample s);
    void logEvent(const std::string& what);
    void recordingFailed(const std::string& failure);
    std::chrono::system_clock::time_point wall() const;
    /// Continuity without an audio device is said once, not at every short.
    bool silenceNoted_ = false;
    std::uint64_t framesSeen_ = 0;  // the acquisition's generation last looked at
    int frameListener_ = 0;
    DmmRecorder recorder_;
    int lastView_ = 0;
};
