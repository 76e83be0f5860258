#include "dmm/dmm_state.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "analysis/measure.hpp"
#include "analysis/units.hpp"
#include "protocol/commands.hpp"
#include "scope/scope.hpp"

namespace {

// Resistance below this many ohms counts as a closed circuit in continuity mode.
constexpr double shortOhms = 30;

// The 1 kΩ series resistor of the VΩ tip: the null before the leads were ever nulled.
constexpr double defaultNullOhm = 1000;

constexpr const char* notANumber = "the meter sent a value that is not a finite number";

std::string unitOf(DmmMode m) { return std::string(dmmFunction(m).unit); }

std::string_view referenceName(int range) {
    if (range >= 2) return "10 k\u03A9";
    if (range == 1) return "2 k\u03A9";
    return "220 \u03A9";
}

}  // namespace

const DmmFunction& dmmFunction(DmmMode m) {
    for (const DmmFunction& f : dmmFunctions)
        if (f.mode == m) return f;
    return dmmFunctions.front();
}

std::string_view label(DmmMode m) { return dmmFunction(m).label; }

std::string_view fileName(DmmMode m) { return dmmFunction(m).fileName; }

DmmState::DmmState(Scope& owner) : scope(&owner) {
    const Prefs* prefs = owner.ports().prefs.get();
    const std::optional<double> stored = prefs ? prefs->number("nullOhm") : std::nullopt;
    nullOhm.init(stored && std::isfinite(*stored) ? *stored : defaultNullOhm);
    owner.setMeter(this);
    framesSeen_ = owner.acquisition.generation();
    frameListener_ = owner.acquisition.listen([this] {
        // A rail update brings no frame; frames count only while the Multimeter screen is shown.
        const Acquisition& acq = scope->acquisition;
        if (acq.generation() == framesSeen_) return;
        framesSeen_ = acq.generation();
        if (scope->view() == Screen::multimeter && acq.frame) acceptFrame(*acq.frame);
    });
}

DmmState::~DmmState() {
    if (!scope) return;
    scope->acquisition.unlisten(frameListener_);
    scope->setMeter(nullptr);
}

void DmmState::saveNull() {
    // A null that is not a number would poison every resistance reading of every later run.
    if (!scope || !std::isfinite(nullOhm())) return;
    if (Prefs* prefs = scope->ports().prefs.get()) prefs->setNumber("nullOhm", nullOhm());
}

void DmmState::select(DmmMode m) {
    // A recording goes on across a change of function (or of the volts pin), with a row between
    // the two sections so that no reading is read under the wrong function or pin.
    const bool changed = m != mode();
    if (changed) logEvent(fmt::format("function changed to {}", fileName(m)));
    mode.set(m);
    if (!changed) logEvent(fmt::format("function {} selected again", fileName(m)));
    history.clear();
    rel.set(std::nullopt);
    minV.set(std::nullopt);
    maxV.set(std::nullopt);
    value.set(std::nullopt);
    text.set("\u2026");
    detail.set("");
    sendMode();
}

void DmmState::sendMode() {
    if (!scope || scope->demo()) return;
    Link& link = *scope->link;
    switch (mode()) {
        case DmmMode::vdc:
            link.send(Commands::dcVolts(vPin()));
            break;
        case DmmMode::vac:
            // Scope acquisition of the one pin, without touching the Scope's own settings: 1600
            // samples at 10 kS/s, free to trigger on a rising edge at mid-scale (reading 512).
            link.send(Commands::scopeMode());
            link.send(Commands::channels({vPin()}));
            link.send(Commands::samples(1600));
            link.send(Commands::wholeRate(10000));
            link.send(Commands::trigger(0, true, 512, "A", 50));
            break;
        default:
            link.send(Commands::meterMode(dmmFunction(mode()).letter));
            break;
    }
    link.send(Commands::run());
}

void DmmState::toggleRel() {
    if (rel())
        rel.set(std::nullopt);
    else
        rel.set(value());
    // The extremes are kept in the units shown; the old ones were taken against the other reference.
    resetMinMax();
}

void DmmState::resetMinMax() {
    minV.set(std::nullopt);
    maxV.set(std::nullopt);
}

void DmmState::nullOhms() {
    if (!lastRawOhm) return;
    nullOhm.set(*lastRawOhm);
    show(0.0, unitOf(DmmMode::ohm), "nulled");
}

void DmmState::show(std::optional<double> v, const std::string& unitText, const std::string& detailText,
                    const std::optional<std::string>& message, const std::string& reason) {
    if (hold()) return;
    unit.set(unitText);
    if (v && !std::isfinite(*v)) {
        value.set(std::nullopt);
        text.set("\u2014");
        detail.set(detailText);
        why.set(notANumber);
        return;
    }
    why.set(reason);
    if (message) {
        value.set(std::nullopt);
        text.set(*message);
        detail.set(detailText);
    } else if (v) {
        value.set(v);
        const double shown = rel() ? *v - *rel() : *v;
        minV.set(minV() ? std::min(*minV(), shown) : shown);
        maxV.set(maxV() ? std::max(*maxV(), shown) : shown);
        text.set(Units::eng(shown, unitText, 4));
        detail.set(rel() ? "REL \u0394  " + detailText : detailText);
    } else {
        value.set(std::nullopt);
        text.set("\u2014");
        detail.set(detailText);
    }
}

