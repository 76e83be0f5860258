#include "ui/oscilloscope/live_screen.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "scope/anim.hpp"
#include "scope/readout.hpp"
#include "scope/scope.hpp"
#include "ui/display_rate.hpp"

namespace {

// Below these the animation moves a trace by less than a hundredth of a pixel: nothing to redraw.
constexpr double settledRatio = 1e-4;
constexpr double settledDivs = 1e-4;
constexpr double dragStart = 2;  // points the pointer moves before a press becomes a drag

bool moved(double a, double b, double tolerance) { return std::fabs(a - b) > tolerance; }

}  // namespace

LiveScreen::LiveScreen(Scope& s, QWidget* parent)
    : QWidget(parent),
      s_(s),
      plot_(s),
      scopeWatch_(s, this, [this] { dirty_ = true; }),
      readoutWatch_(*s.readout, this, [this] { dirty_ = true; }),
      framesWatch_(s.acquisition, this, [this] { dirty_ = true; }) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 120);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &LiveScreen::refresh);
}

void LiveScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startAtDisplayRate(timer_, *this);
    dirty_ = true;
}

void LiveScreen::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void LiveScreen::refresh() {
    Anim& a = *s_.anim;
    a.step(s_, false);
    bool changed = dirty_ || size() != drawn_.size || moved(a.xy, drawn_.xy, settledDivs);
    for (std::size_t i = 0; i < 4 && !changed; ++i)
        changed = moved(a.offset[i], drawn_.offset[i], settledDivs) ||
                  moved(std::log(a.vdiv[i] / drawn_.vdiv[i]), 0, settledRatio);
    if (!changed) return;
    dirty_ = false;
    drawn_ = {a.vdiv, a.offset, a.xy, size()};
    update();
}

void LiveScreen::paintEvent(QPaintEvent*) {
    const double dpr = devicePixelRatioF();
    const QSize px(static_cast<int>(std::ceil(width() * dpr)), static_cast<int>(std::ceil(height() * dpr)));
    if (buffer_.size() != px || buffer_.devicePixelRatio() != dpr) {
        buffer_ = QImage(px, QImage::Format_RGB32);
        buffer_.setDevicePixelRatio(dpr);
    }
    // The picture is drawn into an image of our own and copied once: the raster engine then
    // keeps every fill on this thread.
    plot_.draw(buffer_, QSizeF(size()));
    QPainter w(this);
    w.drawImage(QPointF(0, 0), buffer_);
    ++redraws_;
}

void LiveScreen::drag(Plot::Point start, Plot::Point now, QSizeF size) {
    const Plot::Geometry g = Plot::geometry(size.width(), size.height());
    if (!grabbed.key) grabbed.key = Plot::chooseHandle(g, start, s_.cursors(), s_.curT(), s_.curV());
    if (!grabbed.key) return;
    const std::string& key = *grabbed.key;
    if (key == "trig") {
        // A rolling screen has no trigger and shows no level handle to drag.
        if (s_.streaming()) return;
        if (auto level = Plot::trigLevelAt(s_, g, now.y)) s_.trigLevel.set(*level);
        // Setting trigLevel sends the trigger line through its observer.
    } else if (key.size() == 2 && (key[0] == 't' || key[0] == 'v') && (key[1] == '0' || key[1] == '1')) {
        const std::size_t k = key[1] == '0' ? 0 : 1;
        if (key[0] == 't')
            s_.curT.update([&](auto& c) { c[k] = Plot::cursorTAt(g, now.x); });
        else
            s_.curV.update([&](auto& c) { c[k] = Plot::cursorVAt(g, now.y); });
    }
}

void LiveScreen::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    press_ = event->position();
    dragging_ = false;
    grabbed.key.reset();
}

void LiveScreen::mouseMoveEvent(QMouseEvent* event) {
    if (!press_) return;
    const QPointF at = event->position();
    if (!dragging_ && std::hypot(at.x() - press_->x(), at.y() - press_->y()) < dragStart) return;
    dragging_ = true;
    drag({press_->x(), press_->y()}, {at.x(), at.y()}, QSizeF(size()));
}

void LiveScreen::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    press_.reset();
    dragging_ = false;
    endDrag();
}
