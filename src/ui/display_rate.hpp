#pragma once

class QTimer;
class QWidget;

/// Starts a screen's redraw timer at the refresh rate of the display the widget is on, 60 Hz where
/// the display does not say or gives an implausible rate.
void startAtDisplayRate(QTimer& timer, const QWidget& widget);
