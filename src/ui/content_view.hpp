#pragma once
#include <QWidget>

#include "ui/model_watch.hpp"

class About;
class Controls;
class DmmScreen;
class DmmState;
class LiveScreen;
class QStackedWidget;
class ScaleBar;
class Scope;
class SpectrumScreen;
class StatusBar;
class SweepPlot;

/// The window's content: the black instrument column (status line, then the live screen and its
/// legend or the multimeter screen) and the 380-point control column; presents the about sheet.
class ContentView : public QWidget {
public:
    ContentView(Scope& s, DmmState& dmm, QWidget* parent = nullptr);

    StatusBar* statusBar() const { return status_; }
    LiveScreen* liveScreen() const { return live_; }
    ScaleBar* scaleBar() const { return legend_; }
    DmmScreen* dmmScreen() const { return dmm_; }
    SweepPlot* sweepPlot() const { return sweep_; }
    SpectrumScreen* spectrumScreen() const { return spectrum_; }
    Controls* controls() const { return controls_; }
    About* about() const { return about_; }
    /// The live screen and legend (0), the multimeter (1), the frequency response (2) or the
    /// spectrum (3), as shown.
    int shownView() const;

private:
    void refresh();

    Scope& s_;
    StatusBar* status_;
    QStackedWidget* screens_;
    LiveScreen* live_;
    ScaleBar* legend_;
    DmmScreen* dmm_;
    SweepPlot* sweep_;
    SpectrumScreen* spectrum_;
    Controls* controls_;
    About* about_ = nullptr;
    ModelWatch watch_;
};
