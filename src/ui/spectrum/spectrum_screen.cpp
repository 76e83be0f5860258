#include "ui/spectrum/spectrum_screen.hpp"

#include <fmt/format.h>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "analysis/units.hpp"
#include "scope/analyser.hpp"
#include "scope/scope.hpp"
#include "ui/display_rate.hpp"
#include "ui/plot_geometry.hpp"
#include "ui/ui_style.hpp"
#include "ui/waiting.hpp"

namespace {

using Style::textAt;

QString q(const std::string& s) { return QString::fromStdString(s); }

/// The plot's scales: level in dB down (dBV, or dBFS against each channel's full-scale sine) and
/// frequency across, 0 to Nyquist in ten divisions or decades from the first bin up.
struct Axes {
    Axes(const Plot::Geometry& geometry, const Analyser& analyser, const Frame& f, double fullScaleMax)
        : g(geometry),
          an(analyser),
          dbfs(analyser.dbfs()),
          logF(analyser.logFreq()),
          perDiv(analyser.dbPerDiv()),
          nyq(f.perChannelRate() / 2),
          binHz(f.perChannelRate() / f.n),
          lf0(std::log10(std::max(binHz, 1e-6))),
          lf1(std::log10(nyq)),
          // The top line: 0 dBFS, or the dBV of the largest full-scale sine rounded up to 10 dB.
          top(dbfs ? 0 : std::ceil(20 * std::log10(std::max(fullScaleMax, 1e-6) / std::sqrt(2.0)) / 10) * 10) {}

    Plot::Geometry g;
    const Analyser& an;
    bool dbfs, logF;
    double perDiv, nyq, binHz, lf0, lf1, top;

