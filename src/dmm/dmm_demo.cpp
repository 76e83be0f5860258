// The demo instrument's multimeter: readings synthesised as the board would report them.
#include <cmath>

#include "dmm/dmm_state.hpp"
#include "scope/scope.hpp"

void DmmState::demoTick() {
    if (!scope) return;
    demoT += 1.0 / 30;
    // About one reading every 8 ticks (0.27 s), close to the board's own pace.
    const auto k = static_cast<long long>(demoT * 30);
    if (k % 8 != 0) return;

    const auto& uniform = scope->ports().uniform;
    const double u = uniform ? uniform() : 0.0;
    DmmReading r;
    r.vcc = 4.98;
    switch (mode()) {
        case DmmMode::vdc:
            r.mode = U'V';
            r.range = vPin();
            r.value = 3.3 + 0.002 * u;
            break;
        case DmmMode::vac:
            return;  // measured from scope frames
        case DmmMode::ohm:
        case DmmMode::cont:
            // The null is added here and taken off again by accept, so the shown 4.7 kΩ does not
            // depend on it.
            r.mode = U'R';
            r.range = 1;
            r.value = nullOhm() + 4700 + 3 * u;
            break;
        case DmmMode::diode:
            r.mode = U'D';
            r.range = 1;
            r.value = 0.652 + 0.001 * u;
            break;
        case DmmMode::cap:
            r.mode = U'C';
            r.range = 2;
            r.value = (1 + 0.01 * u) * 4.7e-7;
            break;
        case DmmMode::freq:
            r.mode = U'F';
            r.range = 0;
            r.value = 1000;
            break;
    }
    accept(r);
}
