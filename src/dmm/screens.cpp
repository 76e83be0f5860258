#include "dmm/screens.hpp"

#include "dmm/dmm_state.hpp"
#include "scope/scope.hpp"
#include "scope/sweep.hpp"

namespace Screens {

void choose(Scope& s, DmmState& d, int view) {
    // A sweep needs the frames and the generator it set up; leaving its screen ends it.
    if (view != Screen::response) s.sweeper->stop();
    s.view.set(view);
    if (view == Screen::multimeter)
        d.sendMode();
    else
        s.sendAll();
}

}  // namespace Screens
