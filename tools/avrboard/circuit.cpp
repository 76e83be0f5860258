#include "circuit.hpp"

#include <algorithm>
#include <cmath>

namespace avrboard {

double Diode::current(double v) const {
    // Scale chosen so that current(forwardAt2mA) is exactly 2 mA; expm1 keeps small voltages exact.
    const double saturation = 2e-3 / std::expm1(forwardAt2mA / slope);
    return saturation * std::expm1(std::min(v, forwardAt2mA + 1.0) / slope);
}

TipCircuit::Thevenin TipCircuit::thevenin(const std::vector<Drive>& drives) {
    double g = 0, i = 0;
    for (const auto& d : drives) {
        if (d.ohms <= 0) continue;
        g += 1 / d.ohms;
        i += d.volts / d.ohms;
    }
    return {g > 0 ? i / g : 0, g};
}

double TipCircuit::tipVolts(const Thevenin& th, double sourceVolts) const {
    switch (part_.kind) {
        case Part::Kind::source:
            return sourceVolts;
        case Part::Kind::capacitor:
            return vc_;
        case Part::Kind::open:
            return th.volts;
        case Part::Kind::resistor: {
            if (th.conductance <= 0) return 0;
            const double behind = 1 / th.conductance + tipOhms;
            return th.volts * part_.value / (part_.value + behind);
        }
        case Part::Kind::diode: {
            if (th.conductance <= 0 || th.volts <= 0) return 0;
            // The current the drives push through the tip resistor falls as the tip rises and the
            // diode's rises: one crossing in [0, open-circuit voltage], found by bisection.
            const double behind = 1 / th.conductance + tipOhms;
            const Diode d{part_.value};
            double lo = 0, hi = th.volts;
            for (int k = 0; k < 60; ++k) {
                const double mid = (lo + hi) / 2;
                if ((th.volts - mid) / behind > d.current(mid))
                    lo = mid;
                else
                    hi = mid;
            }
            return (lo + hi) / 2;
        }
    }
    return 0;
}

void TipCircuit::advance(double t, const std::vector<Drive>& drives) {
    const double dt = t - t_;
    t_ = t;
    if (part_.kind != Part::Kind::capacitor || dt <= 0) return;
    const Thevenin th = thevenin(drives);
    if (th.conductance <= 0) return;  // nothing drives the node: the charge stays
    const double tau = (1 / th.conductance + tipOhms) * part_.value;
    vc_ = th.volts + (vc_ - th.volts) * std::exp(-dt / tau);
}

double TipCircuit::node(const std::vector<Drive>& drives, double sourceVolts) const {
    const Thevenin th = thevenin(drives);
    const double tip = tipVolts(th, sourceVolts);
    if (th.conductance <= 0) {
        // Nothing drives the node, so no current flows in the tip resistor: the node shows the
        // tip, or floats (read as 0 V) when the leads are open.
        return part_.kind == Part::Kind::open ? 0.0 : tip;
    }
    // The node divides between the drives' voltage and the tip's.
    const double rDrive = 1 / th.conductance;
    return tip + (th.volts - tip) * tipOhms / (rDrive + tipOhms);
}

RcLadder::RcLadder(double ohms, double farads) : rc_(ohms * farads) {}

void RcLadder::advance(double t, double input) {
    const double dt = t - t_;
    t_ = t;
    if (dt <= 0) return;
    // dv/dt = (1/RC) [[-2, 1], [1, -1]] (v - input): a symmetric matrix, so the deviation from the
    // input decays along two orthogonal eigenvectors with rates (3 ∓ √5)/2 per RC.
    static const double s5 = std::sqrt(5.0);
    static const double l1 = (-3 + s5) / 2, l2 = (-3 - s5) / 2;
    static const double n1 = std::sqrt(1 + (2 + l1) * (2 + l1)), n2 = std::sqrt(1 + (2 + l2) * (2 + l2));
    static const double e1[2] = {1 / n1, (2 + l1) / n1}, e2[2] = {1 / n2, (2 + l2) / n2};
    const double d0 = v_[0] - input, d1 = v_[1] - input;
    const double c1 = (e1[0] * d0 + e1[1] * d1) * std::exp(l1 * dt / rc_);
    const double c2 = (e2[0] * d0 + e2[1] * d1) * std::exp(l2 * dt / rc_);
    v_[0] = input + c1 * e1[0] + c2 * e2[0];
    v_[1] = input + c1 * e1[1] + c2 * e2[1];
}

RcLowpass::RcLowpass(double cornerHz) : tau_(1 / (2 * M_PI * cornerHz)) {}

void RcLowpass::advance(double t, double input) {
    const double h = t - t_;
    if (h > 0) {
        // Exact for an input ramp of slope s: v follows u - s tau, and the rest decays.
        const double s = (input - u_) / h;
        v_ = input - s * tau_ + (v_ - u_ + s * tau_) * std::exp(-h / tau_);
        t_ = t;
    }
    u_ = input;
}

}  // namespace avrboard
