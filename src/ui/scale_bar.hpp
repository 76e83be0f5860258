#pragma once
#include <QLabel>
#include <QWidget>
#include <vector>

#include "ui/model_watch.hpp"

class QHBoxLayout;
class Scope;

/// The legend under the live screen: each channel's pin, input and scale, the timebase and the
/// averaging, and the cursor readings while the cursors are shown.
class ScaleBar : public QWidget {
public:
    ScaleBar(Scope& s, QWidget* parent = nullptr);

    const std::vector<QLabel*>& channelLabels() const { return channels_; }
    QLabel* timeLabel() const { return time_; }
    QLabel* cursorLabel() const { return cursor_; }

private:
    void refresh();

    Scope& s_;
    QHBoxLayout* row_;
    std::vector<QLabel*> channels_;
    QLabel* time_;
    QLabel* cursor_;
    ModelWatch watch_;
};
