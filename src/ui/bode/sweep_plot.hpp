#pragma once
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "ui/model_watch.hpp"

class QPainter;
class Scope;

/// The frequency-response screen: gain in dB (left axis) and phase in degrees (right axis)
/// against log frequency, the untrusted parts of the band shaded, hollow points where a step
/// could not be trusted (the reason in a tooltip), the -3 dB marks and two frequency cursors.
class SweepPlot : public QWidget {
public:
    explicit SweepPlot(Scope& s, QWidget* parent = nullptr);

    /// Draws the whole picture into any device of the given size in points.
    static void draw(const Scope& s, QPainter& p, QSizeF size);

    /// The tooltip text for a point near (x, y) on a screen of `size`; empty when none is near.
    static QString tipAt(const Scope& s, QSizeF size, QPointF at);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Scope& s_;
    ModelWatch sweepWatch_;
    ModelWatch scopeWatch_;
    std::optional<int> dragged_;
};

/// The sweep's picture for an export: 1300 x 960 points at scale 2, PNG-encoded.
std::optional<std::vector<std::uint8_t>> renderSweepPng(const Scope& s);
