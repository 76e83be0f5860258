#pragma once
#include <QImage>
#include <QPointF>
#include <QTimer>
#include <QWidget>
#include <array>
#include <optional>

#include "ui/model_watch.hpp"
#include "ui/oscilloscope/grab.hpp"
#include "ui/oscilloscope/scope_plot.hpp"

class Scope;

/// The oscilloscope screen: the plot, redrawn at the display's refresh rate when a frame, a
/// setting or the animation moved, and the drags that move the trigger level and the cursors.
class LiveScreen : public QWidget {
public:
    LiveScreen(Scope& s, QWidget* parent = nullptr);

    /// One change of a drag that started at `start` and is now at `now`, on a screen of `size`.
    void drag(Plot::Point start, Plot::Point now, QSizeF size);
    /// The drag ended.
    void endDrag() { grabbed.key.reset(); }

    Grab grabbed;

    /// Redraws so far; a refresh that would paint the same pixels is skipped.
    long long redraws() const { return redraws_; }
    /// Of those, the ones drawn straight into the window's image.
    long long redrawsInPlace() const { return redrawsInPlace_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    /// What a redraw depends on besides the model's observable properties.
    struct Drawn {
        std::array<double, 4> vdiv{}, offset{};
        double xy = -1;
        QSize size;
    };
    void refresh();

    Scope& s_;
    ScopePlot plot_;
    QTimer timer_;
    QImage buffer_;
    ModelWatch scopeWatch_;
    ModelWatch readoutWatch_;
    ModelWatch framesWatch_;  // a new frame or a rail update
    bool dirty_ = true;
    Drawn drawn_;
    long long redraws_ = 0;
    long long redrawsInPlace_ = 0;
    std::optional<QPointF> press_;
    bool dragging_ = false;
};
