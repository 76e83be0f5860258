#include "ui/oscilloscope/scope_plot.hpp"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "scope/anim.hpp"
#include "scope/readout.hpp"
#include "scope/scope.hpp"
#include "ui/oscilloscope/box_blur.hpp"
#include "ui/oscilloscope/sparse_blit.hpp"
#include "ui/ui_style.hpp"
#include "ui/waiting.hpp"

namespace {

constexpr std::size_t trailFrames = 6;
// Points further out than this are pulled in before stroking: the rasteriser misbehaves on
// coordinates in the millions, and the visible part of such a segment is vertical either way.
constexpr double farAway = 1e5;

// The glow is drawn at a quarter of the device resolution, blurred there and scaled up: the look
// of a Gaussian of a few points at a fraction of its cost.
constexpr double glowLayerScale = 0.25;
constexpr double glowWidth = 4;
constexpr double glowOpacity = 0.55;
constexpr double traceWidth = 1.6;
constexpr double trailWidth = 1.2;

enum class Align { left, right, center };

void text(QPainter& p, double x, double y, const QString& s, Align align, bool top = false) {
    constexpr double box = 2000;
    const double h = 200;
    QRectF r;
    int flags = top ? Qt::AlignTop : Qt::AlignVCenter;
    switch (align) {
        case Align::left:
            r = QRectF(x, y - h / 2, box, h);
            flags |= Qt::AlignLeft;
            break;
        case Align::right:
            r = QRectF(x - box, y - h / 2, box, h);
            flags |= Qt::AlignRight;
            break;
        case Align::center:
            r = QRectF(x - box / 2, y - h / 2, box, h);
            flags |= Qt::AlignHCenter;
            break;
    }
    if (top) r.moveTop(y);
    p.drawText(r, flags, s);
}

QString q(const std::string& s) { return QString::fromStdString(s); }

/// A rolled screen ends now, at its right edge, and has no trigger; a block capture's time zero is
/// its trigger, at the pre-trigger share of the width.
bool rolled(const Frame& f) { return (f.flags & Frame::flagStreamed) != 0; }
int zeroPct(const Frame& f) { return rolled(f) ? 100 : Scope::prePct; }

}  // namespace

void ScopePlot::paint(QPainter& p, QSizeF size, bool settle) {
    s_.anim->step(s_, settle);
    draw(p, size);
}

void ScopePlot::draw(QPainter& p, QSizeF size) {
    const Plot::Geometry g = Plot::geometry(size.width(), size.height());
    drawAll(p, g, size, labels(g), false);
}

void ScopePlot::draw(QImage& image, QSizeF size) {
    const Plot::Geometry g = Plot::geometry(size.width(), size.height());
    const std::vector<Label> scale = labels(g);
    // A plain copy rather than an image drawn by the painter: the raster engine hands a copy this
    // large to its thread pool in slices, and waking the pool costs more than the copy itself.
    // The image may be a view into a wider one (the window's), whose lines lie further apart.
    const bool copied = prepareBackground(g, size, image.devicePixelRatio(), scale) &&
                        image.size() == background_.size() && image.format() == background_.format();
    if (copied) {
        if (image.bytesPerLine() == background_.bytesPerLine())
            std::memcpy(image.bits(), background_.constBits(), static_cast<std::size_t>(background_.sizeInBytes()));
        else
            for (int y = 0; y < image.height(); ++y)
                std::memcpy(image.scanLine(y), background_.constScanLine(y),
                            static_cast<std::size_t>(image.width()) * 4);
    }
    QPainter p(&image);
    drawAll(p, g, size, scale, copied);
}

