#pragma once
// The screen switch, one operation for the window's picker and for remote control.
#include "scope/screen.hpp"

class DmmState;
class Scope;

namespace Screens {

/// Shows a screen: a sweep ends when its screen is left, and the board is told what the new screen
/// needs (the multimeter's function, or the oscilloscope's whole configuration).
void choose(Scope& s, DmmState& d, int view);

}  // namespace Screens
