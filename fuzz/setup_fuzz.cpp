// Every input as a setup file, and what must hold for any of them:
// - no crash, leak or undefined behaviour (the sanitizers), and a problem exactly when refused;
// - an accepted setup holds only what the control panel offers: pins unique and in range, scales
//   and timebases on their ladders, offsets within the slider, average off, 4 or 16, and so on;
// - it comes back unchanged through encode and decode, and through a Scope's applySetup.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "protocol/link.hpp"
#include "scope/limits.hpp"
#include "scope/scope.hpp"
#include "scope/setup.hpp"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

bool listed(const std::vector<double>& list, double v) { return std::find(list.begin(), list.end(), v) != list.end(); }

bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

void checkPanelRanges(const Setup& s) {
    check(!s.pins.empty() && s.pins.size() <= 4);
    for (std::size_t i = 0; i < s.pins.size(); ++i) {
        check(within(s.pins[i], 0, 15));
        check(std::count(s.pins.begin(), s.pins.end(), s.pins[i]) == 1);
    }
    for (double v : s.vdiv) check(listed(Scope::vdivs(), v));
    for (double o : s.offset) check(within(o, -Limits::maxOffset, Limits::maxOffset));
    check(listed(Scope::timebases(), s.tdiv));
    check(s.trigCh >= 0 && s.trigCh < static_cast<int>(s.pins.size()));
    check(within(s.trigLevel, 0, Limits::maxTrigLevel));
    check(s.trigMode == "A" || s.trigMode == "N" || s.trigMode == "S");
    check(std::find(Limits::averages.begin(), Limits::averages.end(), s.average) != Limits::averages.end());
    for (double t : s.curT) check(within(t, 0, 10));
    for (double v : s.curV) check(within(v, 0, 8));
    check(s.genShape == "S" || s.genShape == "T" || s.genShape == "W");
    check(Limits::validFrequency(s.genFreq) && Limits::validFrequency(s.sqFreq));
    check(within(s.genAmp, 0, 1) && within(s.genOffset, 0, 1) && within(s.sqDuty, 0, 1));
    check(Limits::validResistor(s.ampRs) && Limits::validResistor(s.ampRL1) && Limits::validResistor(s.ampRL2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const SetupRead r = SetupCodec::decode(text);
    check(r.setup.has_value() == r.problem.empty());
    if (!r.setup) return 0;
    const Setup& s = *r.setup;
    checkPanelRanges(s);

    const SetupRead again = SetupCodec::decode(SetupCodec::encode(s));
    check(again.setup.has_value() && *again.setup == s);

    Scope scope(Ports{}, std::make_unique<NullLink>());
    scope.applySetup(s);
    check(scope.setup() == s);
    return 0;
}
