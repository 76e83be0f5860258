#pragma once
#include <QBoxLayout>
#include <QAbstractButton>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include "ui/model_watch.hpp"
#include "ui/panel_look.hpp"

class Scope;

/// The summary at the top of the screen: the link, the acquisition and the run state. One line
/// where the texts fit whole; where they do not, the acquisition goes under the port.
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
    /// "rail uncalibrated ±9 %" while the board's rail rests on the nominal bandgap; opens
    /// "Calibrate rail…".
    QAbstractButton* railButton() const { return rail_; }
    QWidget* linkDot() const { return dot_; }
    bool linkUp() const { return linkUp_; }
    /// Whether the acquisition text stands under the port text instead of beside it.
    bool stacked() const { return texts_->direction() == QBoxLayout::TopToBottom; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void arrange();

    Scope& s_;
    ElidedLabel* port_;
    QLabel* acquisition_;
    QLabel* remote_;
    QLabel* badge_;
    QAbstractButton* rail_;
    QWidget* dot_;
    QLabel* title_;
    QWidget* info_;
    QBoxLayout* texts_;
    bool linkUp_ = false;
    QTimer timer_;
    ModelWatch watch_;
};
