#pragma once
// The analog parts around the simulated Mega: the multimeter's tip network and the generator's
// output filter. Pure functions of pin states and time, so they are tested without the simulator.
#include <array>
#include <vector>

namespace avrboard {

/// A pin that pushes the tip node towards `volts` through `ohms` (a reference resistor, or the
/// node's own pin driven low).
struct Drive {
    double volts = 0;
    double ohms = 0;
};

/// The part the user holds between the tip and COM.
struct Part {
    enum class Kind { open, resistor, diode, capacitor, source };
    Kind kind = Kind::open;
    double value = 0;  // ohms, forward volts at 2 mA, or farads; unused for a source and open leads
};

/// A diode that conducts `current(v)` amperes at `v` volts: an exponential law through 2 mA at
/// its forward voltage, with the thermal voltage of an ideal junction, so a firmware measuring
/// at 1 to 4 mA lands within 0.026 × ln 2 = 18 mV of the nominal voltage.
struct Diode {
    double forwardAt2mA = 0.6;
    static constexpr double slope = 0.02585;  // n × kT/q with n = 1, volts
    double current(double v) const;
};

/// A2's node: joined by the drives to the pins that drive it, and by the 1 kΩ tip resistor to the
/// part, whose other end is COM (ground). A capacitor keeps its charge between calls; time moves
/// only forward through advance().
class TipCircuit {
public:
    static constexpr double tipOhms = 1000;

    explicit TipCircuit(Part part = {}) : part_(part) {}

    const Part& part() const { return part_; }
    /// Lets the capacitor charge from the last call's time to t (seconds) with the drives that
    /// held over that interval.
    void advance(double t, const std::vector<Drive>& drives);
    /// The node's voltage with these drives now; sourceVolts is the tip voltage of a source part.
    /// A node nothing drives and nothing pulls reads 0 V.
    double node(const std::vector<Drive>& drives, double sourceVolts = 0) const;
    double capacitorVolts() const { return vc_; }

private:
    /// The drives seen from the tip: the open-circuit voltage and the resistance behind the tip
    /// resistor; absent resistance (0 conductance) when nothing drives the node.
    struct Thevenin {
        double volts = 0;
        double conductance = 0;  // of the drives alone, siemens
    };
    static Thevenin thevenin(const std::vector<Drive>& drives);
    double tipVolts(const Thevenin& th, double sourceVolts) const;

    Part part_;
    double vc_ = 0;
    double t_ = 0;
};

/// Two RC sections in a row (R, C to ground, R, C to ground), the second loading the first: the
/// generator's suggested output filter. The input is held constant between calls.
class RcLadder {
public:
    RcLadder(double ohms, double farads);
    /// Moves the state to time t (seconds) with the input held at `input` volts since the last call.
    void advance(double t, double input);
    /// The voltage across the second capacitor.
    double output() const { return v_[1]; }
    void reset(double t) {
        v_ = {0, 0};
        t_ = t;
    }

private:
    double rc_;
    std::array<double, 2> v_{0, 0};
    double t_ = 0;
};

/// A first-order RC low-pass (the device under test of a frequency-response sweep). Its input
/// moves between calls; it is taken to move in a straight line, which the generator's filter
/// output does over the generator's 32 us steps.
class RcLowpass {
public:
    explicit RcLowpass(double cornerHz);
    /// Moves the state to time t (seconds); the input went from the last call's value to `input`.
    void advance(double t, double input);
    double output() const { return v_; }

private:
    double tau_;
    double v_ = 0, u_ = 0, t_ = 0;
};

}  // namespace avrboard
