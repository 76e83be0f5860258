#pragma once
// The picture a plotting screen shows before it has a capture to plot. Every screen that plots
// captures shows it (the oscilloscope, the spectrum), so it lives beside the shared widgets.

#include "ui/plot_geometry.hpp"

class QPainter;
class Scope;

/// What drawWaiting drew: the reason lines and those left to a closing "and N more" line.
struct WaitingDrawn {
    int lines = 0;
    int hidden = 0;
};

/// The text a plot shows before the first capture: waiting for the board or its first frame, and
/// while no board connects the search's reasons, one wrapped paragraph per device on a panel of
/// their own.
WaitingDrawn drawWaiting(QPainter& p, const Plot::Geometry& g, const Scope& s);
