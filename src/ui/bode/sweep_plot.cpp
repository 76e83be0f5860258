/*
 * Draws gain and phase of the sweep against log frequency, and lets the user read values off the
 * curves. Each paint or hit test first derives an Axes from the sweep's points, its settings and
 * the size at hand; the helpers place everything through it, so a tooltip finds a dot exactly
 * where it was painted. The same draw() serves the widget and the PNG export. Mouse input only
 * writes cursor positions to the sweeper, and the watch on the sweeper then asks for the repaint.
 */
#include "ui/bode/sweep_plot.hpp"

#include <fmt/format.h>

#include <QBuffer>
#include <QEvent>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "analysis/units.hpp"
#include "scope/scope.hpp"
#include "scope/sweep.hpp"
#include "ui/plot_geometry.hpp"
#include "ui/ui_style.hpp"

namespace {

using Style::textAt;

constexpr double phaseDiv = 45;  // degrees per division: -180 ... 180 over the eight
constexpr double dotRadius = 3.2;
constexpr double pickRadius = 9;  // points within which a tooltip or a cursor is picked up
// Must stay in rising order, because axesFor() takes the first step that fits. The last one spans
// 160 dB over the eight divisions.
const double dbSteps[] = {1, 2, 5, 10, 20};

QString q(const std::string& s) { return QString::fromStdString(s); }

QColor gainColor() { return Style::channel(1); }
QColor phaseColor() { return Style::orange; }

/// The plot's scales: log frequency across, dB on the left and degrees on the right.
struct Axes {
    Plot::Geometry g;
    double lf0 = 1, lf1 = 4;  // log10 of the ends
    double dbTop = 20, dbDiv = 10;

