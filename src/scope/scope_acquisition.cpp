// What the board is told about acquisition, and when. In demo mode nothing leaves the model: the
// demo instrument reads the settings directly.
#include <algorithm>

#include "protocol/commands.hpp"
#include "scope/meter.hpp"
#include "scope/scope.hpp"

void Scope::send(const std::string& line) {
    if (demo()) return;
    link->send(line);
}

void Scope::sendRunning() { send(running() ? Commands::run() : Commands::stop()); }

Rate::Plan Scope::plannedRate() const { return Rate::plannedRate(static_cast<int>(pins().size()), tdiv()); }

void Scope::sendTimebase() {
    const Rate::Plan plan = plannedRate();
    send(Commands::samples(plan.n));
    send(Commands::rate(plan.perChannel));
}

void Scope::sendTrigger() {
    const int last = static_cast<int>(pins().size()) - 1;
    const int ch = std::max(0, std::min(trigCh(), last));
    // The level follows the measured rail, so the same volts become a different reading when the
    // supply sags; it is only re-sent when a trigger setting is written.
    const double rail = frame ? frame->vcc : 5.0;
    send(Commands::trigger(ch, trigRising(), Commands::triggerLevel(trigLevel(), rail), trigMode(), prePct));
}

void Scope::sendAll() {
    // A channel removal can leave the trigger source past the list; the board must not see it.
    if (trigCh() >= static_cast<int>(pins().size())) trigCh.set(0);
    send(Commands::scopeMode());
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
