#include "ui/oscilloscope/live_screen.hpp"

#include <QMouseEvent>
#include <QPaintEngine>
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

/// The widget's part of the window's own image, as an RGB32 image over the same memory, where the
/// painter `w` just begun on the widget writes plainly: into a 32-bit image at the widget's pixel
/// ratio, with the widget on whole pixels and none of it clipped away (by a sibling on top, or an
/// update of a part only). A premultiplied window image takes an opaque picture's bytes as they
/// are, which is what copying the picture over would have written.
std::optional<QImage> windowPixels(QPainter& w, QSize px, double dpr) {
    QPaintEngine* engine = w.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster) return std::nullopt;
    QPaintDevice* device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image) return std::nullopt;
    auto* window = static_cast<QImage*>(device);
    const bool plain =
        window->format() == QImage::Format_RGB32 || window->format() == QImage::Format_ARGB32_Premultiplied;
    if (!plain || window->devicePixelRatio() != dpr || !window->isDetached()) return std::nullopt;
    const QTransform t = w.deviceTransform();
    if (t.type() > QTransform::TxScale || t.m11() != dpr || t.m22() != dpr || t.dx() != std::round(t.dx()) ||
        t.dy() != std::round(t.dy()))
        return std::nullopt;
    const QRect at(static_cast<int>(t.dx()), static_cast<int>(t.dy()), px.width(), px.height());
    if (!window->rect().contains(at) || !QRegion(at).subtracted(engine->systemClip()).isEmpty()) return std::nullopt;
    w.end();
    const auto line = static_cast<std::ptrdiff_t>(window->bytesPerLine());
    QImage view(window->bits() + at.y() * line + at.x() * 4, at.width(), at.height(), line, QImage::Format_RGB32);
    view.setDevicePixelRatio(dpr);
    return view;
}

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
    QPainter w(this);
    // Drawn straight into the window's image where that is plain, which saves copying a whole
    // picture on every redraw; else into an image of our own, copied once. Either way the drawing
    // goes to an RGB32 image of the widget's size, so the pixels are the same, and the raster
    // engine keeps every fill on this thread.
    if (std::optional<QImage> view = windowPixels(w, px, dpr)) {
        plot_.draw(*view, QSizeF(size()));
        ++redrawsInPlace_;
    } else {
        if (buffer_.size() != px || buffer_.devicePixelRatio() != dpr) {
            buffer_ = QImage(px, QImage::Format_RGB32);
            buffer_.setDevicePixelRatio(dpr);
        }
        plot_.draw(buffer_, QSizeF(size()));
        w.drawImage(QPointF(0, 0), buffer_);
    }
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