    // Needs f above zero and lf1 above lf0, which axesFor() sees to. On an axis from 10 Hz to 10
    // kHz, 100 Hz lies a third of the way across: (2 - 1) / (4 - 1).
    double x(double f) const { return g.minX() + g.w * (std::log10(f) - lf0) / (lf1 - lf0); }
    // The inverse of x(): the middle of that same axis gives 10^2.5, about 316 Hz.
    double fAt(double x) const { return std::pow(10.0, lf0 + (x - g.minX()) / g.w * (lf1 - lf0)); }
    // With the top at 20 dB and 10 dB per division, -3 dB lies 2.3 divisions below the top.
    double yDb(double db) const { return g.minY() + (dbTop - db) / dbDiv * g.dy; }
    // Zero degrees is the centre line, so -90 lies two divisions below it.
    double yPhase(double deg) const { return g.midY() - deg / phaseDiv * g.dy; }
};

Axes axesFor(const Scope& s, QSizeF size) {
    Axes a;
    a.g = Plot::geometry(size.width(), size.height());
    const Sweeper& sw = *s.sweeper;
    const auto& pts = sw.points();
    double f0 = sw.settings().start, f1 = sw.settings().stop;
    // The range starts from the settings and is widened by the points, so a finished sweep stays
    // in view after From or To is changed.
    for (const auto& p : pts) {
        f0 = std::min(f0, p.f);
        f1 = std::max(f1, p.f);
    }
    // Equal ends would make x() divide by zero. The range then becomes one decade: 1000 and 1000
    // give 1000 to 10 000 Hz. The floor of 1e-3 keeps the logarithm finite.
    if (!(f0 > 0) || !(f1 > f0 * 1.0001)) {
        f0 = std::max(f0, 1e-3);
        f1 = f0 * 10;
    }
    a.lf0 = std::log10(f0);
    a.lf1 = std::log10(f1);

    // The smallest 1-2-5 step whose eight divisions hold every gain, the top on a whole step.
    double lo = INFINITY, hi = -INFINITY;
    for (const auto& p : pts)
        if (p.gain && *p.gain > 0) {
            const double db = 20 * std::log10(*p.gain);
            lo = std::min(lo, db);
            hi = std::max(hi, db);
        }
    // No point has a usable gain, so the axis takes a fixed range from 20 dB down to -60 dB.
    if (!std::isfinite(lo)) {
        a.dbDiv = 10;
        a.dbTop = 20;
        return a;
    }
    // Half a dB is kept free at both ends. For gains from -38.2 to -0.1 dB, the steps 1, 2 and 5
    // reach down only to -7, -14 and -35; step 10 puts the top at 10 and the bottom at -70, and is
    // taken. The values are stored before the test, so the widest step stays in force when none
    // fits.
    for (double step : dbSteps) {
        const double top = std::ceil((hi + 0.5) / step) * step;
        a.dbDiv = step;
        a.dbTop = top;
        if (top - Plot::divsY * step <= lo - 0.5) break;
    }
    return a;
}

/// A value that rounds to zero at the digits shown is zero: "0.00", never "-0.00".
double unsignedZero(double v, double resolution) { return std::fabs(v) < resolution / 2 ? 0.0 : v; }
// Anything closer to zero than 0.005 prints as 0.00: -0.004 does, while -0.006 prints as -0.01.
std::string dbText(double db) { return fmt::format("{:.2f} dB", unsignedZero(db, 0.01)); }
std::string degText(double deg) { return fmt::format("{:.1f}\u00b0", unsignedZero(deg, 0.1)); }

/// Gain (dB) and phase read off the valid points at f, interpolated in log frequency.
struct AtF {
    std::optional<double> db, phase;
};
AtF readAt(const std::vector<Sweep::Point>& pts, double f) {
    // `a` ends as the last usable point at or below f and `b` as the first at or above it, which
    // makes them neighbours as long as the points run in rising frequency. A point is usable when
    // it has a phase and a gain above zero; hollow points that have both count too.
    const Sweep::Point* a = nullptr;
    const Sweep::Point* b = nullptr;
    for (const auto& p : pts) {
        if (!p.gain || !p.phase || *p.gain <= 0) continue;
        if (p.f <= f) a = &p;
        if (p.f >= f && !b) b = &p;
    }
    // Nothing is extrapolated: left of the first usable point or right of the last, both values
    // stay absent and the readout shows dashes.
    if (!a || !b) return {};
    // Exactly on a point, or between two of equal frequency, the fraction below would be zero
    // divided by zero.
    if (a == b || a->f == b->f) return {20 * std::log10(*a->gain), *a->phase};
    const double k = (std::log(f) - std::log(a->f)) / (std::log(b->f) - std::log(a->f));
    const double da = 20 * std::log10(*a->gain), dbb = 20 * std::log10(*b->gain);
    // The phase goes the short way round. From 170 to -170 degrees the difference of -340 becomes
    // 20, so `pb` is 190; three quarters of the way gives 185, which the last line folds back to
    // -175.
    const double pb = *a->phase + std::remainder(*b->phase - *a->phase, 360.0);
    return {da + k * (dbb - da), std::remainder(*a->phase + k * (pb - *a->phase), 360.0)};
}

// A gain of zero has no place on a dB axis, so it is treated like a missing one. drawTraces()
// takes this function and phaseY() interchangeably, so their signatures must match.
std::optional<double> gainY(const Axes& a, const Sweep::Point& pt) {
    if (!pt.gain || *pt.gain <= 0) return std::nullopt;
    return a.yDb(20 * std::log10(*pt.gain));
}

std::optional<double> phaseY(const Axes& a, const Sweep::Point& pt) {
    if (!pt.phase) return std::nullopt;
    return a.yPhase(*pt.phase);
}

/// Where the trusted band begins and ends across the plot, clamped to its frame.
struct BandEdges {
    double low = 0, high = 0;
};

/// The parts of the axis where a step cannot be trusted, shaded.
BandEdges drawBand(QPainter& p, const Axes& a, const Sweep::Band& band) {
    const Plot::Geometry& g = a.g;
    const QColor shade = Style::over(QColor(0, 0, 0), 0.45, Style::gridBG);
    BandEdges e;
    // A limit outside the plot is clamped to the frame. Nothing is shaded on that side when the
    // band reaches past it, and the whole plot is shaded when the band lies wholly outside.
    e.low = std::clamp(a.x(band.low), g.minX(), g.maxX());
    // The nearer of the two upper limits counts; an infinite filter limit leaves band.high in
    // charge.
    e.high = std::clamp(a.x(std::min(band.high, band.filter)), g.minX(), g.maxX());
    if (e.low > g.minX()) p.fillRect(QRectF(g.minX(), g.minY(), e.low - g.minX(), g.h), shade);
    if (e.high < g.maxX()) p.fillRect(QRectF(e.high, g.minY(), g.maxX() - e.high, g.h), shade);
    return e;
}

/// Eight divisions down, decades and their 2 ... 9 across with 1-2-5 frequency labels, the frame.
void drawGraticule(QPainter& p, const Axes& a) {
    const Plot::Geometry& g = a.g;
    const QColor minor = Style::over(Style::gridLine, 0.22, Style::gridBG);
    const QColor major = Style::over(Style::gridLine, 0.5, Style::gridBG);
    for (int j = 0; j <= Plot::divsY; ++j) {
        p.setPen(QPen(j == Plot::divsY / 2 ? major : Style::over(Style::gridLine, 0.35, Style::gridBG), 0.6));
        p.drawLine(QPointF(g.minX(), g.minY() + g.dy * j), QPointF(g.maxX(), g.minY() + g.dy * j));
    }
    p.setFont(Style::font(10.5, QFont::Medium, Style::Design::mono));
    const double lastLabelGap = 44;
    // Far enough to the left that the first label always passes the gap test.
    double lastLabelX = -1e9;
    // Whole decades around the range are walked and the lines outside it skipped. From 20 Hz to 20
    // kHz the loop starts at 10 Hz, and 20 Hz is the first line drawn. The tolerance of 1e-9 keeps
    // a line on the very edge when log10 rounds it just outside.
    for (int dec = static_cast<int>(std::floor(a.lf0)); dec <= static_cast<int>(std::ceil(a.lf1)); ++dec)
        for (int m = 1; m <= 9; ++m) {
            const double f = m * std::pow(10.0, dec);
            const double lf = std::log10(f);
            if (lf < a.lf0 - 1e-9 || lf > a.lf1 + 1e-9) continue;
            const double x = a.x(f);
            p.setPen(QPen(m == 1 ? major : minor, m == 1 ? 0.8 : 0.5));
            p.drawLine(QPointF(x, g.minY()), QPointF(x, g.maxY()));
            // Where labels crowd, the lower frequency keeps its place and the next one less than
            // 44 to its right is dropped; its line is still drawn.
            if ((m == 1 || m == 2 || m == 5) && x - lastLabelX >= lastLabelGap) {
                p.setPen(Style::over(Style::white, 0.75, Style::gridBG));
                p.drawText(QRectF(x - 40, g.maxY() + 4, 80, 16), Qt::AlignHCenter | Qt::AlignTop,
                           q(Units::eng(f, "Hz")));
                lastLabelX = x;
            }
        }
    p.setPen(QPen(Style::over(Style::gridLine, 0.8, Style::gridBG), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(g.x, g.y, g.w, g.h));
}

/// dB in the gain colour on the left, degrees in the phase colour on the right.
void drawAxisLabels(QPainter& p, const Axes& a) {
    // No font is set here, so the labels use the one drawGraticule() left on the painter. The
    // order of the two calls in draw() matters for that reason.
    const Plot::Geometry& g = a.g;
    for (int j = 0; j <= Plot::divsY; ++j) {
        const double y = g.minY() + g.dy * j;
        p.setPen(gainColor());
        const double db = a.dbTop - j * a.dbDiv;
        // std::ceil can return -0.0 for the top of the axis, for example with a highest gain of
        // -0.7 dB and a step of 1, and {:g} would print that as "-0".
        textAt(p, g.minX() - 5, y, q(fmt::format("{:g} dB", std::fabs(db) < 1e-9 ? 0.0 : db)), Qt::AlignRight);
        p.setPen(phaseColor());
        const double deg = 180 - j * phaseDiv;
        textAt(p, g.maxX() + 5, y, q(fmt::format("{:g}\u00b0", deg)), Qt::AlignLeft);
    }
}

/// The trusted band's edges: dashed, with what limits them.
void drawBandEdges(QPainter& p, const Axes& a, const Sweep::Band& band, const BandEdges& e) {
    const Plot::Geometry& g = a.g;
    p.setFont(Style::font(10, QFont::Medium, Style::Design::mono));
    const auto edge = [&](double x, const QString& label, bool right) {
        // An edge clamped to the frame is not where the band really ends, so it gets neither line
        // nor label.
        if (x <= g.minX() + 0.5 || x >= g.maxX() - 0.5) return;
        p.setPen(QPen(Style::over(Style::yellow, 0.45, Style::gridBG), 1, Qt::DashLine));
        p.drawLine(QPointF(x, g.minY()), QPointF(x, g.maxY()));
        p.setPen(Style::over(Style::yellow, 0.7, Style::gridBG));
        textAt(p, right ? x + 4 : x - 4, g.maxY() - 10, label, right ? Qt::AlignLeft : Qt::AlignRight);
    };
    edge(e.low, QStringLiteral("longest capture"), false);
    // The label names whichever limit set the edge in drawBand(); a tie goes to Nyquist.
    edge(e.high, band.high <= band.filter ? QStringLiteral("Nyquist / 5") : QStringLiteral("D10 filter \u221220 dB"),
         true);
}

/// Lines through every point that has a value (the phase's broken where it wraps), then the
/// points: filled where trusted, hollow where not.
void drawTraces(QPainter& p, const Axes& a, const std::vector<Sweep::Point>& pts) {
    const Plot::Geometry& g = a.g;
    const auto stroke = [&](const QColor& c, auto value, bool breakOnWrap) {
        QPainterPath path;
        bool open = false;
        double prev = 0;
        for (const auto& pt : pts) {
            const auto v = value(a, pt);
            if (!v) {
                // A missing value ends the line, and the next point with a value starts a new one,
                // so no segment bridges the hole.
                open = false;
                continue;
            }
            const QPointF at(a.x(pt.f), *v);
            // Four divisions are 180 degrees. A step from 170 to -170 is 340 degrees, over seven
            // divisions on the screen, and is taken as a wrap. The gain is not broken this way,
            // since a steep filter may really fall that far.
            if (!open || (breakOnWrap && std::fabs(*v - prev) > 4 * g.dy))
                path.moveTo(at);
            else
                path.lineTo(at);
            open = true;
            prev = *v;
        }
        p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
    };
    // The phase is stroked first so that the gain lies on top where they cross; the dots keep the
    // same order.
    stroke(Style::over(phaseColor(), 0.85, Style::gridBG), phaseY, true);
    stroke(gainColor(), gainY, false);
    const auto dots = [&](const QColor& c, auto value) {
        for (const auto& pt : pts) {
            const auto v = value(a, pt);
            if (!v) continue;
            const QPointF at(a.x(pt.f), *v);
            if (pt.valid) {
                p.setPen(Qt::NoPen);
                p.setBrush(c);
            } else {
                p.setPen(QPen(c, 1.3));
                // Filled with the background so that the trace does not show through the hollow
                // dot. This works because the dots are painted after both lines.
                p.setBrush(Style::gridBG);
            }
            p.drawEllipse(at, dotRadius, dotRadius);
        }
    };
    dots(phaseColor(), phaseY);
    dots(gainColor(), gainY);
}

/// The -3 dB level and where the response crosses it.
void drawCorners(QPainter& p, const Axes& a, const Sweep::Corners& corners) {
    const Plot::Geometry& g = a.g;
    // Set ahead of the early return on purpose: drawReadout() runs next and measures and writes
    // with this font, even when there is no reference level.
    p.setFont(Style::font(11, QFont::Medium, Style::Design::mono));
    if (!corners.refDb) return;
    // With a reference of -0.2 dB the line lies at -3.2 dB, not at -3 on the axis.
    const double y = a.yDb(*corners.refDb - 3);
    p.setPen(QPen(Style::over(gainColor(), 0.55, Style::gridBG), 1, Qt::DashLine));
    p.drawLine(QPointF(g.minX(), y), QPointF(g.maxX(), y));
    p.setPen(gainColor());
    textAt(p, g.minX() + 6, y - 9, QStringLiteral("\u22123 dB"), Qt::AlignLeft);
    for (const auto& c : corners.at) {
        const double x = a.x(c.f);
        p.setPen(QPen(Style::over(Style::white, 0.55, Style::gridBG), 1, Qt::DashLine));
        p.drawLine(QPointF(x, g.minY()), QPointF(x, g.maxY()));
        QPainterPath marker;
        marker.moveTo(x, y);
        marker.addEllipse(QPointF(x, y), 4.5, 4.5);
        p.setPen(QPen(Style::white, 1.4));
        p.setBrush(Qt::NoBrush);
        p.drawPath(marker);
    }
}

/// The readout box: the corners, then the cursors (drawn on the way) and their difference.
void drawReadout(QPainter& p, const Axes& a, const Sweeper& sw, const Sweep::Corners& corners) {
    const Plot::Geometry& g = a.g;
    const auto& pts = sw.points();
    // All lines are gathered before anything is boxed, because the widest one sets the box's width
    // and their count its height.
    std::vector<std::pair<QString, QColor>> lines;
    if (corners.refDb)
        lines.emplace_back(q(fmt::format("ref {}", dbText(*corners.refDb))),
                           Style::over(Style::white, 0.8, Style::gridBG));
    for (const auto& c : corners.at)
        lines.emplace_back(q(fmt::format("\u22123 dB {:>9}  {}", Units::eng(c.f, "Hz"), degText(c.phase))),
                           Style::white);
    if (sw.cursors()) {
        const auto& at = sw.cursorAt();
        std::optional<AtF> first;
        double f0 = 0;
        for (int k = 0; k < 2; ++k) {
            // Cursors are kept as fractions of the plot's width, not as frequencies. They hold
            // their place on the screen when the range changes, and the frequency they read
            // changes instead.
            const double x = g.minX() + g.w * std::clamp(at[static_cast<std::size_t>(k)], 0.0, 1.0);
            const double f = a.fAt(x);
            const AtF v = readAt(pts, f);
            p.setPen(QPen(Style::over(Style::white, 0.75, Style::gridBG), 1, Qt::DashLine));
            p.drawLine(QPointF(x, g.minY()), QPointF(x, g.maxY()));
            p.setPen(Style::white);
            textAt(p, x, g.minY() + 8, k == 0 ? QStringLiteral("A") : QStringLiteral("B"), Qt::AlignHCenter);
            lines.emplace_back(q(fmt::format("{} {:>9}  {:>9}  {}", k == 0 ? "A" : "B", Units::eng(f, "Hz"),
                                             v.db ? dbText(*v.db) : "\u2014", v.phase ? degText(*v.phase) : "\u2014")),
                               Style::over(Style::white, 0.85, Style::gridBG));
            // A is kept so that the second pass can add B minus A. That line needs gain and phase
            // at both cursors, and its phase is folded: from 170 to -170 degrees reads as 20, not
            // -340.
            if (k == 0) {
                first = v;
                f0 = f;
            } else if (first && first->db && v.db && first->phase && v.phase) {
                lines.emplace_back(
                    q(fmt::format("\u0394 {:>9}  {:>9}  {}", Units::eng(f - f0, "Hz"), dbText(*v.db - *first->db),
                                  degText(std::remainder(*v.phase - *first->phase, 360.0)))),
                    Style::over(Style::white, 0.85, Style::gridBG));
            }
        }
    }
    if (lines.empty()) return;
    const QFontMetricsF fm(p.font());
    double w = 0;
    for (const auto& l : lines) w = std::max(w, fm.horizontalAdvance(l.first));
    const double lh = fm.height() + 2;
    QRectF box(g.minX() + 10, g.minY() + 10, w + 16, lh * double(lines.size()) + 10);
    // Top left unless that hides more points than bottom left does.
    const auto covered = [&](const QRectF& b) {
        // Gain and phase dots count separately, so one point can add two.
        int n = 0;
        for (const auto& pt : pts) {
            const double x = a.x(pt.f);
            if (const auto y = gainY(a, pt); y && b.contains(x, *y)) ++n;
            if (const auto y = phaseY(a, pt); y && b.contains(x, *y)) ++n;
        }
        return n;
    };
    // The shift leaves the box's lower edge 10 above the frame's bottom, the same margin as at the
    // top.
    const QRectF low = box.translated(0, g.h - box.height() - 20);
    if (covered(low) < covered(box)) box = low;
    p.setPen(QPen(Style::over(Style::gridLine, 0.6, Style::gridBG), 1));
    p.setBrush(Style::over(QColor(0, 0, 0), 0.55, Style::gridBG));
    p.drawRoundedRect(box, 5, 5);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        p.setPen(lines[i].second);
        p.drawText(QRectF(box.x() + 8, box.y() + 5 + lh * double(i), w + 4, lh), Qt::AlignLeft | Qt::AlignVCenter,
                   lines[i].first);
    }
}

/// Legend and progress, top right.
void drawLegend(QPainter& p, const Axes& a, const Sweeper& sw) {
    const Plot::Geometry& g = a.g;
    p.setFont(Style::font(11, QFont::Medium, Style::Design::mono));
    // Moves down by 17 with each entry, so the progress text lands under the last one.
    double y = g.minY() + 16;
    const auto legend = [&](const QColor& c, const QString& name) {
        p.setPen(QPen(c, 2));
        p.drawLine(QPointF(g.maxX() - 128, y), QPointF(g.maxX() - 110, y));
        p.setPen(c);
        textAt(p, g.maxX() - 104, y, name, Qt::AlignLeft);
        y += 17;
    };
    legend(gainColor(), QStringLiteral("|H|  dB"));
    legend(phaseColor(), QStringLiteral("phase \u00b0"));
    // Only while a step is running; the plus one counts that step, which is not among the points
    // yet.
    if (const auto f = sw.current()) {
        p.setPen(Style::green);
        textAt(p, g.maxX() - 10, y + 2,
               q(fmt::format("sweeping {}/{} \u00b7 {}", sw.points().size() + 1, sw.planned(), Units::eng(*f, "Hz"))),
               Qt::AlignRight);
    }
}

/// Before the first sweep: what to wire and what to press.
void drawNoSweep(QPainter& p, const Axes& a, const Sweeper& sw) {
    const Plot::Geometry& g = a.g;
    p.setFont(Style::font(16, QFont::Medium, Style::Design::mono));
    p.setPen(Style::over(Style::green, 0.8, Style::gridBG));
    textAt(p, g.midX(), g.midY() - 12, QStringLiteral("No sweep yet"), Qt::AlignHCenter);
    p.setFont(Style::font(11, QFont::Normal, Style::Design::mono));
    p.setPen(Style::over(Style::white, 0.6, Style::gridBG));
    // Channel indices start at 0 in the settings and at 1 on the screen.
    textAt(p, g.midX(), g.midY() + 14,
           q(fmt::format("Wire the stimulus to the device and CH{}, its output to CH{}, then Start.",
                         sw.settings().in + 1, sw.settings().out + 1)),
           Qt::AlignHCenter);
}

}  // namespace

