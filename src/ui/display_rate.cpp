#include "ui/display_rate.hpp"

#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cmath>

void startAtDisplayRate(QTimer& timer, const QWidget& widget) {
    // A display that reports no rate, or one at which a moving trace would stutter, gets the
    // common 60 Hz instead.
    double hz = 60;
    if (const QScreen* sc = widget.screen(); sc && sc->refreshRate() >= 20) hz = sc->refreshRate();
    timer.start(static_cast<int>(std::lround(1000 / hz)));
}
