#pragma once
#include <string>
#include <vector>

#include "scope/ports.hpp"

/// The core's ports for the real program: QSettings preferences, the Qt event loop for posting and
/// timers, the steady clock and a seeded random source. Needs a QApplication alive while in use.
Ports makeQtPorts(std::vector<std::string> args);