// A change in either model asks for a repaint; the scope is watched too because its pin count
// moves the trusted band.
SweepPlot::SweepPlot(Scope& s, QWidget* parent)
    : QWidget(parent),
      s_(s),
      sweepWatch_(*s.sweeper, this, [this] { update(); }),
      scopeWatch_(s, this, [this] { update(); }) {
    // Tells Qt not to clear the background first, so each paint has to cover the whole widget. The
    // fillRect at the start of draw() does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 120);
    // Move events then arrive only while a button is held, which is all that dragging needs.
    setMouseTracking(false);
}

void SweepPlot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    draw(s_, p, QSizeF(size()));
}

// Works on any painter and size. The order is back to front: shading, grid, traces, corner marks,
// then the boxes of text. save() and restore() give the caller the painter back as it was.
void SweepPlot::draw(const Scope& s, QPainter& p, QSizeF size) {
    const Sweeper& sw = *s.sweeper;
    const Axes a = axesFor(s, size);
    const Plot::Geometry& g = a.g;
    const auto& pts = sw.points();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(QRectF(QPointF(0, 0), size), Style::gridBG);

    const int nch = static_cast<int>(s.pins().size());
    const Sweep::Band band = Sweep::band(std::max(nch, 1), sw.settings().stimulus);
    const BandEdges edges = drawBand(p, a, band);
    drawGraticule(p, a);
    drawAxisLabels(p, a);

    // Marks may reach a dot's radius past the frame; the readout box and the legend sit inside it.
    p.setClipRect(QRectF(g.x, g.y, g.w, g.h).adjusted(-dotRadius - 1, -dotRadius - 1, dotRadius + 1, dotRadius + 1));
    drawBandEdges(p, a, band, edges);
    if (const auto f = sw.current()) {
        // The step in progress.
        const double x = a.x(*f);
        p.fillRect(QRectF(x - 3, g.minY(), 6, g.h), Style::over(Style::green, 0.18, Style::gridBG));
    }
    drawTraces(p, a, pts);
    // Worked out once, so the marks on the plot and the figures in the readout come from the same
    // result.
    const Sweep::Corners corners = Sweep::corners(pts);
    drawCorners(p, a, corners);
    p.setClipping(false);

    drawReadout(p, a, sw, corners);
    drawLegend(p, a, sw);
    // A sweep that has just started has no points either, but shows its progress instead of this
    // hint.
    if (pts.empty() && !sw.active()) drawNoSweep(p, a, sw);
    p.restore();
}

