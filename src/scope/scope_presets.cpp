// The two presets and the two test-signal outputs.
#include "protocol/commands.hpp"
#include "scope/scope.hpp"

// Settings the board cannot make go out as the off line: a 2.1 board would switch the output off
// for them anyway and a 2.0 board would keep its old signal, so either way the pin does what the
// panel says (it shows why the output is off).
void Scope::sendGen() { send(Commands::generator(genMakes(), genFreq(), genAmp(), genShape(), genOffset())); }

void Scope::sendSquare() { send(Commands::square(sqMakes(), sqFreq(), sqDuty())); }

bool Scope::genMakes() const { return genOn() && Commands::generatorPossible(genFreq(), genAmp(), genOffset()); }

bool Scope::sqMakes() const { return sqOn() && Commands::squarePossible(sqFreq(), sqDuty()); }

void Scope::generalPreset() {
    // Custom scales belong to some other rig; network inputs are wiring and stay.
    for (std::size_t p = 0; p < cal().size(); ++p)
        if (cal()[p].kind == PinCal::Kind::custom) cal.update([p](auto& t) { t[p] = PinCal::directInput(); });
    pins.set({0, 1});
    vdiv.set({1, 1, 1, 1});
    offset.set({-3, -3, -3, -3});
    ac.set({false, false, false, false});
    tdiv.set(0.001);
    trigCh.set(0);
    trigRising.set(true);
    trigMode.set("A");
    average.set(1);
    note.set("General: 0\u20135 V on A0/A1; use Auto-set.");
}

void Scope::fa3Preset() {
    pins.set({0, 1});
    // The rig's input divider: 33 / 503 of the input reaches the probe point.
    cal.update([](auto& t) { t[0] = {PinCal::Kind::custom, 0, 0.06560636182902585, "IN (divider top \u00d70.0656)"}; });
    cal.update([](auto& t) { t[1] = PinCal::directInput(); });
    ac.set({true, true, true, true});
    vdiv.set({0.005, 0.5, 0.5, 0.5});
    offset.set({0, 0, 0, 0});
    tdiv.set(0.0005);
    trigCh.set(0);
    trigRising.set(true);
    trigMode.set("A");
    trigLevel.set(0.74);
    genShape.set("S");
    genFreq.set(1000);
    genAmp.set(0.55);
    genOffset.set(0.5);
    genOn.set(true);
    ampRs.set(15100);
    ampRL1.set(10000);
    ampRL2.set(220);
    average.set(4);
    note.set("FA3: CH1 on the divider top (rig strip 14), CH2 on Q2's emitter (strip 43), each through 10 k\u03a9.");
}
