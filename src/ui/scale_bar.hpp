#pragma once
#include <QLabel>
#include <QWidget>
#include <vector>

#include "ui/model_watch.hpp"

class Scope;

/// The legend under the live screen: each channel's pin, input and scale, the timebase and the
/// averaging, and the cursor readings while the cursors are shown. When one line cannot hold every
/// text whole, the legend takes more lines, breaking only between texts, never inside one.
class ScaleBar : public QWidget {
public:
    ScaleBar(Scope& s, QWidget* parent = nullptr);

    const std::vector<QLabel*>& channelLabels() const { return channels_; }
    QLabel* timeLabel() const { return time_; }
    QLabel* cursorLabel() const { return cursor_; }
    /// How many lines the legend takes at its present width.
    int lineCount() const { return lines_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    /// Places every shown text at the current width and sets the legend's height to fit them.
    void arrange();

    Scope& s_;
    std::vector<QLabel*> channels_;
    QLabel* time_;
    QLabel* cursor_;
    int lines_ = 1;
    ModelWatch watch_;
};