QString SweepPlot::tipAt(const Scope& s, QSizeF size, QPointF at) {
    const Axes a = axesFor(s, size);
    const Sweep::Point* best = nullptr;
    // Starting at the pick radius means a dot 9 or more away never wins; after that only a nearer
    // dot replaces the best one.
    double bestD = pickRadius;
    for (const auto& pt : s.sweeper->points()) {
        const double x = a.x(pt.f);
        // Either dot of a point can be hit, and the tip then gives both values, with a dash for a
        // missing one.
        for (auto y : {pt.gain && *pt.gain > 0 ? std::optional(a.yDb(20 * std::log10(*pt.gain))) : std::nullopt,
                       pt.phase ? std::optional(a.yPhase(*pt.phase)) : std::nullopt}) {
            if (!y) continue;
            const double d = std::hypot(at.x() - x, at.y() - *y);
            if (d < bestD) {
                bestD = d;
                best = &pt;
            }
        }
    }
    if (!best) return {};
    std::string t = fmt::format("{}: {}, {}", Units::eng(best->f, "Hz"),
                                best->gain && *best->gain > 0 ? dbText(20 * std::log10(*best->gain)) : "\u2014",
                                best->phase ? degText(*best->phase) : "\u2014");
    if (!best->reason.empty()) t += "\n" + best->reason;
    return q(t);
}