void ScopePlot::drawAll(QPainter& p, const Plot::Geometry& g, QSizeF size, const std::vector<Label>& scale,
                        bool backgroundDone) {
    drawn_ = {};
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    if (!backgroundDone) drawBackground(p, g, size, scale);

    const auto& f = s_.frame;
    if (!f || f->n <= 1) {
        drawWaiting(p, g);
        p.restore();
        return;
    }

    const int nch = std::min(f->nch(), 4);
    const bool xyMode = s_.anim->xy > 0.5 && f->nch() > 1;
    std::vector<double> means(static_cast<std::size_t>(nch));
    for (int j = 0; j < nch; ++j) means[static_cast<std::size_t>(j)] = Plot::acMean(s_, j);

    p.setClipRect(QRectF(g.x, g.y, g.w, g.h));
    drawTraces(p, g, means, xyMode);
    if (!xyMode) drawMarkers(p, g, means);
    if (s_.cursors()) drawCursors(p, g);
    drawWarnings(p, g);
    p.restore();
}

void ScopePlot::drawWaiting(QPainter& p, const Plot::Geometry& g) {
    drawn_.waiting = true;
    const WaitingDrawn d = ::drawWaiting(p, g, s_);
    drawn_.diagnosisLines = d.lines;
    drawn_.diagnosisHidden = d.hidden;
}

bool ScopePlot::prepareBackground(const Plot::Geometry& g, QSizeF size, double dpr, const std::vector<Label>& scale) {
    if (!cacheBackground_) return false;
    const QSize px(static_cast<int>(std::ceil(size.width() * dpr)), static_cast<int>(std::ceil(size.height() * dpr)));
    const bool resized = background_.size() != px || background_.devicePixelRatio() != dpr;
    // The labels lie in the margins, where nothing else is drawn, so they can join the cached
    // picture: they change with a setting, not with every frame, and laying out text is a large
    // share of a redraw. The graticule is painted again with them, into the same image, rather
    // than kept twice.
    if (!resized && scale == backgroundLabels_) return true;
    if (resized) {
        background_ = QImage(px, QImage::Format_RGB32);
        background_.setDevicePixelRatio(dpr);
    }
    QPainter b(&background_);
    paintBackground(b, g, size);
    b.setRenderHint(QPainter::TextAntialiasing, true);
    paintLabels(b, scale);
    backgroundLabels_ = scale;
    return true;
}

void ScopePlot::drawBackground(QPainter& p, const Plot::Geometry& g, QSizeF size, const std::vector<Label>& scale) {
    if (!prepareBackground(g, size, p.device()->devicePixelRatioF(), scale)) {
        paintBackground(p, g, size);
        paintLabels(p, scale);
        return;
    }
    p.drawImage(QPointF(0, 0), background_);
}

void ScopePlot::paintBackground(QPainter& b, const Plot::Geometry& g, QSizeF size) {
    b.fillRect(QRectF(QPointF(0, 0), size), Style::gridBG);
    b.setRenderHint(QPainter::Antialiasing, true);
    // Opaque mixes with the background: translucent strokes on a large image take a path many
    // times slower, and where lines cross the look is the same.
    std::vector<QLineF> lines;
    for (int i = 0; i <= Plot::divsX; ++i)
        lines.emplace_back(g.minX() + g.dx * i, g.minY(), g.minX() + g.dx * i, g.maxY());
    for (int j = 0; j <= Plot::divsY; ++j)
        lines.emplace_back(g.minX(), g.minY() + g.dy * j, g.maxX(), g.minY() + g.dy * j);
    b.setPen(QPen(Style::over(Style::gridLine, 0.35, Style::gridBG), 0.6, Qt::SolidLine, Qt::FlatCap));
    b.drawLines(lines.data(), static_cast<int>(lines.size()));
    lines.clear();
    for (int i = 0; i <= Plot::divsX * 5; ++i)
        lines.emplace_back(g.minX() + g.dx * i / 5, g.midY() - 4, g.minX() + g.dx * i / 5, g.midY() + 4);
    for (int i = 0; i <= Plot::divsY * 5; ++i)
        lines.emplace_back(g.midX() - 4, g.minY() + g.dy * i / 5, g.midX() + 4, g.minY() + g.dy * i / 5);
    b.setPen(QPen(Style::over(Style::gridLine, 0.7, Style::gridBG), 0.8, Qt::SolidLine, Qt::FlatCap));
    b.drawLines(lines.data(), static_cast<int>(lines.size()));
    b.setPen(QPen(Style::over(Style::gridLine, 0.8, Style::gridBG), 1));
    b.setBrush(Qt::NoBrush);
    b.drawRect(QRectF(g.x, g.y, g.w, g.h));
}

