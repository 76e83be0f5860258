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
class StatusBar;

/// The window's content: the black instrument column (status line, then the live screen and its
/// legend or the multimeter screen) and the 380-point control column; presents the about sheet.
class ContentView : public QWidget {
public:
    ContentView(Scope& s, DmmState& dmm, QWidget* parent = nullptr);

    StatusBar* statusBar() const { return status_; }
    LiveScreen* liveScreen() const { return live_; }
    ScaleBar* scaleBar() const { return legend_; }
    DmmScreen* dmmScreen() const { return dmm_; }
    Controls* controls() const { return controls_; }
    About* about() const { return about_; }
    /// The live screen and legend (0) or the multimeter screen (1), as shown.
    int shownView() const;

private:
    void refresh();

    Scope& s_;
    StatusBar* status_;
    QStackedWidget* screens_;
    LiveScreen* live_;
    ScaleBar* legend_;
    DmmScreen* dmm_;
    Controls* controls_;
    About* about_ = nullptr;
    ModelWatch watch_;
};
