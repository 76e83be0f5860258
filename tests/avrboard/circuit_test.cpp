// The simulated board's analog parts against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "circuit.hpp"

using avrboard::Diode;
using avrboard::Drive;
using avrboard::Part;
using avrboard::RcLadder;
using avrboard::RcLowpass;
using avrboard::TipCircuit;

namespace {

constexpr double rail = 5.0;

}  // namespace

TEST(TipCircuit, ResistorDividesWithReferenceAndTipResistor) {
    struct Case {
        double refOhms, partOhms, expected;
    };
    // node = rail × (1000 + R) / (ref + 1000 + R), worked out by hand.
    const std::vector<Case> cases{
        {220, 0, 5.0 * 1000 / 1220},          // shorted leads: only the tip resistor below
        {2000, 1000, 5.0 * 2000 / 4000},      // 2 kΩ over 2 kΩ: half the rail
        {10000, 100000, 5.0 * 101000 / 111000},
        {220, 1e9, 5.0 * (1e9 + 1000) / (1e9 + 1220)},  // nearly open
    };
    for (const auto& c : cases) {
        const TipCircuit tip({Part::Kind::resistor, c.partOhms});
        EXPECT_NEAR(tip.node({{rail, c.refOhms}}), c.expected, 1e-9) << c.refOhms << " over " << c.partOhms;
    }
}

TEST(TipCircuit, ParallelDrivesAndNodesNobodyDrives) {
    // Two references high (220 Ω and 2 kΩ in parallel: 198.198 Ω) over 1 kΩ + 1 kΩ.
    const TipCircuit r({Part::Kind::resistor, 1000});
    const double rPar = 1 / (1 / 220.0 + 1 / 2000.0);
    EXPECT_NEAR(r.node({{rail, 220}, {rail, 2000}}), rail * 2000 / (2000 + rPar), 1e-9);
    // A reference high and one low: the resistor sees the divider's Thevenin source.
    EXPECT_NEAR(r.node({{rail, 2000}, {0, 2000}}), 2.5 * 2000 / (2000 + 1000), 1e-9);
    // Nothing drives the node: no current in the tip resistor.
    EXPECT_DOUBLE_EQ(r.node({}), 0.0);
    EXPECT_DOUBLE_EQ(TipCircuit({Part::Kind::open, 0}).node({}), 0.0);
    EXPECT_DOUBLE_EQ(TipCircuit({Part::Kind::open, 0}).node({{rail, 220}}), rail);
    // A source at the tip shows through the idle tip resistor, and divides with a drive.
    const TipCircuit s({Part::Kind::source, 0});
    EXPECT_DOUBLE_EQ(s.node({}, 3.3), 3.3);
    EXPECT_NEAR(s.node({{0, 1000}}, 3.3), 1.65, 1e-12);
}

TEST(TipCircuit, DiodeConductsTwoMilliampsAtItsVoltage) {
    for (const double vf : {0.3, 0.65, 2.0}) {
        EXPECT_NEAR(Diode{vf}.current(vf), 2e-3, 1e-12);
        // One thermal voltage more, e times the current: the exponential law.
        EXPECT_NEAR(Diode{vf}.current(vf + Diode::slope), 2e-3 * std::exp(1.0), 1e-6);
        // Driven so that exactly 2 mA flows: from 2 kΩ at vf + 2 mA × 3 kΩ.
        const TipCircuit tip({Part::Kind::diode, vf});
        const double node = tip.node({{vf + 6.0, 2000}});
        // The node sits 2 mA × 1 kΩ above the diode.
        EXPECT_NEAR(node, vf + 2.0, 1e-6) << vf;
    }
    // Below its knee the diode takes nearly nothing: the node shows the drive.
    EXPECT_NEAR(TipCircuit({Part::Kind::diode, 2.0}).node({{1.0, 2000}}), 1.0, 1e-3);
}