std::vector<ScopePlot::Label> ScopePlot::labels(const Plot::Geometry& g) const {
    const auto& f = s_.frame;
    if (!f || f->n <= 1) return {};
    const int nch = std::min(f->nch(), 4);
    const bool xyMode = s_.anim->xy > 0.5 && f->nch() > 1;
    const Anim& a = *s_.anim;
    const auto& ac = s_.ac();
    std::vector<Label> out;
    for (int i = 0; i < std::min(nch, 2); ++i) {
        if (i == 0 && xyMode) continue;
        const auto k = static_cast<std::size_t>(i);
        for (int m = 0; m <= Plot::divsY; ++m) {
            const QString s = q(Plot::gridVoltLabel(m, a.vdiv[k], a.offset[k], ac[k]));
            if (i == 0)
                out.push_back({s, {g.minX() - 5, g.minY() + g.dy * m}, int(Align::right), false, Style::channel(i)});
            else
                out.push_back({s, {g.maxX() + 5, g.minY() + g.dy * m}, int(Align::left), false, Style::channel(i)});
        }
    }
    const QColor bottom = xyMode ? Style::channel(0) : Style::over(Style::white, 0.75, Style::gridBG);
    for (int m : Plot::bottomLabelDivs(g.dx)) {
        const std::string s =
            xyMode ? Plot::xyLabel(m, a.vdiv[0], a.offset[0], ac[0]) : Plot::timeLabel(m, s_.tdiv(), zeroPct(*f));
        out.push_back({q(s), {g.minX() + g.dx * m, g.maxY() + 4}, int(Align::center), true, bottom});
    }
    return out;
}

void ScopePlot::paintLabels(QPainter& p, const std::vector<Label>& scale) {
    if (scale.empty()) return;
    p.setFont(Style::font(10.5, QFont::Medium, Style::Design::mono));
    for (const Label& l : scale) {
        p.setPen(l.colour);
        text(p, l.at.x(), l.at.y(), l.text, static_cast<Align>(l.align), l.top);
    }
}

