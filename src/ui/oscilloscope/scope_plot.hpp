#pragma once
#include <QColor>
#include <QImage>
#include <QLineF>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/plot_geometry.hpp"

class QPainter;
class Scope;

/// The oscilloscope picture: graticule, scale labels, traces with their persistence trail and
/// glow, zero and trigger markers, cursors and warnings. Draws into any paint device, so the live
/// screen and the capture export share it. Keeps only pixel caches between draws.
class ScopePlot {
public:
    /// With cacheBackground the graticule is drawn once per size and copied after that.
    explicit ScopePlot(Scope& s, bool cacheBackground = true) : s_(s), cacheBackground_(cacheBackground) {}

    /// Advances the animation (or settles it) and draws.
    void paint(QPainter& p, QSizeF size, bool settle);
    /// Draws the current state as it stands, without touching the animation.
    void draw(QPainter& p, QSizeF size);
    /// The same into an image that covers `size` at its own pixel ratio: the cached graticule and
    /// labels are copied in as plain memory before painting starts.
    void draw(QImage& image, QSizeF size);

    /// What the last draw stroked, for tests: frames of the trail (the current one included) and
    /// channel traces of the current frame.
    struct Drawn {
        int frames = 0;
        int traces = 0;
        int trailStrokes = 0;
        bool waiting = false;
        int diagnosisLines = 0;   // why no board connects, under the waiting text
        int diagnosisHidden = 0;  // devices left to "…and N more (see --diagnose)"
        int warnings = 0;
    };
    const Drawn& lastDrawn() const { return drawn_; }

private:
    /// A scale label: where it goes, how it is aligned there, and its colour.
    struct Label {
        QString text;
        QPointF at;
        int align = 0;
        bool top = false;
        QColor colour;
        bool operator==(const Label&) const = default;
    };
    void drawAll(QPainter& p, const Plot::Geometry& g, QSizeF size, const std::vector<Label>& scale,
                 bool backgroundDone);
    void drawWaiting(QPainter& p, const Plot::Geometry& g);
    /// Brings the cached background up to date with `scale` (none while waiting); false when
    /// nothing is cached.
    bool prepareBackground(const Plot::Geometry& g, QSizeF size, double dpr, const std::vector<Label>& scale);
    void drawBackground(QPainter& p, const Plot::Geometry& g, QSizeF size, const std::vector<Label>& scale);
    static void paintBackground(QPainter& p, const Plot::Geometry& g, QSizeF size);
    static void paintLabels(QPainter& p, const std::vector<Label>& scale);
    std::vector<Label> labels(const Plot::Geometry& g) const;
    void drawTraces(QPainter& p, const Plot::Geometry& g, const std::vector<double>& means, bool xyMode);
    void drawGlow(QPainter& p, const Plot::Geometry& g);
    void drawMarkers(QPainter& p, const Plot::Geometry& g, const std::vector<double>& means);
    void drawCursors(QPainter& p, const Plot::Geometry& g);
    void drawWarnings(QPainter& p, const Plot::Geometry& g);

    Scope& s_;
    bool cacheBackground_;
    Drawn drawn_;
    QImage background_;  // the graticule with the scale labels of backgroundLabels_
    std::vector<Label> backgroundLabels_;
    std::vector<std::uint32_t> glowPixels_;
    QImage glow_;  // over glowPixels_
    std::vector<QLineF> segs_;
    std::vector<std::vector<QLineF>> newest_;  // the newest frame's segments per slot, for the glow
};

/// Renders the plot off screen with its animation settled: `points` in layout points at `scale`
/// pixels per point.
QImage renderPlot(Scope& s, QSize points, double scale);

/// The export picture: 1300 x 960 points at scale 2, PNG-encoded; absent if encoding failed.
std::optional<std::vector<std::uint8_t>> renderPlotPng(Scope& s);