std::string DmmState::extremesWhy() const {
    if (minV() && maxV()) return "";
    return "no reading since the function was chosen or min/max reset";
}

void DmmState::accept(const DmmReading& r) {
    if (!scope || scope->view() != Screen::multimeter) return;
    const bool over = r.flags & DmmReading::flagOver;
    // A reading whose letter is not the current function's is still in flight from the previous
    // function; it is dropped. AC volts come from scope frames and take no readings.
    const char letter = dmmFunction(mode()).letter;
    if (letter == 0 || r.mode != static_cast<char32_t>(static_cast<unsigned char>(letter))) return;
    switch (mode()) {
        case DmmMode::vdc:
            acceptVolts(r, over);
            break;
        case DmmMode::vac:
            break;
        case DmmMode::ohm:
        case DmmMode::cont:
            acceptOhms(r, over);
            break;
        case DmmMode::diode:
            show(over ? std::nullopt : std::optional(r.value), unitOf(mode()), "forward voltage at ~2 mA",
                 over ? std::optional<std::string>("OL") : std::nullopt,
                 over ? "open: no diode between the leads, or it is reversed" : "");
            logSample({"", over ? std::nullopt : std::optional(r.value), unitOf(mode()), "", over ? "OL" : "", {}, {}});
            break;
        case DmmMode::cap:
            acceptCap(r);
            break;
        case DmmMode::freq:
            // No edges in the gate is a true reading of 0 Hz, so it enters the minimum.
            if (r.flags & DmmReading::flagUnder) {
                show(0.0, unitOf(mode()), "no edges on D47", std::nullopt, "no edges on D47 within the 1 s gate");
                logSample({"", 0.0, unitOf(mode()), "", "no edges", {}, {}});
            } else {
                show(r.value, unitOf(mode()), "1 s gate");
                logSample({"", r.value, unitOf(mode()), "", "", {}, {}});
            }
            break;
    }
}

void DmmState::acceptVolts(const DmmReading& r, bool over) {
    const int p = r.range;
    // The board names the pin the last "MODE V" asked for; a pin outside the table (a corrupt or
    // foreign range byte) is shown uncalibrated rather than read past the table.
    const PinCal c = scope->calFor(p);
    const std::optional<double> v = over ? std::nullopt : std::optional(c.scale * (r.value - c.zeroFrac * r.vcc));
    const std::string d = fmt::format("A{} \u00B7 {} \u00B7 rail {:.2f} V", p, c.inputLabel(), r.vcc);
    show(v, unitOf(mode()), d, over ? std::optional<std::string>("OL") : std::nullopt,
         over ? "over range: the pin is below 0 V or above the rail" : "");
    logSample({"", v, unitOf(mode()), fmt::format("A{}", p), over ? "OL" : "", {}, {}});
}

void DmmState::acceptOhms(const DmmReading& r, bool over) {
    // The raw reading follows even under hold, so Null can take the latest one.
    lastRawOhm = over || !std::isfinite(r.value) ? std::nullopt : std::optional(r.value);
    const std::string d =
        fmt::format("range {} \u00B7 null {}", referenceName(r.range), Units::eng(nullOhm(), "\u03A9", 3));
    const bool cont = mode() == DmmMode::cont;
    const std::string range(referenceName(r.range));
    if (over) {
        show(std::nullopt, unitOf(mode()), d, std::string(cont ? "OPEN" : "OL"), "open leads or over range");
        logSample({"", std::nullopt, unitOf(mode()), range, cont ? "OPEN" : "OL", {}, nullOhm()});
        return;
    }
    const double ohms = r.value - nullOhm();
    if (!cont) {
        show(ohms, unitOf(mode()), d);
        logSample({"", ohms, unitOf(mode()), range, "", {}, nullOhm()});
        return;
    }
    const bool shorted = ohms < shortOhms;
    show(ohms, unitOf(mode()), d, std::string(shorted ? "SHORT" : "OPEN"));
    logSample({"", ohms, unitOf(mode()), range, shorted ? "SHORT" : "OPEN", {}, nullOhm()});
    // One click per reading; the port plays it without blocking the main thread.
    if (shorted && scope->ports().tink && !scope->ports().tink() && !silenceNoted_) {
        silenceNoted_ = true;
        scope->note.set("No audio output found: continuity shows SHORT without a beep.");
    }
}