    double y(double db) const { return g.minY() + (top - db) / perDiv * g.dy; }
    double x(double hz) const {
        if (!logF) return g.minX() + g.w * hz / nyq;
        return g.minX() + g.w * (std::log10(std::max(hz, binHz * 0.5)) - lf0) / (lf1 - lf0);
    }
    /// A peak amplitude of channel slot ch in the axis's unit.
    double level(double pk, int ch) const {
        const double ref = dbfs ? std::max(an.fullScale(ch), 1e-12) : std::sqrt(2.0);
        return 20 * std::log10(std::max(pk, 1e-15) / ref);
    }
};

/// Level lines, frequency lines with their labels, the frame and the level labels.
void drawGraticule(QPainter& p, const Axes& ax) {
    const Plot::Geometry& g = ax.g;
    const QColor line = Style::over(Style::gridLine, 0.35, Style::gridBG);
    const QColor minor = Style::over(Style::gridLine, 0.2, Style::gridBG);
    p.setPen(QPen(line, 0.6));
    for (int j = 0; j <= Plot::divsY; ++j)
        p.drawLine(QPointF(g.minX(), g.minY() + g.dy * j), QPointF(g.maxX(), g.minY() + g.dy * j));
    p.setFont(Style::font(10.5, QFont::Medium, Style::Design::mono));
    const QColor label = Style::over(Style::white, 0.75, Style::gridBG);
    if (!ax.logF) {
        // Frequency lines on a 1-2-5 grid in one unit (Nyquist itself is seldom a round number).
        const Units::Ticks marks = Units::ticks(0, ax.nyq, std::clamp(static_cast<int>(g.w / 70), 2, Plot::divsX));
        const std::vector<std::string> texts = Units::axisLabels(marks, "Hz");
        for (std::size_t i = 0; i < marks.values.size(); ++i) {
            const double x = ax.x(marks.values[i]);
            p.setPen(QPen(line, 0.6));
            p.drawLine(QPointF(x, g.minY()), QPointF(x, g.maxY()));
            p.setPen(label);
            textAt(p, x, g.maxY() + 12, q(texts[i]), Qt::AlignHCenter);
        }
    } else {
        double lastX = -1e9;
        for (int dec = static_cast<int>(std::floor(ax.lf0)); dec <= static_cast<int>(std::ceil(ax.lf1)); ++dec)
            for (int m = 1; m <= 9; ++m) {
                const double hz = m * std::pow(10.0, dec);
                if (std::log10(hz) < ax.lf0 - 1e-9 || std::log10(hz) > ax.lf1 + 1e-9) continue;
                const double x = ax.x(hz);
                p.setPen(QPen(m == 1 ? line : minor, m == 1 ? 0.8 : 0.5));
                p.drawLine(QPointF(x, g.minY()), QPointF(x, g.maxY()));
                if ((m == 1 || m == 2 || m == 5) && x - lastX > 44) {
                    p.setPen(label);
                    textAt(p, x, g.maxY() + 12, q(Units::eng(hz, "Hz")), Qt::AlignHCenter);
                    lastX = x;
                }
            }
    }
    p.setPen(QPen(Style::over(Style::gridLine, 0.8, Style::gridBG), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(g.x, g.y, g.w, g.h));
    p.setPen(label);
    for (int j = 0; j <= Plot::divsY; ++j) {
        const double db = ax.top - j * ax.perDiv;
        textAt(p, g.minX() - 5, g.minY() + g.dy * j, q(fmt::format("{:g}", db == 0 ? 0.0 : db)), Qt::AlignRight);
    }
    textAt(p, g.maxX() + 5, g.minY(), ax.dbfs ? QStringLiteral("dBFS") : QStringLiteral("dBV"), Qt::AlignLeft);
}

/// The spectra, CH1 last so that it lies on top; the faint fills under them all go first, so no
/// fill hides another channel's line.
void drawSpectra(QPainter& p, const Axes& ax, const std::vector<std::optional<Spectrum::Result>>& spectra) {
    const Plot::Geometry& g = ax.g;
    const int nch = static_cast<int>(spectra.size());
    std::vector<std::vector<QPointF>> lines(static_cast<std::size_t>(nch));
    for (int j = nch - 1; j >= 0; --j) {
        const auto& sp = spectra[static_cast<std::size_t>(j)];
        if (!sp) continue;
        auto& pts = lines[static_cast<std::size_t>(j)];
        const std::size_t first = ax.logF ? 1 : 0;
        pts.reserve(sp->pk.size() + 2);
        for (std::size_t k = first; k < sp->pk.size(); ++k)
            pts.emplace_back(ax.x(double(k) * sp->binHz), std::min(ax.y(ax.level(sp->pk[k], j)), g.maxY() + 2));
        if (pts.size() < 2) continue;
        // The fill is a plain polygon without antialiasing: at a tenth of the colour's strength
        // its edge does not show, and it is the costliest thing drawn.
        std::vector<QPointF> fill = pts;
        fill.emplace_back(pts.back().x(), g.maxY() + 2);
        fill.emplace_back(pts.front().x(), g.maxY() + 2);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        p.setBrush(Style::over(Style::channel(j), 0.08, Style::gridBG));
        p.drawPolygon(fill.data(), static_cast<int>(fill.size()));
        p.setRenderHint(QPainter::Antialiasing, true);
    }
    for (int j = nch - 1; j >= 0; --j) {
        const auto& pts = lines[static_cast<std::size_t>(j)];
        if (pts.size() < 2) continue;
        // A cosmetic one-pixel pen takes the raster engine's own antialiased line path; a wider
        // pen goes through the general stroker, which costs five times the rest of the redraw.
        QPen pen(Style::channel(j), 1.0);
        pen.setCosmetic(true);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(pts.data(), static_cast<int>(pts.size()));
    }
}

/// Harmonic numbers above their lines and a peak marker per channel; gives each channel's peak
/// line for the readout.
std::vector<QString> drawMarks(QPainter& p, const Axes& ax, const std::vector<std::optional<Spectrum::Result>>& spectra,
                               SpectrumScreen::Drawn& drawn) {
    const Plot::Geometry& g = ax.g;
    const auto& figs = ax.an.figures();
    p.setFont(Style::font(9.5, QFont::DemiBold, Style::Design::mono));
    std::vector<QString> peaks;
    for (int j = 0; j < static_cast<int>(spectra.size()); ++j) {
        const auto& sp = spectra[static_cast<std::size_t>(j)];
        if (!sp) continue;
        const QColor c = Style::channel(j);
        const int lobe = Spectrum::lobeBins(sp->window);
        std::size_t peak = 0;
        for (std::size_t k = static_cast<std::size_t>(lobe) + 1; k < sp->pk.size(); ++k)
            if (peak == 0 || sp->pk[k] > sp->pk[peak]) peak = k;
        if (const auto& fig = figs[static_cast<std::size_t>(j)]) {
            for (const auto& h : fig->harmonics) {
                const auto k = static_cast<std::size_t>(std::lround(h.freq / sp->binHz));
                if (k >= sp->pk.size()) continue;
                // A harmonic that is the peak carries the peak marker where its number would go.
                if (peak != 0 && (k > peak ? k - peak : peak - k) <= static_cast<std::size_t>(lobe)) continue;
                const double y = std::max(ax.y(ax.level(sp->pk[k], j)) - 10, g.minY() + 8);
                p.setPen(Style::over(c, 0.8, Style::gridBG));
                textAt(p, ax.x(h.freq), y, QString::number(h.order), Qt::AlignHCenter);
            }
        }
        if (peak == 0) continue;
        const double x = ax.x(double(peak) * sp->binHz), y = ax.y(ax.level(sp->pk[peak], j));
        drawn.markers.emplace_back(x - 5, y - 13, 10, 9);
        QPainterPath tri;
        tri.moveTo(x, y - 4);
        tri.lineTo(x - 5, y - 13);
        tri.lineTo(x + 5, y - 13);
        tri.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        p.drawPath(tri);
        peaks.push_back(q(fmt::format("CH{} peak {:>9} {:>7.1f} {}", j + 1, Units::eng(double(peak) * sp->binHz, "Hz"),
                                      ax.level(sp->pk[peak], j), ax.dbfs ? "dBFS" : "dBV")));
    }
    return peaks;
}

/// The peaks' readout, top left; the analysis settings, top right. A block that a peak marker
/// would sit on moves down below the marker.
void drawTexts(QPainter& p, const Axes& ax, const Frame& f, const std::vector<QString>& peaks,
               SpectrumScreen::Drawn& drawn) {
    const Plot::Geometry& g = ax.g;
    p.setFont(Style::font(11, QFont::Medium, Style::Design::mono));
    const QFontMetricsF fm(p.font());
    constexpr double lineStep = 17;
    const auto place = [&](const std::vector<QString>& texts, bool right) {
        double width = 0;
        for (const auto& l : texts) width = std::max(width, fm.horizontalAdvance(l));
        const double left = right ? g.maxX() - 10 - width : g.minX() + 10;
        QRectF block(left, g.minY() + 16 - lineStep / 2, width, lineStep * double(texts.size()));
        for (bool moved = true; moved;) {
            moved = false;
            for (const QRectF& m : drawn.markers)
                if (block.intersects(m)) {
                    block.moveTop(m.bottom() + 3);
                    moved = true;
                }
        }
        drawn.labels.push_back(block);
        return block.top() + lineStep / 2;
    };
    const double peaksAt = place(peaks, false);
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        p.setPen(Style::channel(static_cast<int>(i)));
        textAt(p, g.minX() + 10, peaksAt + lineStep * double(i), peaks[i], Qt::AlignLeft);
    }
    const Analyser& an = ax.an;
    const auto wi = static_cast<std::size_t>(an.window());
    std::vector<QString> settings{
        q(fmt::format("{} \u00b7 RBW {} \u00b7 {} pts \u00b7 {:g} dB/div", Spectrum::windowNames[wi],
                      Units::eng(ax.binHz * Spectrum::noiseBins(an.window()), "Hz"), f.n, ax.perDiv))};
    if (an.averaging() >= 2) settings.push_back(q(fmt::format("power average of {} spectra", an.averaging())));
    const double settingsAt = place(settings, true);
    p.setPen(Style::over(Style::white, 0.7, Style::gridBG));
    for (std::size_t i = 0; i < settings.size(); ++i)
        textAt(p, g.maxX() - 10, settingsAt + lineStep * double(i), settings[i], Qt::AlignRight);
}

}  // namespace

