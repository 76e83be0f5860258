// What the board is told about acquisition, and when. In demo mode nothing leaves the model: the
// demo instrument reads the settings directly.
#include <algorithm>

#include "protocol/commands.hpp"
#include "scope/analyser.hpp"
#include "scope/autoset_note.hpp"
#include "scope/chart_recorder.hpp"
#include "scope/meter.hpp"
#include "scope/scope.hpp"

void Scope::send(const std::string& line) {
    if (demo()) return;
    link->send(line);
}

void Scope::sendRunning() {
    if (streamSent_) {
        // A rolling screen fills from the right from RUN; STOP keeps the last screenful whole.
        if (running()) {
            resetRoll();
        } else {
            showRoll();
            if (recorder_) recorder_->gap(ports_.now ? ports_.now() : 0);
        }
    }
    send(running() ? Commands::run() : Commands::stop());
}

Rate::Plan Scope::plannedRate() const { return Rate::plannedRate(static_cast<int>(pins().size()), tdiv()); }

Rate::Plan Scope::acquisitionPlan() const {
    if (view() == Screen::spectrum && analyser) return analyser->plan(static_cast<int>(pins().size()));
    return plannedRate();
}

void Scope::sendTimebase() {
    if (streamSent_) {
        // A stream has no block length: its frames are as short as the line wants them.
        send(Commands::rate(streamRate()));
        return;
    }
    const Rate::Plan plan = acquisitionPlan();
    send(Commands::samples(plan.n));
    send(Commands::rate(plan.perChannel));
}

void Scope::sendTrigger() {
    const int last = static_cast<int>(pins().size()) - 1;
    const int ch = std::max(0, std::min(trigCh(), last));
    // The level follows the measured rail, so the same volts become a different reading when the
    // supply sags; it is only re-sent when a trigger setting is written.
    const double rail = frame ? frame->vcc : 5.0;
    // A spectrum wants every capture, edge or not: free-running, whatever the scope's mode.
    const std::string mode = view() == Screen::spectrum ? "A" : trigMode();
    send(Commands::trigger(ch, trigRising(), Commands::triggerLevel(trigLevel(), rail), mode, prePct));
}

void Scope::sendAll() {
    // A channel removal can leave the trigger source past the list; the board must not see it.
    if (trigCh() >= static_cast<int>(pins().size())) trigCh.set(0);
    // Nor may the status line go on telling of a signal found on a channel that is gone.
    if (const auto named = AutosetNote::slot(note()); named && *named >= static_cast<int>(pins().size())) note.set("");
    if (recorder_) {
        std::vector<int> recorded;
        for (const auto& c : recorder_->setup().channels) recorded.push_back(c.pin);
        // A file's columns are fixed when it starts: other channels end the recording.
        if (recorded != pins()) {
            note.set("Recording stopped: the channels changed.");
            stopRecording();
            return;
        }
    }
    rollNote();
    streamSent_ = streaming();
    send(streamSent_ ? Commands::streamMode() : Commands::scopeMode());
    send(Commands::channels(pins()));
    sendTimebase();
    sendTrigger();
    sendGen();
    sendSquare();
    sendRunning();
    if (view() == Screen::multimeter && !demo() && meter_) meter_->sendMode();
}

void Scope::runStop() {
    // Both fields are written quietly so that each line goes out exactly once, in this order.
    if (trigMode() == "S") trigMode.init("A");
    sendTrigger();
    running.init(!running());
    sendRunning();
    notify();
}

void Scope::single() {
    trigMode.init("S");
    sendTrigger();
    running.init(true);
    sendRunning();
    notify();
}
