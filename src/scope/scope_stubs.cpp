// Placeholders so the program links while the themed source files are written. Each function
// moves out of here into its own file when it is implemented; this file goes when it is empty.
#include "dmm/dmm_state.hpp"
#include "scope/scope.hpp"

void Scope::start(bool) {}
void Scope::ingest(std::span<const std::uint8_t>) {}
Trace Scope::trace(const Frame& f, int ch) const { return f.channel(ch); }
std::optional<Trace> Scope::displayTrace(int) const { return std::nullopt; }
double Scope::shownToPin(double x, int) const { return x; }
double Scope::pinToShown(double x, int) const { return x; }
void Scope::sendAll() {}
void Scope::sendTimebase() {}
void Scope::sendTrigger() {}
void Scope::sendGen() {}
void Scope::sendSquare() {}
Rate::Plan Scope::plannedRate() const { return Rate::plannedRate(static_cast<int>(pins().size()), tdiv()); }
void Scope::runStop() {}
void Scope::single() {}
void Scope::autoset() {}
void Scope::setInput(int, PinCal::Kind) {}
void Scope::calibrate(int, bool) {}
void Scope::saveCal() {}
std::array<PinCal, 16> Scope::loadCal(const Prefs*) { return {}; }
void Scope::generalPreset() {}
void Scope::fa3Preset() {}
void Scope::capture(const std::string&) {}
std::optional<double> Scope::rinValue() const { return std::nullopt; }
std::optional<double> Scope::routValue() const { return std::nullopt; }
std::optional<std::string> Scope::exportCapture(const std::optional<std::vector<std::uint8_t>>&) { return std::nullopt; }
void Scope::accept(const Frame&) {}
void Scope::autosetStep(const Frame&) {}
void Scope::sendRunning() {}
void Scope::send(const std::string&) {}