void ScopePlot::drawTraces(QPainter& p, const Plot::Geometry& g, const std::vector<double>& means, bool xyMode) {
    const Anim& a = *s_.anim;
    const int nch = static_cast<int>(means.size());

    // Age 0 is the current frame (through displayTrace); older ones come from the history.
    std::vector<const Frame*> older;
    if (s_.average() < 2 && s_.history.size() > 1) {
        const std::size_t count = std::min(trailFrames, s_.history.size());
        for (std::size_t i = 1; i < count; ++i) older.push_back(&s_.history[s_.history.size() - 1 - i]);
    }

    std::optional<Trace> x1;
    if (a.xy > 0.001) x1 = s_.displayTrace(0);
    const double minX = g.minX(), maxX = g.maxX(), minY = g.minY(), maxY = g.maxY();

    auto build = [&](const Trace& tr, int j, std::vector<QLineF>& out) {
        out.clear();
        const auto k = static_cast<std::size_t>(j);
        const std::size_t n = std::min(tr.t.size(), tr.v.size());
        const double m = means[k], vd = a.vdiv[k], off = a.offset[k];
        const double tdiv = s_.tdiv();
        const int pre = zeroPct(*s_.frame);
        const bool blend = a.xy > 0.001 && j != 0 && x1;
        const double m0 = means[0];
        QPointF prev;
        bool havePrev = false;
        out.reserve(n);
        for (std::size_t l = 0; l < n; ++l) {
            double x = Plot::xOfTime(g, tr.t[l], tdiv, pre);
            const double y = Plot::yOfValue(g, tr.v[l], m, vd, off);
            if (blend && l < x1->v.size()) x += a.xy * (Plot::xOfValue(g, x1->v[l], m0, a.vdiv[0], a.offset[0]) - x);
            if (!std::isfinite(x) || !std::isfinite(y)) {
                havePrev = false;
                continue;
            }
            const QPointF pt(std::clamp(x, -farAway, farAway), std::clamp(y, -farAway, farAway));
            if (havePrev) {
                // Segments wholly to one side of R cannot show; skip them before the rasteriser.
                const bool hidden = (prev.x() < minX && pt.x() < minX) || (prev.x() > maxX && pt.x() > maxX) ||
                                    (prev.y() < minY && pt.y() < minY) || (prev.y() > maxY && pt.y() > maxY);
                if (!hidden) out.emplace_back(prev, pt);
            }
            prev = pt;
            havePrev = true;
        }
    };

    // Older frames first, faintest first, so that the brighter strokes lie on top: the colours are
    // opaque mixes with the background, which would otherwise cover the newer traces.
    // A trail stroke about one device pixel wide is drawn exactly one pixel wide, which the raster
    // engine draws several times faster than any wider pen; past the first, trail frames are so
    // faint that they are drawn without antialiasing.
    const double dpr = p.device()->devicePixelRatioF();
    const bool thinTrail = trailWidth * dpr < 1.5;
    for (std::size_t age = older.size(); age >= 1; --age) {
        const Frame& h = *older[age - 1];
        const double alpha = 0.28 * std::pow(0.6, static_cast<double>(age - 1));
        p.setRenderHint(QPainter::Antialiasing, !thinTrail || age == 1);
        for (int j = 0; j < std::min(h.nch(), nch); ++j) {
            if (j == 0 && xyMode) continue;
            build(s_.trace(h, j), j, segs_);
            if (segs_.empty()) continue;
            ++drawn_.trailStrokes;
            p.setPen(QPen(Style::over(Style::channel(j), alpha, Style::gridBG), thinTrail ? 1 / dpr : trailWidth,
                          Qt::SolidLine, Qt::FlatCap));
            p.drawLines(segs_.data(), static_cast<int>(segs_.size()));
        }
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    drawn_.frames = 1 + static_cast<int>(older.size());

    newest_.resize(4);
    for (auto& v : newest_) v.clear();
    for (int j = 0; j < nch; ++j) {
        if (j == 0 && xyMode) continue;
        if (auto tr = s_.displayTrace(j)) build(*tr, j, newest_[static_cast<std::size_t>(j)]);
    }
    drawGlow(p, g);
    for (int j = 0; j < nch; ++j) {
        const auto& segs = newest_[static_cast<std::size_t>(j)];
        if (segs.empty()) continue;
        ++drawn_.traces;
        // Square caps close the joints between segments; round ones cost five times as much.
        p.setPen(QPen(Style::channel(j), traceWidth, Qt::SolidLine, Qt::SquareCap));
        p.drawLines(segs.data(), static_cast<int>(segs.size()));
    }
}

void ScopePlot::drawGlow(QPainter& p, const Plot::Geometry& g) {
    const double dpr = p.device()->devicePixelRatioF();
    const double scale = glowLayerScale * dpr;  // layer pixels per point
    const QSize size(static_cast<int>(std::ceil(g.w * scale)) + 2, static_cast<int>(std::ceil(g.h * scale)) + 2);
    if (glow_.size() != size) {
        // At the window's first size the layer is some 120 kB, just under the size from which the
        // allocator gives a block a mapping of its own, and a board's coming and going changes the
        // plot's height by a few pixels. Made anew each time, it left holes in the heap that the
        // heap kept: the layer lives in memory that only grows.
        const auto pixels = static_cast<std::size_t>(size.width()) * static_cast<std::size_t>(size.height());
        if (glowPixels_.size() < pixels) glowPixels_.resize(pixels);
        glow_ = QImage(reinterpret_cast<uchar*>(glowPixels_.data()), size.width(), size.height(), size.width() * 4,
                       QImage::Format_ARGB32_Premultiplied);
    }

    bool any = false;
    double x0 = g.maxX(), x1 = g.minX(), y0 = g.maxY(), y1 = g.minY();
    for (const auto& segs : newest_)
        for (const auto& l : segs) {
            any = true;
            x0 = std::min({x0, l.x1(), l.x2()});
            x1 = std::max({x1, l.x1(), l.x2()});
            y0 = std::min({y0, l.y1(), l.y2()});
            y1 = std::max({y1, l.y1(), l.y2()});
        }
    if (!any) return;
    x0 = std::max(x0, g.minX() - 1);
    x1 = std::min(x1, g.maxX() + 1);
    y0 = std::max(y0, g.minY() - 1);
    y1 = std::min(y1, g.maxY() + 1);
    if (x1 < x0 || y1 < y0) return;
    const QRectF box(QPointF(x0, y0), QPointF(x1, y1));

    const int radius = std::max(1, static_cast<int>(std::lround(dpr)));
    const int margin = 3 * radius + 2;
    // The layer's area that the strokes and their blur can reach.
    QRect area = QRectF((box.x() - g.x) * scale, (box.y() - g.y) * scale, box.width() * scale, box.height() * scale)
                     .toAlignedRect()
                     .adjusted(-margin, -margin, margin, margin) &
                 glow_.rect();
    if (area.isEmpty()) return;
    for (int y = area.top(); y <= area.bottom(); ++y)
        std::fill_n(reinterpret_cast<std::uint32_t*>(glow_.scanLine(y)) + area.left(), area.width(), 0u);
    {
        QPainter l(&glow_);
        l.setRenderHint(QPainter::Antialiasing, true);
        l.scale(scale, scale);
        l.translate(-g.x, -g.y);
        for (std::size_t j = 0; j < newest_.size(); ++j) {
            if (newest_[j].empty()) continue;
            l.setPen(QPen(Style::channel(static_cast<int>(j)), glowWidth, Qt::SolidLine, Qt::SquareCap));
            l.drawLines(newest_[j].data(), static_cast<int>(newest_[j].size()));
        }
    }
    boxBlur(glow_, area, radius, 3);
    p.save();
    p.setOpacity(glowOpacity);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QRectF target(g.x + area.x() / scale, g.y + area.y() / scale, area.width() / scale, area.height() / scale);
    drawSparse(p, target, glow_, area);
    p.restore();
}

void ScopePlot::drawMarkers(QPainter& p, const Plot::Geometry& g, const std::vector<double>& means) {
    const Anim& a = *s_.anim;
    const auto& ac = s_.ac();
    const int nch = static_cast<int>(means.size());
    p.setFont(Style::font(11, QFont::Medium, Style::Design::mono));
    for (int j = 0; j < nch; ++j) {
        const auto k = static_cast<std::size_t>(j);
        const Plot::Marker m = Plot::zeroMarker(g, j, a.offset[k], ac[k]);
        p.setPen(Style::channel(j));
        text(p, g.minX() + 3 + 24 * j, m.y, q(m.text), Align::left);
    }

    const int c = s_.trigCh();
    if (c >= 0 && c < nch && !rolled(*s_.frame)) {
        const auto k = static_cast<std::size_t>(c);
        const QColor col = Style::channel(c);
        const double level = s_.pinToShown(s_.trigLevel(), c);
        const double y = Plot::yOfValue(g, level, means[k], a.vdiv[k], a.offset[k]);
        const Plot::TrigMarker tm = Plot::trigMarker(g, y);
        if (tm.text) {
            p.setPen(col);
            text(p, g.maxX() - 16, tm.textY, q(*tm.text), Align::right);
        }
        // See-through, as a real 0.25 opacity: an opaque mix with the background would cut a dark
        // notch through the trace exactly where it crosses the trigger level.
        QColor faint = col;
        faint.setAlphaF(0.25f);
        QPen dashed(faint, 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        dashed.setDashPattern({4, 6});
        dashed.setMiterLimit(10);
        p.setPen(dashed);
        p.drawLine(QPointF(g.minX(), tm.yc), QPointF(g.maxX() - 12, tm.yc));
        p.setPen(Qt::NoPen);
        p.setBrush(col);
        const QPointF handle[] = {{g.maxX(), tm.yc}, {g.maxX() - 12, tm.yc - 7}, {g.maxX() - 12, tm.yc + 7}};
        p.drawPolygon(handle, 3);
        const double xp = g.minX() + g.w * Scope::prePct / 100.0;
        const QPointF pre[] = {{xp, g.minY()}, {xp - 6, g.minY() - 1}, {xp, g.minY() + 10}, {xp + 6, g.minY() - 1}};
        p.setBrush(Style::orange);
        p.drawPolygon(pre, 4);
        p.setBrush(Qt::NoBrush);
    }
}

void ScopePlot::drawCursors(QPainter& p, const Plot::Geometry& g) {
    // See-through like the trigger level line, so a trace under a cursor keeps its colour.
    QColor white = Style::white;
    white.setAlphaF(0.75f);
    QPen pen(white, 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setDashPattern({6, 4});
    pen.setMiterLimit(10);
    p.setPen(pen);
    for (double c : s_.curT()) {
        const double x = Plot::cursorX(g, c);
        p.drawLine(QPointF(x, g.minY()), QPointF(x, g.maxY()));
    }
    for (double c : s_.curV()) {
        const double y = Plot::cursorY(g, c);
        p.drawLine(QPointF(g.minX(), y), QPointF(g.maxX(), y));
    }
}

void ScopePlot::drawWarnings(QPainter& p, const Plot::Geometry& g) {
    const Frame& f = *s_.frame;
    std::optional<double> freq;
    if (s_.readout) {
        const auto& first = s_.readout->stats()[0];
        if (first) freq = first->freq;
    }
    const auto lines = Plot::warnings(f.flags, f.vcc, freq, Plot::channelRate(f));
    drawn_.warnings = static_cast<int>(lines.size());
    if (lines.empty()) return;
    p.setFont(Style::font(12, QFont::Bold));
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const auto& w = lines[k];
        p.setPen(w.tint == Plot::Tint::red ? Style::red : w.tint == Plot::Tint::orange ? Style::orange : Style::yellow);
        text(p, g.midX(), g.minY() + 16 + 18.0 * static_cast<double>(k), q(w.text), Align::center);
    }
}

QImage renderPlot(Scope& s, QSize points, double scale) {
    QImage img(QSize(static_cast<int>(std::lround(points.width() * scale)),
                     static_cast<int>(std::lround(points.height() * scale))),
               QImage::Format_RGB32);
    img.setDevicePixelRatio(scale);
    QPainter p(&img);
    // One picture: the background goes straight into it rather than through a cache image,
    // which would cost another image's worth of fresh memory.
    ScopePlot plot(s, false);
    plot.paint(p, QSizeF(points), true);
    return img;
}

std::optional<std::vector<std::uint8_t>> renderPlotPng(Scope& s) {
    const QImage img = renderPlot(s, QSize(1300, 960), 2);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "PNG");
    // The fastest zlib level: a third of the default's time for a file a third larger.
    writer.setQuality(80);
    if (!writer.write(img)) return std::nullopt;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}