TEST(TipCircuit, CapacitorChargesWithTheRcTimeConstant) {
    // 10 µF through 10 kΩ + the 1 kΩ tip resistor: τ = 0.11 s.
    TipCircuit tip({Part::Kind::capacitor, 10e-6});
    const std::vector<Drive> charge{{rail, 10000}};
    const double tau = 11000 * 10e-6;
    tip.advance(0, charge);
    tip.advance(tau, charge);
    EXPECT_NEAR(tip.capacitorVolts(), rail * (1 - std::exp(-1.0)), 1e-9);
    // Steps add up to one long step (the exact solution, not an integration).
    for (int k = 1; k <= 100; ++k) tip.advance(tau + k * tau / 100, charge);
    EXPECT_NEAR(tip.capacitorVolts(), rail * (1 - std::exp(-2.0)), 1e-9);
    // The node carries the charging current's drop across the tip resistor.
    const double vc = tip.capacitorVolts();
    EXPECT_NEAR(tip.node(charge), vc + (rail - vc) * 1000 / 11000, 1e-9);
    // Left alone it keeps its charge; the node pin driven low (25 Ω) empties it through 1025 Ω.
    tip.advance(10, {});
    EXPECT_NEAR(tip.capacitorVolts(), vc, 1e-12);
    tip.advance(10 + 1025 * 10e-6, {{0, 25}});
    EXPECT_NEAR(tip.capacitorVolts(), vc * std::exp(-1.0), 1e-9);
}

TEST(RcLadder, SettlesToTheInputAndFiltersTheCarrier) {
    RcLadder f(220, 470e-9);
    f.advance(0, 0);
    // A step: after 20 time constants the output has arrived.
    f.advance(20 * 220 * 470e-9 * 2.618, 3.0);
    EXPECT_NEAR(f.output(), 3.0, 1e-6);
    // The step response part way up, against a fine Euler integration of the same two nodes
    // (its error at 200 000 steps is far below the tolerance).
    RcLadder g(220, 470e-9);
    g.advance(0, 0);
    const double rc = 220 * 470e-9;
    double v1 = 0, v2 = 0;
    const int steps = 200000;
    const double t = 3 * rc, dt = t / steps;
    for (int k = 0; k < steps; ++k) {
        const double d1 = ((1.0 - v1) - (v1 - v2)) / rc, d2 = (v1 - v2) / rc;
        v1 += d1 * dt;
        v2 += d2 * dt;
    }
    g.advance(t, 1.0);
    EXPECT_NEAR(g.output(), v2, 1e-4);
    // A 1 kHz sine passes with the ladder's gain 1 / |1 − (ωRC)² + 3jωRC| = 0.826; sampled
    // every microsecond, the peak is found to within 0.01.
    RcLadder h(220, 470e-9);
    h.advance(0, 0);
    double peak = 0;
    const double w = 2 * M_PI * 1000;
    for (int k = 1; k <= 20000; ++k) {
        const double tk = k * 1e-6;
        h.advance(tk, std::sin(w * (tk - 0.5e-6)));
        if (tk > 0.015) peak = std::max(peak, h.output());
    }
    const double wrc = w * rc;
    const double gain = 1 / std::hypot(1 - wrc * wrc, 3 * wrc);
    EXPECT_NEAR(peak, gain, 0.01);
}

// At its corner a first-order low-pass passes 1/√2 at −45°, also when its input is only known
// at the generator's 32 µs steps: straight lines between them keep the phase and lose
// sinc²(f × 32 µs) of the gain, 1.3 % at 2 kHz.
TEST(RcLowpass, CornerGainAndPhaseFromSteppedInput) {
    for (const double fc : {50.0, 300.0, 2000.0}) {
        RcLowpass lp(fc);
        const double w = 2 * M_PI * fc, dt = 1.0 / 31372;
        double s = 0, c = 0;
        int used = 0;
        for (int k = 0; k * dt < 40 / fc; ++k) {
            const double t = k * dt;
            lp.advance(t, std::sin(w * t));
            if (t < 20 / fc) continue;  // the start has died away
            s += lp.output() * std::sin(w * t);
            c += lp.output() * std::cos(w * t);
            ++used;
        }
        const double gain = 2 * std::hypot(s, c) / used, phase = std::atan2(c, s) * 180 / M_PI;
        EXPECT_NEAR(gain, 1 / std::sqrt(2.0), 0.01) << fc;
        EXPECT_NEAR(phase, -45, 0.5) << fc;
    }
}
