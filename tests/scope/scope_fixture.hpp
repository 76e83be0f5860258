#pragma once
// A Scope wired to fake ports and a recording link, with its multimeter, and small frame builders.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "dmm/dmm_state.hpp"
#include "fixtures/fake_ports.hpp"
#include "fixtures/packets.hpp"
#include "protocol/frame.hpp"
#include "scope/scope.hpp"

struct ScopeRig {
    FakePorts ports;
    RecordingLink* link = nullptr;
    std::unique_ptr<Scope> scope;
    std::unique_ptr<DmmState> dmm;  // made after the Scope and dropped before it, as the program does

    explicit ScopeRig(std::vector<std::string> args = {}, std::string home = "/nonexistent-home") {
        ports.args = std::move(args);
        ports.home = std::move(home);
        make();
    }

    /// A fresh Scope on the same ports (to read back what the previous one stored).
    void make() {
        dmm.reset();
        auto l = std::make_unique<RecordingLink>();
        link = l.get();
        scope = std::make_unique<Scope>(ports.make(), std::move(l));
        dmm = std::make_unique<DmmState>(*scope);
    }

    Scope& s() { return *scope; }
    std::vector<std::string> lines() { return link->take(); }
};

/// A frame whose reading k of channel slot c is value(c, k); timer 8 x 67 cycles (14.9 kS/s total).
inline Frame makeFrame(std::vector<int> pins, int n, const std::function<std::uint16_t(int, int)>& value,
                       double vcc = 5.0) {
    Frame f;
    f.pins = std::move(pins);
    f.n = n;
    f.tps = 8;
    f.ttop = 66;
    f.trigPos = n * f.nch() / 2;
    f.vcc = vcc;
    for (int k = 0; k < n; ++k)
        for (int c = 0; c < f.nch(); ++c) f.raw.push_back(value(c, k));
    return f;
}

inline Frame flatFrame(std::vector<int> pins, int n, std::uint16_t reading, double vcc = 5.0) {
    return makeFrame(
        std::move(pins), n, [reading](int, int) { return reading; }, vcc);
}