void DmmState::acceptCap(const DmmReading& r) {
    const std::string range(referenceName(r.range == 0 ? 0 : 2));
    const auto message = [&](const char* detailText, const char* shownText, const char* reason) {
        show(std::nullopt, unitOf(mode()), detailText, std::string(shownText), reason);
        logSample({"", std::nullopt, unitOf(mode()), range, shownText, {}, {}});
    };
    // Checked in this order: a capacitor that kept its charge makes every other flag meaningless.
    if (r.flags & DmmReading::flagBusy)
        message("could not discharge it", "BUSY", "the capacitor kept its charge");
    else if (r.flags & DmmReading::flagOver)
        message("open, or over ~4 mF", "OL", "open leads, or over ~4 mF");
    else if (r.flags & DmmReading::flagUnder)
        message("under ~90 nF: too fast to time", "< 90 nF", "under ~90 nF: it charges too fast to time");
    else {
        show(r.value, unitOf(mode()), r.range == 0 ? "charged through 220 \u03A9" : "charged through 10 k\u03A9");
        logSample({"", r.value, unitOf(mode()), range, "", {}, {}});
    }
}

void DmmState::acceptFrame(const Frame& f) {
    if (mode() != DmmMode::vac || !scope || f.pins.empty()) return;
    const Trace tr = scope->trace(f, 0);
    // A signal within the converter's noise has no frequency to name, only noise crossings.
    const Stats s = Measure::resolved(Measure::stats(tr.t, tr.v), scope->converterStep(f, 0));
    const std::string d = fmt::format("DC {} \u00B7 {} \u00B7 A{}", Units::eng(s.mean, "V", 3),
                                      Units::eng(s.freq, "Hz", 3), f.pins.front());
    // The RMS of a clipped signal is of the clipped shape; a part-period window weighs the
    // periods unevenly.
    const double top = f.converterTop();
    const Trace pin = f.channel(0);
    const bool clips = std::any_of(pin.v.begin(), pin.v.end(), [top](double x) { return x <= 0 || x >= top; });
    const double span = tr.t.size() >= 2 ? tr.t.back() - tr.t.front() : 0;
    const bool fewPeriods = s.freq && *s.freq * span < 2;
    show(s.acRms, unitOf(mode()), d, std::nullopt,
         clips        ? "the signal clips at 0 V or the rail"
         : fewPeriods ? "fewer than two periods in the window"
                      : "");
    logSample({"", s.acRms, unitOf(mode()), fmt::format("A{}", f.pins.front()), "", {}, {}});
}
void DmmState::logSample(DmmSample s) {
    if (!scope) return;
    const double now = scope->ports().now ? scope->ports().now() : 0;
    if (s.value)
        history.add(now, *s.value);
    else
        history.gap();
    if (!recorder_.active()) return;
    s.function = std::string(fileName(mode()));
    s.rel = rel();
    if (auto failure = recorder_.reading(s, wall(), now))
        recordingFailed(*failure);
    else
        notify();  // the row count shown beside the file moves, also when hold keeps the value
}

void DmmState::logEvent(const std::string& what) {
    if (!scope || !recorder_.active()) return;
    const double now = scope->ports().now ? scope->ports().now() : 0;
    if (auto failure = recorder_.event(std::string(fileName(mode())), what, wall(), now)) recordingFailed(*failure);
}

std::chrono::system_clock::time_point DmmState::wall() const {
    return scope && scope->ports().wallClock ? scope->ports().wallClock() : std::chrono::system_clock::now();
}

namespace {

std::string baseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace

bool DmmState::startRecording(const std::string& path) {
    if (!scope) return false;
    if (recorder_.active()) stopRecording();
    const double now = scope->ports().now ? scope->ports().now() : 0;
    if (auto failure = recorder_.open(path, now)) {
        scope->note.set(fmt::format("Could not record to {}: {}", baseName(path), *failure));
        return false;
    }
    lastView_ = scope->view();
    logEvent("recording started");
    if (!recorder_.active()) return false;
    recording.set(path);
    scope->note.set(fmt::format("Recording to {}", baseName(path)));
    return true;
}

void DmmState::stopRecording() {
    if (!recorder_.active()) return;
    logEvent("recording stopped");
    if (!recorder_.active()) return;  // the last row failed and already said so
    const std::string path = recorder_.path();
    const long long rows = recorder_.rows();
    recorder_.close();
    recording.set(std::nullopt);
    if (scope) scope->note.set(fmt::format("Recorded {} readings to {}", rows, baseName(path)));
}

void DmmState::recordingFailed(const std::string& failure) {
    const std::string path = recorder_.path();
    recorder_.close();
    recording.set(std::nullopt);
    if (scope)
        scope->note.set(fmt::format("Recording stopped after {} readings: could not write {}: {}", recorder_.rows(),
                                    baseName(path), failure));
}

void DmmState::linkChanged(bool connected) {
    history.gap();
    logEvent(connected ? "board connected" : "board unplugged");
}

void DmmState::viewChanged(int view) {
    if (view == lastView_) return;
    lastView_ = view;
    history.gap();
    logEvent(view == Screen::multimeter ? "multimeter screen shown" : "oscilloscope screen shown: no readings");
}