SpectrumScreen::SpectrumScreen(Scope& s, QWidget* parent)
    : QWidget(parent),
      s_(s),
      scopeWatch_(s, this, [this] { dirty_ = true; }),
      analyserWatch_(*s.analyser, this, [this] { dirty_ = true; }),
      framesWatch_(s.acquisition, this, [this] { dirty_ = true; }) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 120);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &SpectrumScreen::refresh);
}

void SpectrumScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startAtDisplayRate(timer_, *this);
    dirty_ = true;
}

void SpectrumScreen::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

void SpectrumScreen::refresh() {
    // Spectra are worked out on paint only, so a refresh with nothing new costs nothing.
    if (!dirty_ && size() == drawnSize_) return;
    dirty_ = false;
    drawnSize_ = size();
    update();
}

void SpectrumScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    draw(s_, p, QSizeF(size()));
    ++redraws_;
}

SpectrumScreen::Drawn SpectrumScreen::draw(const Scope& s, QPainter& p, QSizeF size) {
    Drawn drawn;
    const Analyser& an = *s.analyser;
    const Plot::Geometry g = Plot::geometry(size.width(), size.height());
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.fillRect(QRectF(QPointF(0, 0), size), Style::gridBG);

    const auto& f = s.frame;
    // Without a board the last frame is history: the waiting text and the search's reasons say
    // what to do, as on the oscilloscope's screen.
    if (!f || f->n < 16 || (!s.port() && !s.demo())) {
        drawWaiting(p, g, s);
        p.restore();
        return drawn;
    }

    const int nch = std::min(f->nch(), 4);
    std::vector<std::optional<Spectrum::Result>> spectra;
    double fullScaleMax = 0;
    for (int j = 0; j < nch; ++j) {
        spectra.push_back(an.spectrum(j));
        fullScaleMax = std::max(fullScaleMax, an.fullScale(j));
    }
    const Axes ax(g, an, *f, fullScaleMax);
    drawGraticule(p, ax);
    p.setClipRect(QRectF(g.x, g.y, g.w, g.h));
    drawSpectra(p, ax, spectra);
    const std::vector<QString> peaks = drawMarks(p, ax, spectra, drawn);
    p.setClipping(false);
    drawTexts(p, ax, *f, peaks, drawn);
    p.restore();
    return drawn;
}