bool SweepPlot::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const QString tip = tipAt(s_, QSizeF(size()), help->pos());
        // Over empty space a tip still open from another dot is taken down.
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, this);
        return true;
    }
    // Everything else must go on to QWidget, which hands paint and mouse events to the handlers
    // below and above.
    return QWidget::event(e);
}

void SweepPlot::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !s_.sweeper->cursors()) return;
    const Plot::Geometry g = Plot::geometry(width(), height());
    const auto& at = s_.sweeper->cursorAt();
    // The nearer cursor follows the pointer.
    const double x = e->position().x();
    const double d0 = std::fabs(g.minX() + g.w * at[0] - x), d1 = std::fabs(g.minX() + g.w * at[1] - x);
    // At equal distance, as when both cursors lie on one spot, A is taken.
    dragged_ = d0 <= d1 ? 0 : 1;
    // The cursor jumps to the pointer on the press itself, without waiting for a move.
    mouseMoveEvent(e);
}

void SweepPlot::mouseMoveEvent(QMouseEvent* e) {
    // Empty unless a press has picked a cursor, so moves with another button do nothing.
    if (!dragged_) return;
    const Plot::Geometry g = Plot::geometry(width(), height());
    // Dragging past the frame leaves the cursor on its edge.
    const double frac = std::clamp((e->position().x() - g.minX()) / g.w, 0.0, 1.0);
    const auto k = static_cast<std::size_t>(*dragged_);
    s_.sweeper->cursorAt.update([&](auto& c) { c[k] = frac; });
}

void SweepPlot::mouseReleaseEvent(QMouseEvent*) { dragged_.reset(); }

std::optional<std::vector<std::uint8_t>> renderSweepPng(const Scope& s) {
    const QSize points(1300, 960);
    const double scale = 2;
    // The image has 2600 by 1920 pixels, but with a pixel ratio of 2 the painter works in 1300 by
    // 960 units. Text and lines keep their layout and come out twice as sharp.
    QImage img(points * scale, QImage::Format_RGB32);
    img.setDevicePixelRatio(scale);
    {
        // The inner block ends the painter before the image is saved, so that all drawing is
        // finished by then.
        QPainter p(&img);
        SweepPlot::draw(s, p, QSizeF(points));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!img.save(&buffer, "PNG")) return std::nullopt;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}
