#pragma once
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "ui/model_watch.hpp"
#include "ui/panel_look.hpp"

class Scope;

/// The one-line summary at the top of the screen: the link, the acquisition and the run state.
class StatusBar : public QWidget {
public:
    StatusBar(Scope& s, QWidget* parent = nullptr);

    /// Rebuilds the acquisition text from the current frame (every 0.5 s).
    void refreshAcquisition();

    /// Says where the remote-control server listens; `exposed` when other machines can reach it,
    /// which is shown as a warning. An empty text hides it.
    void setRemote(const QString& text, bool exposed);

    ElidedLabel* portLabel() const { return port_; }
    QLabel* remoteLabel() const { return remote_; }
    QLabel* acquisitionLabel() const { return acquisition_; }
    QLabel* badgeLabel() const { return badge_; }
    QWidget* linkDot() const { return dot_; }
    bool linkUp() const { return linkUp_; }

private:
    void refresh();

    Scope& s_;
    ElidedLabel* port_;
    QLabel* acquisition_;
    QLabel* remote_;
    QLabel* badge_;
    QWidget* dot_;
    bool linkUp_ = false;
    QTimer timer_;
    ModelWatch watch_;
};
