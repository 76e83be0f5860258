/*
 * Draws the recording's trend in two steps. refresh copies the buckets of the chosen span out of
 * the recorder and notes the end time; paintEvent then works from that copy alone, so a repaint
 * for another cause shows the same picture. Changing the span goes through setSpan, which
 * refreshes at once. All channels share one voltage scale, fitted to the lowest and highest value
 * in the copy.
 */
#include "ui/oscilloscope/chart_view.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "analysis/units.hpp"
#include "scope/chart_recorder.hpp"
#include "scope/scope.hpp"
#include "ui/panel_look.hpp"
#include "ui/segmented.hpp"
#include "ui/ui_style.hpp"

namespace {

constexpr int leftMargin = 58;  // room for "-12.34 V"
constexpr int bottomMargin = 16;
constexpr int topMargin = 4;
constexpr int rightMargin = 6;
// The strip kept free for the span picker. paintEvent places the plot by this constant and not by
// the layout, so the plot starts 30 pixels down (26 + 4).
constexpr int pickerHeight = 26;

}  // namespace

ChartView::ChartView(Scope& s, QWidget* parent) : QWidget(parent), s_(s) {
    setMinimumHeight(170);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    spanPicker_ = new Segmented(
        {QStringLiteral("1 min"), QStringLiteral("10 min"), QStringLiteral("1 h"), QStringLiteral("24 h")});
    spanPicker_->setCurrent(0);
    spanPicker_->onChosen = [this](int i) { setSpan(spans[static_cast<std::size_t>(i)]); };
    lay->addWidget(spanPicker_);
    lay->addStretch(1);
}

// The span must be above zero, because paintEvent divides by it. The picker moves only when the
// value equals one of the listed spans.
void ChartView::setSpan(double seconds) {
    span_ = seconds;
    for (std::size_t i = 0; i < spans.size(); ++i)
        if (spans[i] == seconds) spanPicker_->setCurrent(static_cast<int>(i));
    refresh();
}

void ChartView::refresh() {
    const ChartRecorder* rec = s_.recorder();
    buckets_.clear();
    // A hidden view does no work and drops its old buckets, so refresh has to be called again once
    // it is shown.
    if (!rec || !isVisible()) return;
    // Fixes the right edge of the time axis: "now" in the picture is the moment of this refresh.
    end_ = rec->elapsed();
    // The loop ends at the first channel for which the recorder returns null. The start is held at
    // 0: 30 s into a recording with a 60 s span, the buckets of 0 to 30 s are asked for. The axis
    // still runs from -30 to 30, so the trace fills the right half.
    for (std::size_t k = 0; const TrendHistory* h = rec->trend(k); ++k)
        buckets_.push_back(h->buckets(std::max(0.0, end_ - span_), end_));
    update();
}

void ChartView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF plot(leftMargin, pickerHeight + topMargin, width() - leftMargin - rightMargin,
                      height() - pickerHeight - topMargin - bottomMargin);
    if (plot.width() < 20 || plot.height() < 20) return;
    p.fillRect(plot, Style::gridBG);

    double lo = 0, hi = 0;
    // Marks the first bucket, which sets both limits, so that the starting zeros do not pull the
    // scale down to 0 V. Without buckets the limits stay 0 and the widening below makes a range
    // around them.
    bool any = false;
    for (const auto& list : buckets_)
        for (const TrendBucket& b : list) {
            lo = any ? std::min(lo, b.lo) : b.lo;
            hi = any ? std::max(hi, b.hi) : b.hi;
            any = true;
        }
    // A flat trace still gets a band around it: one converter step of a 5 V rail either side.
    if (hi - lo < 0.01) {
        lo -= 0.005;
        hi += 0.005;
    }
    // hi is above lo by now, so yAt does not divide by zero. A flat 2.5 V trace, widened to 2.495
    // to 2.505, gets 0.0008 more on each side and is drawn on a scale from 2.4942 to 2.5058.
    const double pad = (hi - lo) * 0.08;
    lo -= pad;
    hi += pad;
    const double from = end_ - span_;
    const auto xAt = [&](double t) { return plot.left() + (t - from) / span_ * plot.width(); };
    const auto yAt = [&](double v) { return plot.bottom() - (v - lo) / (hi - lo) * plot.height(); };

    QColor grid = Style::green;
    grid.setAlphaF(0.18f);
    p.setFont(Style::mono(10));
    // Five lines at quarters of the range, the outer two on the plot's edges. Each label is a 16
    // pixel box centred on its line.
    for (int i = 0; i <= 4; ++i) {
        const double v = lo + (hi - lo) * i / 4;
        p.setPen(QPen(grid, 1));
        p.drawLine(QPointF(plot.left(), yAt(v)), QPointF(plot.right(), yAt(v)));
        p.setPen(Style::gray);
        p.drawText(QRectF(0, yAt(v) - 8, leftMargin - 4, 16), Qt::AlignRight | Qt::AlignVCenter,
                   Look::qs(Units::eng(v, "V", 3)));
    }
    p.setPen(Style::gray);
    p.drawText(QRectF(plot.left(), plot.bottom() + 1, plot.width(), bottomMargin - 1), Qt::AlignRight | Qt::AlignTop,
               QStringLiteral("now"));
    p.drawText(QRectF(plot.left(), plot.bottom() + 1, plot.width(), bottomMargin - 1), Qt::AlignLeft | Qt::AlignTop,
               QStringLiteral("\u2212") + Look::qs(Units::eng(span_, "s", 3)));

    // Set after the axis texts, which lie outside the plot and would be cut off. From here on,
    // whatever a bucket draws beyond the edges is clipped.
    p.setClipRect(plot);
    for (std::size_t k = 0; k < buckets_.size(); ++k) {
        const auto& list = buckets_[k];
        QColor band = Style::channel(static_cast<int>(k));
        QColor line = band;
        band.setAlphaF(0.35f);
        // Each run between gaps is its own band and line, so an unplug shows as a break.
        std::size_t i = 0;
        while (i < list.size()) {
            // Starting at i + 1 skips the gap mark of the run's own first bucket, so each run
            // holds at least one bucket and the outer loop moves on.
            std::size_t j = i + 1;
            while (j < list.size() && !list[j].gapBefore) ++j;
            QPainterPath area;
            QPainterPath mean;
            for (std::size_t m = i; m < j; ++m) {
                const double x0 = xAt(list[m].t0), x1 = std::max(xAt(list[m].t1), x0 + 1);
                area.addRect(QRectF(QPointF(x0, yAt(list[m].hi)), QPointF(x1, yAt(list[m].lo))).normalized());
                const QPointF c((x0 + x1) / 2, yAt(list[m].mean));
                if (m == i)
                    mean.moveTo(c);
                else
                    mean.lineTo(c);
            }
            p.fillPath(area, band);
            p.strokePath(mean, QPen(line, 1.2));
            i = j;
        }
    }
}
