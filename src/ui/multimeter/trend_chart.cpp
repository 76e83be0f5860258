/*
 * Draws the history of readings in two steps. refresh takes a picture of the model: the buckets,
 * the statistics, the time range, the REL offset and the unit. paintEvent and statsText use only
 * that picture, so a repaint after a resize shows the same data as the statistics line. The
 * picture is renewed when the model changes and when the chart is shown, but not while it is
 * hidden or on hold.
 */
#include "ui/multimeter/trend_chart.hpp"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "analysis/units.hpp"
#include "dmm/dmm_state.hpp"
#include "scope/scope.hpp"
#include "ui/model_watch.hpp"
#include "ui/panel_look.hpp"
#include "ui/ui_style.hpp"

namespace {

constexpr int leftMargin = 78;   // room for "-123.4 mV"
constexpr int bottomMargin = 20;
constexpr int topMargin = 6;
constexpr int rightMargin = 10;

/// The time axis's one unit for a span: seconds up to two minutes, minutes up to two hours, then
/// hours; with its length in seconds.
struct TimeUnit {
    const char* name;
    double seconds;
};
TimeUnit timeUnit(double span) {
    if (span <= 120) return {"s", 1};
    if (span <= 7200) return {"min", 60};
    return {"h", 3600};
}

}  // namespace

TrendChart::TrendChart(DmmState& dmm, QWidget* parent) : QWidget(parent), d_(dmm) {
    setMinimumHeight(160);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* lay = new QVBoxLayout(this);
    // The same side margins as the plot, so the statistics are centred under the plot and not
    // under the whole widget.
    lay->setContentsMargins(leftMargin, 0, rightMargin, 0);
    lay->addStretch(1);
    stats_ = new QLabel;
    stats_->setFont(Style::mono(13, QFont::Medium));
    QPalette p = stats_->palette();
    p.setColor(QPalette::WindowText, Style::gray);
    stats_->setPalette(p);
    stats_->setAlignment(Qt::AlignHCenter);
    lay->addWidget(stats_);
    // No refresh follows here, as it would return at once on a widget not yet visible; showEvent
    // takes the first picture.
    new ModelWatch(d_, this, [this] { refresh(); });
}

QString TrendChart::spanText(double seconds) {
    if (seconds >= 3600) return QStringLiteral("%1 h").arg(seconds / 3600);
    return QStringLiteral("%1 min").arg(seconds / 60);
}

void TrendChart::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Changes made while the chart was hidden were skipped, so the picture may be out of date.
    // Under hold the earlier one stays.
    refresh();
}

void TrendChart::refresh() {
    if (!isVisible() || d_.hold()) return;
    // The scope and its clock may both be absent; the range then ends at 0.
    end_ = d_.scope && d_.scope->ports().now ? d_.scope->ports().now() : 0;
    span_ = d_.trendSpan();
    // Without a REL reference nothing is subtracted. The buckets and statistics are stored
    // unshifted, so each place that draws or prints a level from them has to subtract this offset.
    offset_ = d_.rel().value_or(0);
    unit_ = d_.unit();
    buckets_ = d_.history.buckets(end_ - span_, end_);
    statsNow_ = d_.history.stats(end_ - span_, end_);
    // statsText reads the members set above, so it must come after them.
    stats_->setText(statsText());
    update();
}

QString TrendChart::statsText() const {
    const auto eng = [this](std::optional<double> v) { return Look::qs(Units::eng(v, unit_, 4)); };
    const std::optional<TrendStats>& st = statsNow_;
    return QStringLiteral("%1  MIN %2   MAX %3   MEAN %4   \u03C3 %5   N %6")
        .arg(spanText(span_))
        .arg(eng(st ? std::optional(st->min - offset_) : std::nullopt))
        .arg(eng(st ? std::optional(st->max - offset_) : std::nullopt))
        .arg(eng(st ? std::optional(st->mean - offset_) : std::nullopt))
        .arg(eng(st ? st->sd : std::nullopt))
        .arg(st ? st->count : 0);
}

void TrendChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The statistics label sits at the bottom of the widget, so its height comes off the plot's,
    // in addition to the strip for the time labels.
    const int statsHeight = stats_->sizeHint().height() + 4;
    const QRectF plot(leftMargin, topMargin, width() - leftMargin - rightMargin,
                      height() - topMargin - bottomMargin - statsHeight);
    if (plot.width() < 20 || plot.height() < 20) return;

    double lo = 0, hi = 0;
    bool any = false;
    for (const TrendBucket& b : buckets_) {
        // The first bucket sets both limits, so the initial zeros do not count: readings from 4.9
        // to 5.1 give that range and not 0 to 5.1.
        lo = any ? std::min(lo, b.lo - offset_) : b.lo - offset_;
        hi = any ? std::max(hi, b.hi - offset_) : b.hi - offset_;
        any = true;
    }
    // A flat trace still gets a visible band around it: a tenth of a percent of its value, or one
    // unit's millionth at zero.
    if (hi - lo < 1e-12) {
        // yAt divides by hi - lo, so the range must not be zero. A steady 5 becomes 4.995 to
        // 5.005; with no buckets it is a millionth either side of zero, which still gives the grid
        // a scale.
        const double pad = std::max(std::abs(hi) * 1e-3, 1e-6);
        lo -= pad;
        hi += pad;
    }
    // Room above and below the trace: 0 to 10 becomes -0.8 to 10.8.
    const double pad = (hi - lo) * 0.08;
    lo -= pad;
    hi += pad;
    // The left edge is end_ - span_ and the right edge end_: in a 300 s span a reading 60 s old
    // sits at 80 % of the width.
    const auto xAt = [&](double t) { return plot.left() + (t - (end_ - span_)) / span_ * plot.width(); };
    // Screen y grows downwards, so heights are taken off the bottom edge.
    const auto yAt = [&](double v) { return plot.bottom() - (v - lo) / (hi - lo) * plot.height(); };

    QColor grid = Style::green;
    grid.setAlphaF(0.18f);
    p.setPen(QPen(grid, 1));
    p.setFont(Style::mono(11));
    const QColor label = Style::gray;
    // Level lines on a 1-2-5 grid, all labelled in one unit.
    const Units::Ticks levels = Units::ticks(lo, hi, std::clamp(static_cast<int>(plot.height() / 36), 2, 6));
    // Labels and levels are paired by index in the loop below.
    const std::vector<std::string> levelText = Units::axisLabels(levels, unit_);
    for (std::size_t i = 0; i < levels.values.size(); ++i) {
        const double y = yAt(levels.values[i]);
        p.setPen(QPen(grid, 1));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(label);
        p.drawText(QRectF(0, y - 8, leftMargin - 6, 16), Qt::AlignRight | Qt::AlignVCenter, Look::qs(levelText[i]));
    }
    // Time lines on a 1-2-5 grid of one unit, counted back from now.
    const TimeUnit tu = timeUnit(span_);
    // A 300 s span runs from -5 to 0 in minutes. Each tick is turned back into seconds for xAt, so
    // -2 is drawn at end_ - 120.
    const Units::Ticks times = Units::ticks(-span_ / tu.seconds, 0, 6);
    for (double t : times.values) {
        const double x = xAt(end_ + t * tu.seconds);
        p.setPen(QPen(grid, 1));
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        const bool now = t == 0;
        const QString text =
            now ? QStringLiteral("now") : QStringLiteral("\u2212%1 %2").arg(QString::number(-t, 'g', 6), tu.name);
        p.setPen(label);
        // The end labels stay inside the plot's width: clear of the lowest level's label on the
        // left and of the widget's edge on the right.
        const bool first = x < plot.left() + 40;
        // The boxes are 80 px wide, so a centred label reaches 40 px to either side. Closer than
        // that to the left edge it starts at its line, and "now" ends at its line.
        const QRectF box = first ? QRectF(x, plot.bottom() + 2, 80, bottomMargin - 2)
                           : now ? QRectF(x - 80, plot.bottom() + 2, 80, bottomMargin - 2)
                                 : QRectF(x - 40, plot.bottom() + 2, 80, bottomMargin - 2);
        const Qt::Alignment across = first ? Qt::AlignLeft : now ? Qt::AlignRight : Qt::AlignHCenter;
        p.drawText(box, across | Qt::AlignTop, text);
    }
    // Tested only after the grid is drawn, so an empty span still shows its axes.
    if (!any) {
        p.setPen(label);
        p.setFont(Style::font(13));
        p.drawText(plot, Qt::AlignCenter, QStringLiteral("No readings in this span yet"));
        return;
    }

    // Keeps the wide band strokes at the edges from running over the axis labels.
    p.setClipRect(plot);
    QColor band = Style::green;
    band.setAlphaF(0.35f);
    // Each bar takes 80 % of an equal share of the width and at least 1 px: 200 buckets on 600 px
    // give 2.4 px.
    p.setPen(QPen(band, std::max(1.0, plot.width() / std::max<std::size_t>(buckets_.size(), 1) * 0.8)));
    // A bucket whose lo equals its hi has no spread to draw and appears only in the mean line or
    // as a dot.
    for (const TrendBucket& b : buckets_)
        if (b.hi > b.lo) {
            const double x = xAt((b.t0 + b.t1) / 2);
            p.drawLine(QPointF(x, yAt(b.lo - offset_)), QPointF(x, yAt(b.hi - offset_)));
        }
    QPainterPath line;
    bool open = false;
    for (const TrendBucket& b : buckets_) {
        const QPointF pt(xAt((b.t0 + b.t1) / 2), yAt(b.mean - offset_));
        // A gap starts a new stretch of line, so times without readings are not bridged.
        if (!open || b.gapBefore) {
            line.moveTo(pt);
            open = true;
        } else {
            line.lineTo(pt);
        }
    }
    p.setPen(QPen(Style::green, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);
    // A lone reading between two gaps has no line to show it.
    p.setBrush(Style::green);
    p.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < buckets_.size(); ++i) {
        const bool alone = buckets_[i].gapBefore || i == 0;
        // The test for the last bucket comes first, so the one after it is never read past the
        // end.
        const bool endsAlone = i + 1 == buckets_.size() || buckets_[i + 1].gapBefore;
        // With gaps before the second and third of three buckets, all three get a dot; with a gap
        // before the third only, the first two share a line and just the third gets one.
        if (alone && endsAlone)
            p.drawEllipse(QPointF(xAt((buckets_[i].t0 + buckets_[i].t1) / 2), yAt(buckets_[i].mean - offset_)), 2, 2);
    }
}
